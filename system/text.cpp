/*
 * Parses, cleans and formats short texts byte by byte, returning new strings.
 */
#include "system/text.h"

namespace bx::system {

bool ParseU16(std::string_view text, uint16_t* value) {
  if (text.empty()) return false;
  uint32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + uint32_t(ch - '0');
    // Tested after each digit, so v stays at most 655359 and cannot wrap; 65536 is refused at its
    // last digit.
    if (v > 0xFFFF) return false;
  }
  *value = uint16_t(v);
  return true;
}

std::string TrimControl(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

std::string WithoutControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Without the cast, codes from 128 up would be negative where char is signed, and dropped.
    if (uint8_t(c) >= 32) out += c;
  }
  return out;
}

std::string TrimTrailingBlanks(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

std::string TwoDigits3(int a, int b, int c, char sep) {
  auto two = [](int v) {
    // Keeps two digits even for negatives: 2024 gives 24, -1 gives 99.
    v = ((v % 100) + 100) % 100;
    return std::string{char('0' + v / 10), char('0' + v % 10)};
  };
  return two(a) + sep + two(b) + sep + two(c);
}

}  // namespace bx::system
