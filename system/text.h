// Small text helpers shared by the configuration readers, the command line and the address
// parser: conversion to unsigned 16-bit numbers (plain decimal digits only), and trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx::system {

// Plain decimal digits only (no sign, no blanks), value 0 to 65535; false otherwise.
bool ParseU16(std::string_view text, uint16_t* value);

// Removes characters with codes up to 32 from both ends.
std::string TrimControl(std::string_view s);
// Removes every character with a code below 32 (control characters, tabs too), wherever it
// stands: the cleaning of message lines and of names.
std::string WithoutControls(std::string_view s);
// Removes trailing blanks (code 32) only.
std::string TrimTrailingBlanks(std::string_view s);

// Two-digit zero-filled fields joined by sep: (9, 5, 7, ':') -> "09:05:07".
std::string TwoDigits3(int a, int b, int c, char sep);

}  // namespace bx::system
