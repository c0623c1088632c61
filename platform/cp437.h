// Code page 437: the character set of every text the system stores and shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// a-z to A-Z, every other byte as it is: for what is not the board's 8-bit text (option and
// drive letters, host paths, the program's own English names).
char AsciiUpper(char c);
std::string AsciiUpper(std::string_view s);

// How the board's DOS upper-cases 8-bit text, and so how every name, key, level and file
// name the program upper-cases must be upper-cased: a-z become A-Z, and characters 128 to 255
// go through the country's upper-case table; all else stays. The board's nodes built the
// name keys of the users table so, and a lookup finds them only with the same map.
//
// A default-constructed map is the one DOS carries built in for code page 437 (the table
// used when no other country is loaded): the small letters with a capital in the code page
// get it (0x81 u-umlaut to 0x9A, 0x84, 0x86, 0x87, 0x91, 0x94, 0xA4), the other accented
// small letters their plain capital (0x82 e-acute to E, 0x83 a-circumflex to A, ...), and
// every other character of the upper half stays. A run chooses its map once, at its start,
// and hands it on (RunContext::caseMap).
class CaseMap {
 public:
  static constexpr size_t kUpperHalfSize = 128;

  CaseMap();
  // The map with a country table's upper half: `table` holds the capitals of characters 128
  // to 255 in order, as the UCASE table of a COUNTRY.SYS lists them. nullopt unless it holds
  // exactly 128 bytes.
  static std::optional<CaseMap> FromUpperHalf(std::string_view table);

  uint8_t Upper(uint8_t c) const { return table_[c]; }
  std::string Upper(std::string_view s) const;
  // The 128 bytes of the upper half, as FromUpperHalf takes them.
  std::string UpperHalf() const;

  bool operator==(const CaseMap&) const = default;

 private:
  std::array<uint8_t, 256> table_;
};

// Converts code page 437 text to UTF-8 for a UTF-8 terminal (control characters stay).
std::string Cp437ToUtf8(std::string_view s);

// UTF-8 text in code page 437: the bytes, and how many characters had no code page 437 form.
struct Cp437Conversion {
  std::string text;
  size_t unmapped = 0;
};
// Converts UTF-8 to code page 437 with the table Cp437ToUtf8 uses, in reverse. ASCII (control
// characters included) stays; every other character with a code page 437 form becomes that
// byte; a character without one, and each byte of a malformed sequence, becomes "?" and is
// counted. A byte order mark (U+FEFF) is invisible and is dropped without a count.
Cp437Conversion Utf8ToCp437(std::string_view utf8);
// True when the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) and hold at least one byte of 0x80 or more: text that is UTF-8 beyond doubt.
bool IsUtf8WithNonAscii(std::string_view bytes);
// The length of the longest start of the bytes that does not end inside a UTF-8 character:
// a character whose last bytes have not come yet is left for the next piece of a text read
// piece by piece (malformed bytes count as whole characters).
size_t Utf8WholePrefix(std::string_view bytes);

// IsUtf8WithNonAscii over a text that comes in pieces (cut anywhere), with no more memory than
// the three bytes of a character cut in two.
class Utf8Scan {
 public:
  void Add(std::string_view piece);
  // IsUtf8WithNonAscii of all the pieces added, joined.
  bool Utf8WithNonAscii() const { return valid_ && nonAscii_ && carry_.empty(); }

 private:
  std::string carry_;  // the start of a character cut by the end of the last piece
  bool valid_ = true;
  bool nonAscii_ = false;
};

}  // namespace bx
