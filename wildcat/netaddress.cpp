/*
 * Converts NetMail addresses between text, the four-number struct and the 8 bytes kept in a
 * message header. SplitNameAddress cuts a bracketed part off a name and passes it to
 * ParseNetAddress, which gathers words and turns them into numbers through WordValue.
 * PutNetAddress and GetNetAddress must keep the same offsets, as msgheader.cpp writes with one and
 * reads with the other.
 */
#include "wildcat/netaddress.h"

#include <vector>

#include "platform/bytes.h"
#include "system/text.h"

namespace bx::wildcat {
namespace {

bool IsDelimiter(char c) { return c == ':' || c == '/' || c == '.'; }

uint16_t WordValue(const std::vector<std::string>& words, size_t i) {
  uint16_t v = 0;
  // The size test comes first, so a missing word is never indexed.
  if (i >= words.size() || !system::ParseU16(words[i], &v)) return 0;
  return v;
}

}  // namespace

NetAddress ParseNetAddress(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kNetAddressTextMax));
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (IsDelimiter(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no delimiter behind it; without this push 250/101 would lose its node.
  if (!word.empty()) words.push_back(word);

  NetAddress a;
  size_t first = 0;
  // The colon decides where net stands: 2:250/101 takes it from word 1, 250/101 from word 0 with
  // zone left at 0.
  if (text.find(':') != std::string_view::npos) {
    a.zone = WordValue(words, 0);
    first = 1;
  }
  a.net = WordValue(words, first);
  a.node = WordValue(words, first + 1);
  a.point = WordValue(words, first + 2);
  return a;
}

std::string FormatNetAddress(const NetAddress& a) {
  if (a.IsZero()) return {};
  return Cut(std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
                 "." + std::to_string(a.point),
             kNetAddressTextMax);
}

void SplitNameAddress(std::string& name, NetAddress& address) {
  address = NetAddress{};
  size_t open = name.find('[');
  if (open == std::string::npos) return;
  size_t close = name.find(']');
  std::string text;
  if (close != std::string::npos) {
    // The text strictly between the first "[" and the first "]" (empty when "]" comes first).
    if (close > open) text = Cut(name.substr(open + 1, close - open - 1), kNetAddressTextMax);
    name = Cut(system::TrimControl(name.substr(0, open)), kNameMax);
  }
  address = ParseNetAddress(text);
}

void PutNetAddress(uint8_t* p, const NetAddress& a) {
  PutU16(p, a.zone);
  PutU16(p + 2, a.net);
  PutU16(p + 4, a.node);
  PutU16(p + 6, a.point);
}

NetAddress GetNetAddress(const uint8_t* p) {
  return NetAddress{GetU16(p), GetU16(p + 2), GetU16(p + 4), GetU16(p + 6)};
}

}  // namespace bx::wildcat
