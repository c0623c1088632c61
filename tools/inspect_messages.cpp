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

// Pads to at least four digits, so 0x40 is shown as 0x0040; a full 32-bit value needs 11 bytes
// with its end mark, within the buffer.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The name goes through ShowText, so a tab in it cannot split the field. A user named ANN with id
// 7 and a zero address gives "ANN (id 7)".
std::string Party(const std::string& name, int32_t id, const wildcat::NetAddress& address) {
  std::string s = ShowText(name);
  if (id != 0) s += " (id " + Num(id) + ")";
  if (!address.IsZero()) s += " @ " + wildcat::FormatNetAddress(address);
  return s;
}

// Names come out in table order, not in bit order. A private, receivable message with the crash
// bit gives "private,receivable net:C"; without the first two it is "net:C".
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
      // Each named bit is cleared once written, so what is left in rest after the loop is just the
      // bits without a name, shown together as one hex number.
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
    // Unnamed NetMail bits follow the letters after a comma, or stand alone when no letter was
    // written.
    if (net) letters += (letters.empty() ? "" : ",") + Hex(net);
    s += (s.empty() ? "net:" : " net:") + letters;
  }
  return s.empty() ? "-" : s;
}

// One name is enough to count as an attachment; if only the given name is set, the part before the
// brackets is empty.
std::string Attachment(const MessageHeader& h) {
  const std::string stored = h.AttachName(), given = h.AttachSourceName();
  if (stored.empty() && given.empty()) return "-";
  return ShowText(stored) + " (" + ShowText(given) + ")";
}

// Either link makes the message part of a ring, so the first of several shows "prev 0 next 12"
// rather than "-".
std::string Ring(const MessageHeader& h) {
  if (h.PrevToUser() == 0 && h.NextToUser() == 0) return "-";
  return "prev " + Num(h.PrevToUser()) + " next " + Num(h.NextToUser());
}

}  // namespace

// The order is a contract: it matches the column line that ListMessages prints, and PreviewMessage
// replaces fields 0, 6 and 7 by position. Changing it means changing those places and the "?" line
// in ListEntry too.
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

// "A\rB" and "A\rB\r" both give two lines, an empty text gives none, and two CRs in a row give an
// empty line. Only CR splits; a line feed is passed on to the conversion with the rest.
std::string TextLines(std::string_view text) {
  std::string s;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) cr = text.size();
    s += Cp437ToUtf8(text.substr(start, cr - start)) + "\n";
    // Without a further CR, cr is the text's size, so start moves one past the end and the loop
    // stops.
    start = cr + 1;
  }
  return s;
}

namespace {

// The conference the words name: a number below ConferenceCount that CONFDESC.DAT describes.
// False with the error line on *err.
bool ResolveConference(const HomeConfig& config, const std::string& conferenceText, uint16_t* conference,
                       std::string* err) {
  const uint16_t count = config.makeWild.ConferenceCount();
  // The number is parsed first and compared only if that worked. With a count of 0 every number is
  // refused, and the message avoids count - 1, which would read "0 to -1".
  if (!system::ParseU16(conferenceText, conference) || *conference >= count) {
    *err += "bulletix-inspect: conference " + conferenceText + ": " +
            (count == 0 ? std::string("the home has no conferences")
                        : "the home has conferences 0 to " + Num(count - 1)) +
            "\n";
    return false;
  }
  // The count comes from MAKEWILD.DAT and the descriptions from CONFDESC.DAT, so the two can
  // differ. ListMessages indexes config.conferences with the number and relies on this test.
  if (*conference >= config.conferences.size()) {
    *err += "bulletix-inspect: " + config.homeDir + "CONFDESC.DAT holds no description of conference " +
            Num(*conference) + "\n";
    return false;
  }
  return true;
}

// One message base opened for the listing: MSGn.IX read whole, MSGn.DAT open when it exists.
struct ListedBase {
  // The caller sets base before OpenListedBase, which fills in the rest.
  explicit ListedBase(Host& host) : index(host), data(host) {}
  std::string base;  // the path without .IX / .DAT
  system::ScopedHandle index, data;
  std::vector<uint8_t> raw;
  wildcat::MessageIndexHeader header;
  int64_t entries = 0;
  int64_t dataSize = 0;
};

enum class BaseOpened { kOpen, kNoIndex, kFailed };

// kNoIndex when MSGn.IX does not exist; kFailed (the error line on *err) when the index
// cannot be read or has no header, or MSGn.DAT cannot be opened though the index has entries.
BaseOpened OpenListedBase(Host& host, ListedBase* b, std::string* err) {
  int e = host.Open(b->base + ".IX", Access::kReadOnly, b->index.Out());
  // A missing directory counts the same as a missing file: a conference that has no base yet, not
  // an error.
  if (e == kDosFileNotFound || e == kDosPathNotFound) return BaseOpened::kNoIndex;
  if (e != kDosOk) {
    *err += "bulletix-inspect: " + b->base + ".IX: DOS error " + Num(e) + "\n";
    return BaseOpened::kFailed;
  }
  const int64_t indexSize = system::FileSize(host, b->index.Get());
  b->raw.resize(size_t(std::max<int64_t>(indexSize, 0)));
  // A file shorter than one record is reported as a short read without reading it, so
  // GetIndexHeader below always has a whole record in raw.
  e = indexSize < int64_t(wildcat::kIndexRecordSize)
          ? kDosShortRead
          : system::ReadAt(host, b->index.Get(), 0, b->raw.data(), b->raw.size());
  if (e != kDosOk) {
    *err += "bulletix-inspect: " + b->base + ".IX: " +
            (e == kDosShortRead ? "no index header (" + Num(indexSize) + " bytes)" : "DOS error " + Num(e)) + "\n";
    return BaseOpened::kFailed;
  }
  b->header = wildcat::GetIndexHeader(b->raw.data());
  // The first record is the header and is not counted. The division drops a partial record at the
  // end: a file of three and a half records has two entries.
  b->entries = indexSize / wildcat::kIndexRecordSize - 1;
  e = host.Open(b->base + ".DAT", Access::kReadOnly, b->data.Out());
  // A data file that cannot be opened matters only if entries point into it; with none, the size
  // is taken as 0 and the base lists as empty.
  if (e != kDosOk && b->entries > 0) {
    *err += "bulletix-inspect: " + b->base + ".DAT: DOS error " + Num(e) + "\n";
    return BaseOpened::kFailed;
  }
  b->dataSize = e == kDosOk ? system::FileSize(host, b->data.Get()) : 0;
  return BaseOpened::kOpen;
}

// The stored text of a message whose header was read, as listed, with the empty line after
// it. 1 when the text runs past the data file or cannot be read.
int ListText(Host& host, const ListedBase& b, const wildcat::MessageIndexEntry& entry, const MessageHeader& h,
             std::string* out) {
  // The text follows its header directly in the data file. The sum is made in 64 bits, so an
  // offset near the 32-bit limit doesn't wrap.
  const int64_t textAt = int64_t(entry.headerOffset) + int64_t(wildcat::kMessageHeaderSize);
  // Text that ends exactly at the end of the file is accepted. Testing before the read gives this
  // case its own message, apart from a failed read.
  if (textAt + h.TextLength() > b.dataSize) {
    *out += "# the text runs past the end of " + b.base + ".DAT\n\n";
    return 1;
  }
  std::vector<uint8_t> text(h.TextLength());
  if (!text.empty() && system::ReadAt(host, b.data.Get(), textAt, text.data(), text.size()) != kDosOk) {
    *out += "# the text cannot be read\n\n";
    return 1;
  }
  *out += TextLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())) + "\n";
  return 0;
}

// Index entry k's line (and with withText its text). 1 when the entry is damaged.
int ListEntry(Host& host, const ListedBase& b, int64_t k, std::string_view dateFormat, bool withText,
              std::string* out) {
  // Slot 0 of raw is the index header, so k runs from 1 to entries; a larger k would read past the
  // buffer.
  const wildcat::MessageIndexEntry entry = wildcat::GetIndexEntry(b.raw.data() + k * wildcat::kIndexRecordSize);
  MessageHeader h;
  const bool fits =
      entry.headerOffset >= 0 && int64_t(entry.headerOffset) + int64_t(wildcat::kMessageHeaderSize) <= b.dataSize;
  // An offset that is negative or leaves no room for a whole header is never read. The replacement
  // line keeps nine fields, the number and eight "?", so the columns still line up, and the reason
  // follows as a tenth.
  if (!fits || system::ReadAt(host, b.data.Get(), entry.headerOffset, h.data(), h.bytes.size()) != kDosOk) {
    *out += Num(entry.messageNumber) + "\t?\t?\t?\t?\t?\t?\t?\t?\t# header at " + Num(entry.headerOffset) +
            " cannot be read\n";
    return 1;
  }
  int code = 0;
  std::string line = JoinFields(MessageListingFields(h, entry.messageNumber, dateFormat));
  // A header that disagrees with its index entry is still listed, under the index's number, with
  // the difference added as an extra field. If the index says 12 and the header 15, the line
  // starts with 12 and notes 15.
  if (h.MessageNumber() != entry.messageNumber || h.HeaderMagic() != wildcat::kHeaderMagic) {
    line += "\t# the header holds number " + Num(h.MessageNumber()) +
            (h.HeaderMagic() != wildcat::kHeaderMagic ? " and no header magic" : "");
    code = 1;
  }
  *out += line + "\n";
  if (withText && ListText(host, b, entry, h, out) != 0) code = 1;
  return code;
}

}  // namespace

// Errors before the listing starts return 2 with nothing on *out. Once the column line is out,
// damage in an entry only raises the code to 1 and the remaining entries are still listed.
int ListMessages(Host& host, const std::string& home, const std::string& conferenceText, bool withText,
                 std::string* out, std::string* err) {
  HomeConfig config;
  std::string error;
  if (!ReadHomeConfig(host, home, &config, &error)) {
    *err += "bulletix-inspect: " + error + "\n";
    return 2;
  }
  uint16_t conference = 0;
  if (!ResolveConference(config, conferenceText, &conference, err)) return 2;
  const system::ConferenceDesc& desc = config.conferences[conference];
  const std::string title = "# conference " + Num(conference) + " (" + ShowText(desc.Name()) + ")";
  ListedBase b(host);
  b.base = wildcat::MessageBaseName(desc.MessageDir(), conference);
  switch (OpenListedBase(host, &b, err)) {
    case BaseOpened::kFailed:
      return 2;
    // A conference without an index is a valid empty result, so it ends with exit code 0.
    case BaseOpened::kNoIndex:
      *out += title + ": no message base (" + b.base + ".IX does not exist)\n# 0 messages\n";
      return 0;
    case BaseOpened::kOpen:
      break;
  }
  *out += title + ": " + Num(b.entries) + (b.entries == 1 ? " entry" : " entries") + ", MessageCount " +
          Num(b.header.messageCount) + ", NextMessageNumber " + Num(b.header.nextMessageNumber) + "\n";
  *out += "# number\twritten\tfrom\tto\tsubject\tflags\tattach\tring\tlength\n";
  // Set to 1 by a damaged entry and not reset by later good ones.
  int code = 0;
  for (int64_t k = 1; k <= b.entries; ++k)
    if (ListEntry(host, b, k, config.makeWild.DateFormat(), withText, out) != 0) code = 1;
  *out += "# " + Num(b.entries) + (b.entries == 1 ? " message\n" : " messages\n");
  return code;
}

}  // namespace bx::tools
