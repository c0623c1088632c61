// The BBS's configuration records, read whole and kept whole so that bytes the program does
// not interpret keep their values. All integers little-endian; strings are a length byte
// followed by the characters (platform/bytes.h). The program only reads these files; the
// setters exist for the sample-home tool and for tests that build homes.
//
// MAKEWILD.DAT, record 0 (4549 bytes):
//   0     Version           string, up to 5 characters
//   6     SysopName         string
//   99    BbsName           string
//   198   UserFilesDir      string   directory of the users database and USERCONF.DAT
//   266   NodeInfoDir       string   directory of NODEINFO.DAT
//   687   NetworkKind       u8       0 none, 1 NetWare, 2 DOS share (non-zero: networked)
//   688   UserDbJournal     u8       2: the users database is opened with its journal
//   1105  ConfDescBitCount  u16      sizes the trailing bitmaps of CONFDESC/SECLEVEL records
//   1107  ConferenceCount   u16      conferences are numbered 0 to ConferenceCount - 1
//   1115  DateFormat        string   date picture
//   1156  TimeFormat        string   time picture
//
// CONFDESC.DAT: one record per conference at a fixed stride of
//   728 + ((ConfDescBitCount - 1) div 8) + 1   (unsigned 16-bit arithmetic)
// of which the first 728 bytes are the description:
//   0     ConferenceName    string
//   65    MailType          u8       1, 5: no private mail; 2, 3, 4: private unless /O;
//                                    3: the NetMail conference
//   532   MessageDir        string   directory of the conference's message database
//   600   AttachDir         string   directory of attached files
//   669   ConfFlags         u16      0x0020 receipts allowed, 0x0100 attachments allowed
//   671   ConferenceNumber  u16
//
// SECLEVEL.DAT: one record per security level at a fixed stride of
//   279 + ((3 * ConferenceCount - 1) div 8 + 1) + ((3 * ConfDescBitCount - 1) div 8 + 1)
// (signed 32-bit, division truncating toward zero, so a count of 0 still takes one byte),
// of which the first 279 bytes are read:
//   0     LevelName         string
//   219   MaxDownloads      u16
//   221   MaxDownloadKb     u16
//
// String capacities below are the room up to the next known field (or a DOS path's 79
// characters); a damaged length byte can never read past that room.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace bx::system {

struct MakeWildConfig {
  static constexpr size_t kSize = 4549;
  static constexpr size_t kVersion = 0, kVersionCap = 5;
  static constexpr size_t kSysopName = 6, kSysopNameCap = 92;
  static constexpr size_t kBbsName = 99, kBbsNameCap = 98;
  static constexpr size_t kUserFilesDir = 198, kUserFilesDirCap = 67;
  static constexpr size_t kNodeInfoDir = 266, kNodeInfoDirCap = 79;
  static constexpr size_t kNetworkKind = 687;
  static constexpr size_t kUserDbJournal = 688;
  static constexpr size_t kConfDescBitCount = 1105;
  static constexpr size_t kConferenceCount = 1107;
  static constexpr size_t kDateFormat = 1115, kDateFormatCap = 40;
  static constexpr size_t kTimeFormat = 1156, kTimeFormatCap = 40;

  std::array<uint8_t, kSize> bytes{};

  std::string Version() const { return GetPString(&bytes[kVersion], kVersionCap); }
  std::string SysopName() const { return GetPString(&bytes[kSysopName], kSysopNameCap); }
  std::string BbsName() const { return GetPString(&bytes[kBbsName], kBbsNameCap); }
  std::string UserFilesDir() const { return GetPString(&bytes[kUserFilesDir], kUserFilesDirCap); }
  std::string NodeInfoDir() const { return GetPString(&bytes[kNodeInfoDir], kNodeInfoDirCap); }
  uint8_t NetworkKind() const { return bytes[kNetworkKind]; }
  uint8_t UserDbJournal() const { return bytes[kUserDbJournal]; }
  uint16_t ConfDescBitCount() const { return GetU16(&bytes[kConfDescBitCount]); }
  uint16_t ConferenceCount() const { return GetU16(&bytes[kConferenceCount]); }
  std::string DateFormat() const { return GetPString(&bytes[kDateFormat], kDateFormatCap); }
  std::string_view DateFormatView() const { return PStringView(&bytes[kDateFormat], kDateFormatCap); }
  std::string TimeFormat() const { return GetPString(&bytes[kTimeFormat], kTimeFormatCap); }

  void SetVersion(std::string_view s) { PutPString(&bytes[kVersion], kVersionCap, s); }
  void SetSysopName(std::string_view s) { PutPString(&bytes[kSysopName], kSysopNameCap, s); }
  void SetBbsName(std::string_view s) { PutPString(&bytes[kBbsName], kBbsNameCap, s); }
  void SetUserFilesDir(std::string_view s) { PutPString(&bytes[kUserFilesDir], kUserFilesDirCap, s); }
  void SetNodeInfoDir(std::string_view s) { PutPString(&bytes[kNodeInfoDir], kNodeInfoDirCap, s); }
  void SetNetworkKind(uint8_t v) { bytes[kNetworkKind] = v; }
  void SetUserDbJournal(uint8_t v) { bytes[kUserDbJournal] = v; }
  void SetConfDescBitCount(uint16_t v) { PutU16(&bytes[kConfDescBitCount], v); }
  void SetConferenceCount(uint16_t v) { PutU16(&bytes[kConferenceCount], v); }
  void SetDateFormat(std::string_view s) { PutPString(&bytes[kDateFormat], kDateFormatCap, s); }
  void SetTimeFormat(std::string_view s) { PutPString(&bytes[kTimeFormat], kTimeFormatCap, s); }
};

constexpr uint8_t kMailTypeNetMail = 3;
constexpr uint16_t kConfFlagReceipts = 0x0020;
constexpr uint16_t kConfFlagAttachments = 0x0100;

struct ConferenceDesc {
  static constexpr size_t kSize = 728;
  static constexpr size_t kName = 0, kNameCap = 64;
  static constexpr size_t kMailType = 65;
  static constexpr size_t kMessageDir = 532, kMessageDirCap = 67;
  static constexpr size_t kAttachDir = 600, kAttachDirCap = 68;
  static constexpr size_t kConfFlags = 669;
  static constexpr size_t kConferenceNumber = 671;

  std::array<uint8_t, kSize> bytes{};

  std::string Name() const { return GetPString(&bytes[kName], kNameCap); }
  uint8_t MailType() const { return bytes[kMailType]; }
  std::string MessageDir() const { return GetPString(&bytes[kMessageDir], kMessageDirCap); }
  std::string AttachDir() const { return GetPString(&bytes[kAttachDir], kAttachDirCap); }
  uint16_t ConfFlags() const { return GetU16(&bytes[kConfFlags]); }
  uint16_t ConferenceNumber() const { return GetU16(&bytes[kConferenceNumber]); }

  // The mail type's private-mail rule: 1 and 5 take no private mail, 2, 3 and 4 make every
  // message private; any other type leaves the message as it is.
  bool TakesNoPrivateMail() const { return MailType() == 1 || MailType() == 5; }
  bool MakesMailPrivate() const { return MailType() == 2 || MailType() == 3 || MailType() == 4; }
  bool IsNetMail() const { return MailType() == kMailTypeNetMail; }
  bool AllowsReceipts() const { return (ConfFlags() & kConfFlagReceipts) != 0; }
  bool AllowsAttachments() const { return (ConfFlags() & kConfFlagAttachments) != 0; }

  void SetName(std::string_view s) { PutPString(&bytes[kName], kNameCap, s); }
  void SetMailType(uint8_t v) { bytes[kMailType] = v; }
  void SetMessageDir(std::string_view s) { PutPString(&bytes[kMessageDir], kMessageDirCap, s); }
  void SetAttachDir(std::string_view s) { PutPString(&bytes[kAttachDir], kAttachDirCap, s); }
  void SetConfFlags(uint16_t v) { PutU16(&bytes[kConfFlags], v); }
  void SetConferenceNumber(uint16_t v) { PutU16(&bytes[kConferenceNumber], v); }
};

struct SecurityLevel {
  static constexpr size_t kSize = 279;
  static constexpr size_t kLevelName = 0, kLevelNameCap = 25;
  static constexpr size_t kMaxDownloads = 219;
  static constexpr size_t kMaxDownloadKb = 221;

  std::array<uint8_t, kSize> bytes{};

  std::string LevelName() const { return GetPString(&bytes[kLevelName], kLevelNameCap); }
  uint16_t MaxDownloads() const { return GetU16(&bytes[kMaxDownloads]); }
  uint16_t MaxDownloadKb() const { return GetU16(&bytes[kMaxDownloadKb]); }

  void SetLevelName(std::string_view s) { PutPString(&bytes[kLevelName], kLevelNameCap, s); }
  void SetMaxDownloads(uint16_t v) { PutU16(&bytes[kMaxDownloads], v); }
  void SetMaxDownloadKb(uint16_t v) { PutU16(&bytes[kMaxDownloadKb], v); }
};

// Record strides, computed with exactly the arithmetic the BBS uses.
inline uint16_t ConfDescStride(uint16_t confDescBitCount) {
  return uint16_t(ConferenceDesc::kSize + uint16_t(uint16_t(confDescBitCount - 1) / 8) + 1);
}
inline int32_t SecLevelStride(uint16_t conferenceCount, uint16_t confDescBitCount) {
  int32_t a = (3 * int32_t(conferenceCount) - 1) / 8 + 1;
  int32_t b = (3 * int32_t(confDescBitCount) - 1) / 8 + 1;
  return int32_t(SecurityLevel::kSize) + a + b;
}

}  // namespace bx::system
