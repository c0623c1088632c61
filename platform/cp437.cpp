// Code page 437 case mapping and conversion to and from UTF-8. One table, kHighHalf, serves
// both directions of the conversion.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace bx {
namespace {

// Unicode code points of code page 437 bytes 128 to 255.
constexpr char16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The upper half of the map DOS builds in for code page 437, by character 128 + index.
constexpr std::array<uint8_t, CaseMap::kUpperHalfSize> MakeDosUpperHalf() {
  std::array<uint8_t, CaseMap::kUpperHalfSize> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(128 + i);
  auto set = [&t](uint8_t small, uint8_t capital) { t[small - 128u] = capital; };
  // Small letters whose capital the code page holds.
  set(0x81, 0x9A);  // u diaeresis
  set(0x84, 0x8E);  // a diaeresis
  set(0x86, 0x8F);  // a ring
  set(0x87, 0x80);  // c cedilla
  set(0x91, 0x92);  // ae
  set(0x94, 0x99);  // o diaeresis
  set(0xA4, 0xA5);  // n tilde
  // The other accented small letters: their plain capital, accent dropped (so e acute
  // becomes E, not the code page's E acute).
  set(0x82, 'E');  // e acute
  set(0x83, 'A');  // a circumflex
  set(0x85, 'A');  // a grave
  set(0x88, 'E');  // e circumflex
  set(0x89, 'E');  // e diaeresis
  set(0x8A, 'E');  // e grave
  set(0x8B, 'I');  // i diaeresis
  set(0x8C, 'I');  // i circumflex
  set(0x8D, 'I');  // i grave
  set(0x93, 'O');  // o circumflex
  set(0x95, 'O');  // o grave
  set(0x96, 'U');  // u circumflex
  set(0x97, 'U');  // u grave
  set(0x98, 'Y');  // y diaeresis
  set(0xA0, 'A');  // a acute
  set(0xA1, 'I');  // i acute
  set(0xA2, 'O');  // o acute
  set(0xA3, 'U');  // u acute
  return t;
}

constexpr std::array<uint8_t, CaseMap::kUpperHalfSize> kDosUpperHalf = MakeDosUpperHalf();

// kHighHalf turned round: (code point, byte) sorted by code point, for a binary search.
using Reverse = std::array<std::pair<char16_t, uint8_t>, 128>;
constexpr Reverse MakeReverseTable() {
  Reverse t{};
  for (size_t i = 0; i < 128; ++i) t[i] = {kHighHalf[i], uint8_t(128 + i)};
  std::sort(t.begin(), t.end());
  return t;
}

constexpr Reverse kReverse = MakeReverseTable();

constexpr char32_t kByteOrderMark = 0xFEFF;

// Decodes one UTF-8 character at s[*i] and moves *i past it; nullopt (and *i past one byte)
// for a malformed sequence.
std::optional<char32_t> DecodeOne(std::string_view s, size_t* i) {
  auto b = uint8_t(s[*i]);
  size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || *i + length > s.size()) {
    ++*i;
    return std::nullopt;
  }
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) {
    auto next = uint8_t(s[*i + k]);
    if ((next & 0xC0) != 0x80) {
      ++*i;
      return std::nullopt;
    }
    c = (c << 6) | (next & 0x3F);
  }
  constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return std::nullopt;
  }
  *i += length;
  return c;
}

}  // namespace

Cp437Conversion Utf8ToCp437(std::string_view utf8) {
  Cp437Conversion out;
  out.text.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    std::optional<char32_t> c = DecodeOne(utf8, &i);
    if (c && *c < 0x80) {
      out.text += char(*c);
      continue;
    }
    if (c && *c == kByteOrderMark) continue;
    const auto* hit = c && *c <= 0xFFFF
                          ? std::lower_bound(kReverse.begin(), kReverse.end(), std::pair{char16_t(*c), uint8_t(0)})
                          : kReverse.end();
    if (hit != kReverse.end() && hit->first == *c) {
      out.text += char(hit->second);
    } else {
      out.text += '?';
      ++out.unmapped;
    }
  }
  return out;
}

bool IsUtf8WithNonAscii(std::string_view bytes) {
  bool beyondAscii = false;
  for (size_t i = 0; i < bytes.size();) {
    if (uint8_t(bytes[i]) >= 0x80) beyondAscii = true;
    if (!DecodeOne(bytes, &i)) return false;
  }
  return beyondAscii;
}

size_t Utf8WholePrefix(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    auto b = uint8_t(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back for the lead
    size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

void Utf8Scan::Add(std::string_view piece) {
  if (!valid_) return;
  std::string data = carry_;
  data.append(piece);
  size_t whole = Utf8WholePrefix(data);
  std::string_view done(data.data(), whole);
  for (size_t i = 0; i < done.size();) {
    if (uint8_t(done[i]) >= 0x80) nonAscii_ = true;
    if (!DecodeOne(done, &i)) {
      valid_ = false;
      return;
    }
  }
  carry_ = data.substr(whole);
}


char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

CaseMap::CaseMap() {
  for (size_t i = 0; i < 128; ++i) table_[i] = uint8_t(AsciiUpper(char(i)));
  std::copy(kDosUpperHalf.begin(), kDosUpperHalf.end(), table_.begin() + 128);
}

std::optional<CaseMap> CaseMap::FromUpperHalf(std::string_view table) {
  if (table.size() != kUpperHalfSize) return std::nullopt;
  CaseMap map;
  for (size_t i = 0; i < kUpperHalfSize; ++i) map.table_[128 + i] = uint8_t(table[i]);
  return map;
}

std::string CaseMap::Upper(std::string_view s) const {
  std::string out(s);
  for (char& c : out) c = char(table_[uint8_t(c)]);
  return out;
}

std::string CaseMap::UpperHalf() const {
  return std::string(reinterpret_cast<const char*>(table_.data()) + 128, kUpperHalfSize);
}

std::string Cp437ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = uint8_t(c);
    if (b < 128) {
      out += c;  // ASCII, control characters included
      continue;
    }
    char16_t u = kHighHalf[b - 128];
    if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace bx
