// The product's version, the one place it is written: the banner of bulletix and the
// --version answer of the three programs.
#pragma once

#include <string>
#include <string_view>

namespace bx::system {

constexpr const char* kProductVersion = "4.0";

// "<program> 4.0", the --version answer.
inline std::string VersionLine(std::string_view program) {
  return std::string(program) + " " + kProductVersion;
}

}  // namespace bx::system
