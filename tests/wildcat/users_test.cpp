// The user record's layout and the key texts the BBS stores in ALLUSERS.IX.
#include "wildcat/users.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"

namespace bx::wildcat {
namespace {

// Appends byte by byte, so zero bytes inside a key are kept, which a plain string literal would
// lose by ending there.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(uint8_t(b));
  return s;
}

struct EncodingCase {
  const char* what;
  std::string got;
  std::string want;
};

// The number keys are big-endian with the sign bit of a long flipped, so that comparing bytes
// compares values: -1 becomes 7F FF FF FF, just below 0 at 80 00 00 00. Words have no sign and are
// stored as they are.
TEST(UserKeys, EncodingsAsTheBbsStoresThem) {
  // Pack7 cuts the bits into groups of seven from the left and sets the top bit of each: 8E AC
  // gives 1000111, 0101011 and 00 filled with zeros, so C7 AB 80. Four-byte keys differ: the first
  // byte holds the top four bits in its upper half and 1 in its lower, then come four full groups.
  // For id 300 that is 81, 80, 80, 82, AC.
  const EncodingCase cases[] = {
      {"LongToKey 1", LongToKey(1), Bytes({0x80, 0x00, 0x00, 0x01})},
      {"LongToKey -1", LongToKey(-1), Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {"LongToKey 300", LongToKey(300), Bytes({0x80, 0x00, 0x01, 0x2C})},
      {"WordToKey 36524", WordToKey(36524), Bytes({0x8E, 0xAC})},
      {"key 5 of id 1", Pack7(LongToKey(1)), Bytes({0x81, 0x80, 0x80, 0x80, 0x81})},
      {"key 5 of id 300", Pack7(LongToKey(300)), Bytes({0x81, 0x80, 0x80, 0x82, 0xAC})},
      {"key 5 of id -1", Pack7(LongToKey(-1)), Bytes({0x71, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"key 3 of 36524", Pack7(WordToKey(36524)), Bytes({0xC7, 0xAB, 0x80})},
      {"key 3 of 0", Pack7(WordToKey(0)), Bytes({0x80, 0x80, 0x80})},
      // One byte: two groups; seven bytes fill eight groups exactly; eight need ten.
      {"Pack7 1 byte", Pack7(Bytes({0xFF})), Bytes({0xFF, 0xC0})},
      {"Pack7 7 bytes", Pack7(std::string(7, '\xFF')), std::string(8, '\xFF')},
      {"Pack7 8 bytes", Pack7(std::string(8, '\0')), std::string(10, '\x80')},
      {"Pack7 empty", Pack7(""), ""},
      {"Pack7 224 bytes", Pack7(std::string(224, 'A')), ""},
      {"LastFirstName three words", LastFirstName("MARY ANN SMITH"), "SMITH MARY ANN"},
      {"LastFirstName trailing space", LastFirstName("JOHN "), " JOHN"},
      {"LastFirstName no space", LastFirstName("CHER"), "CHER"},
  };
  for (const EncodingCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The longest input that still packs: 223 bytes are 1784 bits, which need 255 groups. With 224
  // bytes it would take 256, and the result is empty.
  EXPECT_EQ(Pack7(std::string(223, 'A')).size(), 223u + 222 / 7 + 1);
}

// The packed 4-byte form keeps signed order, the property lookups by id rely on.
TEST(UserKeys, PackedIdsSortInNumericOrder) {
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int
  // before the minus is applied. The others sit around the sign change, the step from one 7-bit
  // group to two (127, 128) and higher bytes.
  const int32_t ids[] = {-2147483647 - 1, -300,     -1,        0, 1, 127, 128, 300,
                         65535,           16777216, 2147483647};
  // std::string compares its characters as unsigned bytes, so 0x81 sorts above 0x71. Strict order
  // between neighbours proves it for the whole list.
  for (size_t i = 1; i < std::size(ids); ++i)
    EXPECT_LT(Pack7(LongToKey(ids[i - 1])), Pack7(LongToKey(ids[i]))) << ids[i];
}

UserRecord User(const std::string& name, int32_t id, const std::string& level,
                const std::string& alias = "") {
  UserRecord u;
  u.SetName(name);
  u.SetUserId(id);
  u.SetSecLevelName(level);
  u.SetAlias(alias);
  return u;
}

struct KeyCase {
  const char* what;
  UserRecord user;
  int key;
  std::string want;
};

// Key 1 is the name padded to 25 plus the 5-byte id, so the id starts at the same column for every
// name: "SMITH MARY ANN" has 14 characters and gets 11 spaces.
TEST(UserKeys, KeyTextsOfRecords) {
  const std::string id1 = Bytes({0x81, 0x80, 0x80, 0x80, 0x81});
  const std::string id300 = Bytes({0x81, 0x80, 0x80, 0x82, 0xAC});
  UserRecord expiring = User("Ann Lee", 1, "NEW");
  expiring.SetExpirationDate(36524);
  // Some literals are split after a hex escape because a following e or E would be read as another
  // hex digit.
  const KeyCase cases[] = {
      {"key 1 last name first, upper-cased, padded to 25", User("Mary Ann Smith", 300, "NORMAL"), 1,
       "SMITH MARY ANN           " + id300},
      {"key 1 of a name without space", User("CHER", 1, "NORMAL"), 1,
       "CHER                     " + id1},
      {"key 1 of a full 25-character name is not padded",
       User("Abcdefghijkl Mnopqrstuvwx", 1, "NEW"), 1, "MNOPQRSTUVWX ABCDEFGHIJKL" + id1},
      {"key 2 level padded to 10, name not padded", User("Mary Ann Smith", 300, "NORMAL"), 2,
       "NORMAL    SMITH MARY ANN"},
      {"key 2 keeps the level's case", User("bob roe", 2, "Sysop"), 2, "Sysop     ROE BOB"},
      {"key 2 of a full name and level fills all 35",
       User("Abcdefghijkl Mnopqrstuvwx", 1, "SYSOPLEVEL"), 2,
       "SYSOPLEVELMNOPQRSTUVWX ABCDEFGHIJKL"},
      {"key 3 packs the expiration date", expiring, 3, Bytes({0xC7, 0xAB, 0x80})},
      {"key 4 empty without alias", User("Ann Lee", 1, "NEW"), 4, ""},
      {"key 4 upper-cases the alias", User("Ann Lee", 1, "NEW", "NightOwl"), 4, "NIGHTOWL"},
      {"key 5 packs the id", User("Ann Lee", 300, "NEW"), 5, id300},
      {"key 6 upper-cases the name as it stands", User("Mary Ann Smith", 300, "NORMAL"), 6,
       "MARY ANN SMITH"},
      // The built-in code page 437 map: u-umlaut 0x81 -> 0x9A, e-acute 0x82 -> E (not the
      // code page's E-acute 0x90), n-tilde 0xA4 -> 0xA5.
      {"key 6 upper-cases code page 437 letters",
       User("J\x81rgen Ren\x82 Nu\xA4"
            "ez",
            7, "NEW"),
       6,
       "J\x9ARGEN RENE NU\xA5"
       "EZ"},
      {"key 1 upper-cases the name the same way",
       User("Jos\x82 Mart\xA1n", 1, "NEW"), 1, "MARTIN JOSE              " + id1},
      {"key 0 does not exist", User("Ann Lee", 1, "NEW"), 0, ""},
      {"key 7 does not exist", User("Ann Lee", 1, "NEW"), 7, ""},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(UserKey(c.user, c.key, CaseMap{}), c.want) << c.what;
}

TEST(UserRecordLayout, FieldsAtTheirOffsetsAndOtherBytesKept) {
  UserRecord u;
  // Neighbouring bytes get different values, so a stray or shifted write shows. Byte 12 starts as
  // 87, which makes its later zero proof that the setter cleared it.
  for (size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = uint8_t(i * 7 + 3);
  const UserRecord before = u;
  u.SetName("Ann Lee");
  u.SetUserId(0x01020304);
  u.SetSecLevelName("NORMAL");
  u.SetTag("Beta");
  u.SetAlias("Owl");
  u.SetExpirationDate(0xA1B2);
  u.SetUserConfPosition(-1);
  // A string field is a length byte followed by its text: the 7 letters fill bytes 5 to 11.
  EXPECT_EQ(u.bytes[4], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&u.bytes[5]), 7), "Ann Lee");
  EXPECT_EQ(u.bytes[12], 0) << "the rest of a string field is zeroed";
  EXPECT_EQ(GetI32(&u.bytes[76]), 0x01020304);
  EXPECT_EQ(u.bytes[144], 6);
  EXPECT_EQ(u.bytes[387], 4);
  EXPECT_EQ(u.bytes[398], 3);
  EXPECT_EQ(GetU16(&u.bytes[618]), 0xA1B2);
  EXPECT_EQ(GetI32(&u.bytes[679]), -1);
  // Every byte outside the fields written is as it was.
  const std::pair<size_t, size_t> written[] = {{4, 26},   {76, 4},  {144, 11}, {387, 11},
                                               {398, 26}, {618, 2}, {679, 4}};
  for (size_t i = 0; i < u.bytes.size(); ++i) {
    bool inField = false;
    // The ranges are half-open, and string widths include the length byte: the name takes 1 + 25
    // bytes, 4 to 29, so byte 30 must be unchanged.
    for (auto [start, width] : written) inField |= i >= start && i < start + width;
    if (!inField) {
      EXPECT_EQ(u.bytes[i], before.bytes[i]) << "byte " << i;
    }
  }
}

TEST(UserRecordLayout, StringsAreCutToTheirCapacityAndDamagedLengthsBounded) {
  UserRecord u;
  u.SetName(std::string(40, 'N'));
  u.SetSecLevelName("VERYLONGLEVELNAME");
  u.SetTag("ABCDEFGHIJKL");
  EXPECT_EQ(u.Name(), std::string(25, 'N'));
  EXPECT_EQ(u.SecLevelName(), "VERYLONGLE");
  EXPECT_EQ(u.Tag(), "ABCDEFGHIJ");
  u.bytes[144] = 200;  // a length byte beyond the capacity never reads into the next field
  EXPECT_EQ(u.SecLevelName().size(), 10u);
}

TEST(UserKeySpecs, SixKeysAsTheBbsCreatesThem) {
  UserTableLayout t = UserKeySpecs();
  EXPECT_EQ(t.recordLength, 733);
  EXPECT_EQ(t.keyCount, 6);
  // Lengths follow from the key texts: 25 + 5 for key 1, 10 + 25 for key 2, and the packed 3 and 5
  // bytes for keys 3 and 5. Key 1 can refuse duplicates although names may repeat, because it ends
  // in the id.
  const isam::KeySpec want[] = {{30, false}, {35, true}, {3, true},
                                {25, false}, {5, false}, {25, true}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(t.keySpecs[k].keyLength, want[k].keyLength) << "key " << k + 1;
    EXPECT_EQ(t.keySpecs[k].allowDuplicates, want[k].allowDuplicates) << "key " << k + 1;
  }
  // Slots past the key count must have length zero.
  for (int k = 6; k < isam::kMaxKeys; ++k) EXPECT_EQ(t.keySpecs[k].keyLength, 0);
}

}  // namespace
}  // namespace bx::wildcat
