// The message listing of bulletix-inspect (format in inspect_messages.h).
#include "tools/inspect_messages.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "compose/pictures.h"
#include "platform/cp437.h"
#include "system/sharedio.h"
#include "system/text.h"
#include "tools/home_check.h"
#include "tools/table_check.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/netaddress.h"

namespace bx::tools {

namespace {

using wildcat::MessageHeader;

// The time picture of the listing: a 12-hour time such as 09:05pm.
constexpr const char* kTimePicture = "hh:mmte";

std::string Num(int64_t v) { return std::to_string(v); }

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string Party(const std::string& name, int32_t id, const wildcat::NetAddress& address) {
  std::string s = ShowText(name);
  if (id != 0) s += " (id " + Num(id) + ")";
  if (!address.IsZero()) s += " @ " + wildcat::FormatNetAddress(address);
  return s;
}

std::string Flags(const MessageHeader& h) {
  struct Bit {
    uint16_t value;
    const char* name;
  };
  static constexpr Bit kMessageBits[] = {{wildcat::kFlagPrivate, "private"},
                                         {wildcat::kFlagReceivable, "receivable"},
                                         {wildcat::kFlagUnlinked, "unlinked"},
                                         {wildcat::kFlagReceipt, "receipt"}};
  static constexpr Bit kNetBits[] = {{wildcat::kNetPrivate, "P"},    {wildcat::kNetCrash, "C"},
                                     {wildcat::kNetFileAttach, "F"}, {wildcat::kNetKillSent, "K"},
                                     {wildcat::kNetHold, "H"},       {wildcat::kNetFileRequest, "R"},
                                     {wildcat::kNetImmediate, "I"},  {wildcat::kNetDirect, "D"}};
  std::string s;
  uint16_t rest = h.MessageFlags();
  for (const Bit& b : kMessageBits)
    if (rest & b.value) {
      s += (s.empty() ? "" : ",") + std::string(b.name);
      rest = uint16_t(rest & ~b.value);
    }
  if (rest) s += (s.empty() ? "" : ",") + Hex(rest);
  if (uint16_t net = h.NetMailFlags()) {
    std::string letters;
    for (const Bit& b : kNetBits)
      if (net & b.value) {
        letters += b.name;
        net = uint16_t(net & ~b.value);
      }
    if (net) letters += (letters.empty() ? "" : ",") + Hex(net);
    s += (s.empty() ? "net:" : " net:") + letters;
  }
  return s.empty() ? "-" : s;
}

std::string Attachment(const MessageHeader& h) {
  const std::string stored = h.AttachName(), given = h.AttachSourceName();
  if (stored.empty() && given.empty()) return "-";
  return ShowText(stored) + " (" + ShowText(given) + ")";
}

std::string Ring(const MessageHeader& h) {
  if (h.PrevToUser() == 0 && h.NextToUser() == 0) return "-";
  return "prev " + Num(h.PrevToUser()) + " next " + Num(h.NextToUser());
}

}  // namespace

std::vector<std::string> MessageListingFields(const MessageHeader& h, uint16_t number, std::string_view dateFormat) {
  return {Num(number),
          compose::DateToText(dateFormat, h.WrittenDate()) + " " + compose::TimeToText(kTimePicture, uint32_t(h.WrittenTime())),
          Party(h.FromName(), h.FromUserId(), h.FromAddress()),
          Party(h.ToName(), h.ToUserId(), h.ToAddress()),
          ShowText(h.Subject()),
          Flags(h),
          Attachment(h),
          Ring(h),
          Num(h.TextLength())};
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  return line;
}

std::string TextLines(std::string_view text) {
  std::string s;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) cr = text.size();
    s += Cp437ToUtf8(text.substr(start, cr - start)) + "\n";
    start = cr + 1;
  }
  return s;
}

int ListMessages(Host& host, const std::string& home, const std::string& conferenceText, bool withText,
                 std::string* out, std::string* err) {
  HomeConfig config;
  std::string error;
  if (!ReadHomeConfig(host, home, &config, &error)) {
    *err += "bulletix-inspect: " + error + "\n";
    return 2;
  }
  uint16_t conference = 0;
  const uint16_t count = config.makeWild.ConferenceCount();
  if (!system::ParseU16(conferenceText, &conference) || conference >= count) {
    *err += "bulletix-inspect: conference " + conferenceText + ": " +
            (count == 0 ? std::string("the home has no conferences")
                        : "the home has conferences 0 to " + Num(count - 1)) +
            "\n";
    return 2;
  }
  if (conference >= config.conferences.size()) {
    *err += "bulletix-inspect: " + config.homeDir + "CONFDESC.DAT holds no description of conference " +
            Num(conference) + "\n";
    return 2;
  }
  const system::ConferenceDesc& desc = config.conferences[conference];
  const std::string base = wildcat::MessageBaseName(desc.MessageDir(), conference);
  const std::string title = "# conference " + Num(conference) + " (" + ShowText(desc.Name()) + ")";

  system::ScopedHandle index(host), data(host);
  int e = host.Open(base + ".IX", Access::kReadOnly, index.Out());
  if (e == kDosFileNotFound || e == kDosPathNotFound) {
    *out += title + ": no message base (" + base + ".IX does not exist)\n# 0 messages\n";
    return 0;
  }
  if (e != kDosOk) {
    *err += "bulletix-inspect: " + base + ".IX: DOS error " + Num(e) + "\n";
    return 2;
  }
  const int64_t indexSize = system::FileSize(host, index.Get());
  std::vector<uint8_t> raw(size_t(std::max<int64_t>(indexSize, 0)));
  e = indexSize < int64_t(wildcat::kIndexRecordSize) ? kDosShortRead
                                                      : system::ReadAt(host, index.Get(), 0, raw.data(), raw.size());
  if (e != kDosOk) {
    *err += "bulletix-inspect: " + base + ".IX: " +
            (e == kDosShortRead ? "no index header (" + Num(indexSize) + " bytes)" : "DOS error " + Num(e)) + "\n";
    return 2;
  }
  const wildcat::MessageIndexHeader header = wildcat::GetIndexHeader(raw.data());
  const int64_t entries = indexSize / wildcat::kIndexRecordSize - 1;
  e = host.Open(base + ".DAT", Access::kReadOnly, data.Out());
  if (e != kDosOk && entries > 0) {
    *err += "bulletix-inspect: " + base + ".DAT: DOS error " + Num(e) + "\n";
    return 2;
  }
  const int64_t dataSize = e == kDosOk ? system::FileSize(host, data.Get()) : 0;

  *out += title + ": " + Num(entries) + (entries == 1 ? " entry" : " entries") + ", MessageCount " +
          Num(header.messageCount) + ", NextMessageNumber " + Num(header.nextMessageNumber) + "\n";
  *out += "# number\twritten\tfrom\tto\tsubject\tflags\tattach\tring\tlength\n";
  int code = 0;
  std::vector<uint8_t> text;
  for (int64_t k = 1; k <= entries; ++k) {
    const wildcat::MessageIndexEntry entry = wildcat::GetIndexEntry(raw.data() + k * wildcat::kIndexRecordSize);
    MessageHeader h;
    const bool fits = entry.headerOffset >= 0 &&
                      int64_t(entry.headerOffset) + int64_t(wildcat::kMessageHeaderSize) <= dataSize;
    if (!fits || system::ReadAt(host, data.Get(), entry.headerOffset, h.data(), h.bytes.size()) != kDosOk) {
      *out += Num(entry.messageNumber) + "\t?\t?\t?\t?\t?\t?\t?\t?\t# header at " + Num(entry.headerOffset) +
              " cannot be read\n";
      code = 1;
      continue;
    }
    std::string line = JoinFields(MessageListingFields(h, entry.messageNumber, config.makeWild.DateFormat()));
    if (h.MessageNumber() != entry.messageNumber || h.HeaderMagic() != wildcat::kHeaderMagic) {
      line += "\t# the header holds number " + Num(h.MessageNumber()) +
              (h.HeaderMagic() != wildcat::kHeaderMagic ? " and no header magic" : "");
      code = 1;
    }
    *out += line + "\n";
    if (!withText) continue;
    const int64_t textAt = int64_t(entry.headerOffset) + int64_t(wildcat::kMessageHeaderSize);
    if (textAt + h.TextLength() > dataSize) {
      *out += "# the text runs past the end of " + base + ".DAT\n\n";
      code = 1;
      continue;
    }
    text.resize(h.TextLength());
    if (!text.empty() && system::ReadAt(host, data.Get(), textAt, text.data(), text.size()) != kDosOk) {
      *out += "# the text cannot be read\n\n";
      code = 1;
      continue;
    }
    *out += TextLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())) + "\n";
  }
  *out += "# " + Num(entries) + (entries == 1 ? " message\n" : " messages\n");
  return code;
}

}  // namespace bx::tools
