// The message header the BBS stores in front of every message text in MSGn.DAT.
//
// MessageHeader (348 bytes, little-endian; strings are a length byte + capacity bytes, and
// every byte past a string's length is zero in the headers this program builds):
//
//   offset  width      field              offset  width      field
//        0  i32        HeaderMagic           270  u16        MessageFlags
//        4  u16        MessageNumber         272  2          zero
//        6  string 70  FromName              274  8          FromAddress (NetAddress)
//       77  string 10  FromTag               282  8          ToAddress (NetAddress)
//       88  i32        FromUserId            290  u16        TextLength
//       92  string 70  ToName                292  string 12  AttachName
//      163  string 10  ToTag                 305  string 12  AttachSourceName
//      174  i32        ToUserId              318  u16        PrevToUser
//      178  string 70  Subject               320  u16        NextToUser
//      249  9          zero                  322  u16        NetMailFlags
//      258  u16        WrittenDate           324  24         zero
//      260  i32        WrittenTime
//      264  6          zero
//
// HeaderMagic is always 0x001A1A1B (bytes 1B 1A 1A 00). Dates are day numbers since
// 1 January 1900 (day 0), times seconds since midnight (below 86400). The text follows the
// header directly: TextLength bytes, every line ended by a single CR, no LF, no end marker.
//
// The ring: all messages of one conference linked to one addressee form a circular doubly
// linked list through NextToUser/PrevToUser (message numbers, not positions); the head's
// number is the addressee's ListHead in USERCONF.DAT. A message alone in its ring points to
// itself both ways; 0 in both fields means "not linked".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "wildcat/netaddress.h"

namespace bx::wildcat {

constexpr size_t kMessageHeaderSize = 348;
constexpr int32_t kHeaderMagic = 0x001A1A1B;

// MessageFlags bits.
constexpr uint16_t kFlagPrivate = 0x0001;
constexpr uint16_t kFlagReceivable = 0x0002;  // the addressee's user record exists
constexpr uint16_t kFlagUnlinked = 0x0004;    // never link into the addressee's ring
constexpr uint16_t kFlagReceipt = 0x0008;     // return receipt requested

// NetMailFlags bits (the letters the command line names them by in brackets).
constexpr uint16_t kNetPrivate = 0x0001;      // P
constexpr uint16_t kNetCrash = 0x0002;        // C
constexpr uint16_t kNetFileAttach = 0x0010;   // F
constexpr uint16_t kNetKillSent = 0x0080;     // K
constexpr uint16_t kNetHold = 0x0200;         // H
constexpr uint16_t kNetFileRequest = 0x0800;  // R
constexpr uint16_t kNetImmediate = 0x1000;    // I
constexpr uint16_t kNetDirect = 0x2000;       // D

// Field offsets and string capacities of MessageHeader.
namespace header_field {
constexpr size_t kHeaderMagic = 0;
constexpr size_t kMessageNumber = 4;
constexpr size_t kFromName = 6, kFromNameCapacity = 70;
constexpr size_t kFromTag = 77, kFromTagCapacity = 10;
constexpr size_t kFromUserId = 88;
constexpr size_t kToName = 92, kToNameCapacity = 70;
constexpr size_t kToTag = 163, kToTagCapacity = 10;
constexpr size_t kToUserId = 174;
constexpr size_t kSubject = 178, kSubjectCapacity = 70;
constexpr size_t kWrittenDate = 258;
constexpr size_t kWrittenTime = 260;
constexpr size_t kMessageFlags = 270;
constexpr size_t kFromAddress = 274;
constexpr size_t kToAddress = 282;
constexpr size_t kTextLength = 290;
constexpr size_t kAttachName = 292, kAttachNameCapacity = 12;
constexpr size_t kAttachSourceName = 305, kAttachSourceNameCapacity = 12;
constexpr size_t kPrevToUser = 318;
constexpr size_t kNextToUser = 320;
constexpr size_t kNetMailFlags = 322;
}  // namespace header_field

struct MessageHeader {
  std::array<uint8_t, kMessageHeaderSize> bytes{};  // all zero for a new header

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  void Clear() { bytes.fill(0); }

  int32_t HeaderMagic() const;
  void SetHeaderMagic(int32_t v);
  uint16_t MessageNumber() const;
  void SetMessageNumber(uint16_t v);

  // Strings (setters cut to the capacity and zero the rest of the field). The ...View
  // forms look at the header's own bytes, for as long as they stay as they are.
  std::string FromName() const;
  std::string_view FromNameView() const;
  void SetFromName(std::string_view s);
  std::string FromTag() const;
  void SetFromTag(std::string_view s);
  std::string ToName() const;
  std::string_view ToNameView() const;
  void SetToName(std::string_view s);
  std::string ToTag() const;
  void SetToTag(std::string_view s);
  std::string Subject() const;
  std::string_view SubjectView() const;
  void SetSubject(std::string_view s);
  std::string AttachName() const;
  std::string_view AttachNameView() const;
  void SetAttachName(std::string_view s);
  std::string AttachSourceName() const;
  std::string_view AttachSourceNameView() const;
  void SetAttachSourceName(std::string_view s);

  int32_t FromUserId() const;
  void SetFromUserId(int32_t v);
  int32_t ToUserId() const;
  void SetToUserId(int32_t v);
  uint16_t WrittenDate() const;
  void SetWrittenDate(uint16_t v);
  int32_t WrittenTime() const;
  void SetWrittenTime(int32_t v);
  uint16_t MessageFlags() const;
  void SetMessageFlags(uint16_t v);
  NetAddress FromAddress() const;
  void SetFromAddress(const NetAddress& a);
  NetAddress ToAddress() const;
  void SetToAddress(const NetAddress& a);
  uint16_t TextLength() const;
  void SetTextLength(uint16_t v);
  uint16_t PrevToUser() const;
  void SetPrevToUser(uint16_t v);
  uint16_t NextToUser() const;
  void SetNextToUser(uint16_t v);
  uint16_t NetMailFlags() const;
  void SetNetMailFlags(uint16_t v);

  bool operator==(const MessageHeader&) const = default;
};

}  // namespace bx::wildcat
