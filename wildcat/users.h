// The BBS's user record and the six key texts of its users table (ALLUSERS).
//
// UserRecord (733 bytes, little-endian; strings are a length byte + capacity bytes):
//
//   offset  width        field              offset  width   field
//        4  string 25    Name                  606  u16     LastOnDate
//       30  string (45)  From                  608  i32     LastOnTime
//       76  i32          UserId                618  u16     ExpirationDate
//       80  string (47)  Phone                 620  u16     MemoDate
//      128  string (15)  Computer              622  u16     FirstOnDate
//      144  string 10    SecLevelName          624  u16     BirthDate
//      387  string 10    Tag                   630  u16     Uploads
//      398  string 25    Alias                 632  u16     Downloads
//                                              634  u16     Calls
//                                              650  i32     UploadKB
//                                              654  i32     DownloadKB
//                                              679  i32     UserConfPosition
//
// Every other byte belongs to the BBS and is carried unchanged: the record is kept as its
// raw bytes and the accessors read and write only their own field. The capacities in
// parentheses are not fixed by the BBS's layout; they are the room up to the next known
// field, so a damaged length byte can never read into another field. Dates are day numbers
// since 1 January 1900, times seconds since midnight.
//
// Keys of the users table (key length, duplicates, text built from a record):
//   1  30  no   LastFirstName(Name) upper-cased, padded to 25, + Pack7(LongToKey(UserId))
//   2  35  yes  SecLevelName padded to 10, + LastFirstName(Name) upper-cased
//   3   3  yes  Pack7(WordToKey(ExpirationDate))
//   4  25  no   Alias upper-cased (empty alias: no entry)
//   5   5  no   Pack7(LongToKey(UserId))
//   6  25  yes  Name upper-cased
// Padding never shortens a text, and every key text is cut to 35 characters. Upper-casing is
// the board's case map (platform/cp437.h): a-z, and 128-255 by the country's table. The BBS
// finds the entries it stored only when the texts are built exactly so.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "isam/isam.h"
#include "platform/cp437.h"

namespace bx::wildcat {

constexpr int32_t kUserRecordLength = 733;
constexpr int16_t kUserKeyCount = 6;
// The keys of the users table by their numbers (the table above): the engine's calls and
// UserKey take these.
enum UserKeyNumber : int {
  kKeyByLastFirstName = 1,  // unique: the name as "LAST FIRST", then the user id
  kKeyByLevel = 2,          // security level name, then the name as "LAST FIRST"
  kKeyByExpiration = 3,
  kKeyByAlias = 4,          // unique; users without alias have no entry
  kKeyByUserId = 5,         // unique: the key that identifies a record
  kKeyByName = 6,
};
constexpr size_t kKeyTextLimit = 35;

// Field offsets and string capacities of UserRecord.
namespace user_field {
constexpr size_t kName = 4, kNameCapacity = 25;
constexpr size_t kFrom = 30, kFromCapacity = 45;
constexpr size_t kUserId = 76;
constexpr size_t kPhone = 80, kPhoneCapacity = 47;
constexpr size_t kComputer = 128, kComputerCapacity = 15;
constexpr size_t kSecLevelName = 144, kSecLevelNameCapacity = 10;
constexpr size_t kTag = 387, kTagCapacity = 10;
constexpr size_t kAlias = 398, kAliasCapacity = 25;
constexpr size_t kLastOnDate = 606;
constexpr size_t kLastOnTime = 608;
constexpr size_t kExpirationDate = 618;
constexpr size_t kMemoDate = 620;
constexpr size_t kFirstOnDate = 622;
constexpr size_t kBirthDate = 624;
constexpr size_t kUploads = 630;
constexpr size_t kDownloads = 632;
constexpr size_t kCalls = 634;
constexpr size_t kUploadKb = 650;
constexpr size_t kDownloadKb = 654;
constexpr size_t kUserConfPosition = 679;
}  // namespace user_field

struct UserRecord {
  std::array<uint8_t, kUserRecordLength> bytes{};  // all zero for a new record

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }

  // Strings (setters cut to the capacity and zero the rest of the field). The views are the
  // same strings in place, valid while the record is.
  std::string Name() const;
  std::string_view NameView() const;
  void SetName(std::string_view s);
  std::string From() const;
  std::string_view FromView() const;
  void SetFrom(std::string_view s);
  std::string Phone() const;
  std::string_view PhoneView() const;
  void SetPhone(std::string_view s);
  std::string Computer() const;
  std::string_view ComputerView() const;
  void SetComputer(std::string_view s);
  std::string SecLevelName() const;
  std::string_view SecLevelNameView() const;
  void SetSecLevelName(std::string_view s);
  std::string Tag() const;
  void SetTag(std::string_view s);
  std::string Alias() const;
  void SetAlias(std::string_view s);

  // Numbers.
  int32_t UserId() const;
  void SetUserId(int32_t v);
  uint16_t LastOnDate() const;
  void SetLastOnDate(uint16_t v);
  int32_t LastOnTime() const;
  void SetLastOnTime(int32_t v);
  uint16_t ExpirationDate() const;
  void SetExpirationDate(uint16_t v);
  uint16_t MemoDate() const;
  void SetMemoDate(uint16_t v);
  uint16_t FirstOnDate() const;
  void SetFirstOnDate(uint16_t v);
  uint16_t BirthDate() const;
  void SetBirthDate(uint16_t v);
  uint16_t Uploads() const;
  void SetUploads(uint16_t v);
  uint16_t Downloads() const;
  void SetDownloads(uint16_t v);
  uint16_t Calls() const;
  void SetCalls(uint16_t v);
  int32_t UploadKb() const;
  void SetUploadKb(int32_t v);
  int32_t DownloadKb() const;
  void SetDownloadKb(int32_t v);
  // Byte offset of the user's directory in USERCONF.DAT; 0 or negative = none yet.
  int32_t UserConfPosition() const;
  void SetUserConfPosition(int32_t v);

  bool operator==(const UserRecord&) const = default;
};

// The creation parameters of the users table.
struct UserTableLayout {
  int32_t recordLength = kUserRecordLength;
  int16_t keyCount = kUserKeyCount;
  isam::KeySpec keySpecs[isam::kMaxKeys] = {};
};
UserTableLayout UserKeySpecs();

// The text of key 1 to 6 for a record, cut to 35 characters, names upper-cased through the
// board's case map; empty only for key 4 of a user without alias (an empty text is never
// stored). Any other key number gives "".
std::string UserKey(const UserRecord& record, int keyNumber, const CaseMap& caseMap);

// "MARY ANN SMITH" -> "SMITH MARY ANN": the part after the last space, a space, the part
// before it. Without a space the text is unchanged ("JOHN " -> " JOHN").
std::string LastFirstName(std::string_view name);
// 2 bytes, high byte first.
std::string WordToKey(uint16_t w);
// The value with its sign bit inverted, 4 bytes, most significant first: byte order equals
// signed numeric order.
std::string LongToKey(int32_t v);
// Packs 1 to 223 bytes into 7-bit groups, each stored as 0x80 + group (see users.cpp);
// any other length gives "".
std::string Pack7(std::string_view s);

}  // namespace bx::wildcat
