// The user record's fields and the key texts of the users table; layout in users.h.
#include "wildcat/users.h"

#include "platform/bytes.h"
#include "platform/cp437.h"

namespace bx::wildcat {

namespace f = user_field;

// Each text field is reached through one offset and capacity pair, and its getter, view and setter
// must name the same pair, or one would read bytes the other never wrote.
std::string UserRecord::Name() const { return GetPString(data() + f::kName, f::kNameCapacity); }
// A string_view owns no text, so the result must not outlive the record's bytes, and a later
// SetName can change what it shows.
std::string_view UserRecord::NameView() const { return PStringView(data() + f::kName, f::kNameCapacity); }
// Only the record's bytes change here. UserKey builds keys 1, 2 and 6 from this field, so their
// texts differ afterwards.
void UserRecord::SetName(std::string_view s) { PutPString(data() + f::kName, f::kNameCapacity, s); }
std::string UserRecord::From() const { return GetPString(data() + f::kFrom, f::kFromCapacity); }
std::string_view UserRecord::FromView() const { return PStringView(data() + f::kFrom, f::kFromCapacity); }
void UserRecord::SetFrom(std::string_view s) { PutPString(data() + f::kFrom, f::kFromCapacity, s); }
std::string UserRecord::Phone() const { return GetPString(data() + f::kPhone, f::kPhoneCapacity); }
std::string_view UserRecord::PhoneView() const { return PStringView(data() + f::kPhone, f::kPhoneCapacity); }
void UserRecord::SetPhone(std::string_view s) {
  PutPString(data() + f::kPhone, f::kPhoneCapacity, s);
}
std::string UserRecord::Computer() const {
  return GetPString(data() + f::kComputer, f::kComputerCapacity);
}
std::string_view UserRecord::ComputerView() const {
  return PStringView(data() + f::kComputer, f::kComputerCapacity);
}
void UserRecord::SetComputer(std::string_view s) {
  PutPString(data() + f::kComputer, f::kComputerCapacity, s);
}
std::string UserRecord::SecLevelName() const {
  return GetPString(data() + f::kSecLevelName, f::kSecLevelNameCapacity);
}
std::string_view UserRecord::SecLevelNameView() const {
  return PStringView(data() + f::kSecLevelName, f::kSecLevelNameCapacity);
}
// Key 2 starts with this text, so a change of level moves the user within that key.
void UserRecord::SetSecLevelName(std::string_view s) {
  PutPString(data() + f::kSecLevelName, f::kSecLevelNameCapacity, s);
}
std::string UserRecord::Tag() const { return GetPString(data() + f::kTag, f::kTagCapacity); }
void UserRecord::SetTag(std::string_view s) { PutPString(data() + f::kTag, f::kTagCapacity, s); }
std::string UserRecord::Alias() const { return GetPString(data() + f::kAlias, f::kAliasCapacity); }
// Key 4 is this text in upper case.
void UserRecord::SetAlias(std::string_view s) {
  PutPString(data() + f::kAlias, f::kAliasCapacity, s);
}

int32_t UserRecord::UserId() const { return GetI32(data() + f::kUserId); }
// Keys 1 and 5 both end in the packed id, so both change with it.
void UserRecord::SetUserId(int32_t v) { PutI32(data() + f::kUserId, v); }
uint16_t UserRecord::LastOnDate() const { return GetU16(data() + f::kLastOnDate); }
void UserRecord::SetLastOnDate(uint16_t v) { PutU16(data() + f::kLastOnDate, v); }
int32_t UserRecord::LastOnTime() const { return GetI32(data() + f::kLastOnTime); }
void UserRecord::SetLastOnTime(int32_t v) { PutI32(data() + f::kLastOnTime, v); }
uint16_t UserRecord::ExpirationDate() const { return GetU16(data() + f::kExpirationDate); }
// Key 3 is made from this value alone.
void UserRecord::SetExpirationDate(uint16_t v) { PutU16(data() + f::kExpirationDate, v); }
uint16_t UserRecord::MemoDate() const { return GetU16(data() + f::kMemoDate); }
void UserRecord::SetMemoDate(uint16_t v) { PutU16(data() + f::kMemoDate, v); }
uint16_t UserRecord::FirstOnDate() const { return GetU16(data() + f::kFirstOnDate); }
void UserRecord::SetFirstOnDate(uint16_t v) { PutU16(data() + f::kFirstOnDate, v); }
uint16_t UserRecord::BirthDate() const { return GetU16(data() + f::kBirthDate); }
void UserRecord::SetBirthDate(uint16_t v) { PutU16(data() + f::kBirthDate, v); }
uint16_t UserRecord::Uploads() const { return GetU16(data() + f::kUploads); }
// The count is stored as given, in 16 bits: a caller that adds 1 to 65535 and passes the result on
// stores 0.
void UserRecord::SetUploads(uint16_t v) { PutU16(data() + f::kUploads, v); }
uint16_t UserRecord::Downloads() const { return GetU16(data() + f::kDownloads); }
void UserRecord::SetDownloads(uint16_t v) { PutU16(data() + f::kDownloads, v); }
uint16_t UserRecord::Calls() const { return GetU16(data() + f::kCalls); }
void UserRecord::SetCalls(uint16_t v) { PutU16(data() + f::kCalls, v); }
int32_t UserRecord::UploadKb() const { return GetI32(data() + f::kUploadKb); }
void UserRecord::SetUploadKb(int32_t v) { PutI32(data() + f::kUploadKb, v); }
int32_t UserRecord::DownloadKb() const { return GetI32(data() + f::kDownloadKb); }
void UserRecord::SetDownloadKb(int32_t v) { PutI32(data() + f::kDownloadKb, v); }
// The offset of the user's directory in USERCONF.DAT; FindGroup takes 0 or a negative value to
// mean that the user has none.
int32_t UserRecord::UserConfPosition() const { return GetI32(data() + f::kUserConfPosition); }
void UserRecord::SetUserConfPosition(int32_t v) { PutI32(data() + f::kUserConfPosition, v); }

// The entries count from 0 while UserKey counts from 1, so keySpecs[0] describes key 1. The
// lengths follow from how UserKey composes the texts: 30 is a name padded to 25 plus 5 packed id
// characters, 35 is a level padded to 10 plus a name of 25, and 3 is a packed 16-bit date. A
// change to either function needs the matching change in the other.
UserTableLayout UserKeySpecs() {
  UserTableLayout layout;
  layout.keySpecs[0] = {30, false};
  layout.keySpecs[1] = {35, true};
  layout.keySpecs[2] = {3, true};
  layout.keySpecs[3] = {25, false};
  layout.keySpecs[4] = {5, false};
  layout.keySpecs[5] = {25, true};
  return layout;
}

namespace {

// Pads with spaces to `width`; a text already that long stays as it is.
std::string PadRight(std::string s, size_t width) {
  // The test also guards the subtraction, which is unsigned and would wrap to a huge count for a
  // longer text.
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

// Splits at the last space, so "Ann B Lee" becomes "Lee Ann B"; a name without a space comes back
// as it is. The length never changes, which keeps the result within the width the name itself
// fits.
std::string LastFirstName(std::string_view name) {
  size_t space = name.rfind(' ');
  if (space == std::string_view::npos) return std::string(name);
  std::string out(name.substr(space + 1));
  out += ' ';
  out += name.substr(0, space);
  return out;
}

// High byte first, so that comparing the keys byte by byte gives the numeric order.
std::string WordToKey(uint16_t w) { return std::string{char(uint8_t(w >> 8)), char(uint8_t(w))}; }

// Flipping the sign bit puts negative values below positive ones in a bytewise comparison: -1
// becomes 7F FF FF FF, 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01.
std::string LongToKey(int32_t v) {
  uint32_t u = uint32_t(v) ^ 0x80000000u;
  return std::string{char(uint8_t(u >> 24)), char(uint8_t(u >> 16)), char(uint8_t(u >> 8)),
                     char(uint8_t(u))};
}

// The bytes form one bit string, most significant bit of the first byte first; a 4-byte
// value gets three zero bits in front so that it fills exactly five groups. The string is
// cut into 7-bit groups from the front, the last one filled up with zero bits, and each
// group g becomes the character 0x80 + g. For 4 bytes the first character (which holds only
// the top nibble) is stored as (first byte AND 0xF0) OR 0x01, as the BBS stores it.
std::string Pack7(std::string_view s) {
  size_t n = s.size();
  // 223 bytes pack into 223 + 31 + 1 = 255 characters; one byte more would need 256. Empty or
  // longer input gives an empty text.
  if (n < 1 || n > 223) return {};
  size_t outLength = n + (n - 1) / 7 + 1;
  std::string out;
  out.reserve(outLength);
  uint32_t acc = 0;           // pending bits, right-aligned
  int bits = n == 4 ? 3 : 0;  // the three leading zero bits are already "in" acc
  for (char ch : s) {
    acc = (acc << 8) | uint8_t(ch);
    bits += 8;
    while (bits >= 7) {
      bits -= 7;
      out += char(uint8_t(0x80 | ((acc >> bits) & 0x7F)));
    }
    // At most six bits stay pending for the next byte.
    acc &= (1u << bits) - 1;
  }
  // Two bytes leave 2 bits over, moved up by 5: 0x1235 packs to 89 8D A0.
  if (bits > 0) out += char(uint8_t(0x80 | ((acc << (7 - bits)) & 0x7F)));
  // Id 1 arrives as 80 00 00 01 and packs to 88 80 80 80 81; this makes it 81 80 80 80 81. The low
  // nibble of the first byte is not lost, since the second character carries it.
  if (n == 4) out[0] = char(uint8_t((uint8_t(s[0]) & 0xF0) | 0x01));
  return out;
}

std::string UserKey(const UserRecord& record, int keyNumber, const CaseMap& caseMap) {
  std::string key;
  switch (keyNumber) {
    case 1:
      // The padding puts the id at a fixed place, and the id keeps users of the same name apart.
      key = PadRight(caseMap.Upper(LastFirstName(record.Name())), 25) +
            Pack7(LongToKey(record.UserId()));
      break;
    case 2:
      // Only the name is put in upper case; the level name keeps its case, so lookups must spell
      // it as stored.
      key = PadRight(record.SecLevelName(), 10) + caseMap.Upper(LastFirstName(record.Name()));
      break;
    case 3:
      key = Pack7(WordToKey(record.ExpirationDate()));
      break;
    case 4:
      key = caseMap.Upper(record.Alias());
      break;
    case 5:
      key = Pack7(LongToKey(record.UserId()));
      break;
    case 6:
      key = caseMap.Upper(record.Name());
      break;
    default:
      return {};
  }
  return Cut(key, kKeyTextLimit);
}

}  // namespace bx::wildcat
