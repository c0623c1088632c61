// NetMail addresses: zone:net/node.point.
//
//   NetAddress on disk (8 bytes): Zone u16 | Net u16 | Node u16 | Point u16, little-endian.
//
// All four numbers zero means "no address". The text form is zone ":" net "/" node "."
// point in unsigned decimal; the point is always printed (2:250/101.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx::wildcat {

struct NetAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const NetAddress&) const = default;
  bool IsZero() const { return zone == 0 && net == 0 && node == 0 && point == 0; }
};

constexpr size_t kNetAddressSize = 8;
constexpr size_t kNetAddressTextMax = 20;  // longest address text looked at or produced
constexpr size_t kNameMax = 36;            // the sender and addressee name fields

// Reads the text form. The text is cut to 20 characters and split at ":", "/" and "."
// (runs of them count as one); with a ":" the words are zone, net, node, point, otherwise
// net, node, point. A word that is missing or not a 16-bit number gives 0.
NetAddress ParseNetAddress(std::string_view text);

// Empty for the all-zero address; otherwise zone:net/node.point (at most 20 characters).
std::string FormatNetAddress(const NetAddress& address);

// Takes a bracketed address off a name: "JOHN SMITH [1:234/56.7]" becomes "JOHN SMITH"
// with 1:234/56.7. A name without "[" is left as it is, and so is a name with "[" but no
// "]" (its address is then zero). The shortened name is trimmed and cut to 36 characters.
void SplitNameAddress(std::string& name, NetAddress& address);

void PutNetAddress(uint8_t* p, const NetAddress& address);
NetAddress GetNetAddress(const uint8_t* p);

}  // namespace bx::wildcat
