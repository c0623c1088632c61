// Code page 437: the character set of every text the system stores and shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

// Upper-cases one character: a-z to A-Z, and the accented small letters of 128-255 to their
// capitals where code page 437 has them (for example 0x81 u-umlaut to 0x9A); all else stays.
uint8_t Cp437Upper(uint8_t c);
std::string UpperCp437(std::string_view s);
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

}  // namespace bx
