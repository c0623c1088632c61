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

}  // namespace bx
