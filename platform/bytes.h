// Little-endian integers and length-prefixed strings inside byte records.
//
// Every file format of the system is little-endian, and every string field is a length byte
// followed by `capacity` character bytes (capacity + 1 bytes in the record). Assigning a
// longer value cuts it to the capacity; reading trusts the length byte only up to the
// capacity, so a damaged length can never read outside the field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bx {

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t GetI16(const uint8_t* p) { return int16_t(GetU16(p)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, uint16_t(v)); }
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }

// A length-prefixed string field of `capacity` characters at p (capacity + 1 bytes).
inline std::string GetPString(const uint8_t* p, size_t capacity) {
  size_t n = std::min<size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// The same string as a view of the bytes (valid while they are).
inline std::string_view PStringView(const uint8_t* p, size_t capacity) {
  return std::string_view(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], capacity));
}
// Stores s cut to capacity; the bytes after the string are left as they were unless
// zeroRest is set (new records are written with the rest of the field zero).
inline void PutPString(uint8_t* p, size_t capacity, std::string_view s, bool zeroRest = true) {
  size_t n = std::min(s.size(), capacity);
  p[0] = uint8_t(n);
  if (n) std::memcpy(p + 1, s.data(), n);
  if (zeroRest && n < capacity) std::memset(p + 1 + n, 0, capacity - n);
}

// A bounded text value ("text, at most N"): assigning cuts to the bound.
inline std::string Cut(std::string_view s, size_t bound) {
  return std::string(s.substr(0, std::min(s.size(), bound)));
}

}  // namespace bx
