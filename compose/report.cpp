// The six lines each added message leaves in the run log:
//
//   -------------------------------------------------------------------------------
//   Written: <date> <hh:mmte>  Number: <n pad 5>  Conf:<n pad 4>Private: Y  File Attach: N
//   From   : <name fit 25><address fit 17>Receipt: N  FileReq    : N
//   To     : <name fit 25><address fit 17>Rcvable: Y  Immediate  : N
//   Subject: <subject fit 43> Crash: N  Direct     : N
//   Attach : <name fit 13> On disk: <name fit 21> Hold: N  Kill/Sent  : N
//
// "pad n" adds blanks up to n characters and never cuts; "fit n" pads or cuts to exactly n.
// Private is Y when either the message's or the NetMail private bit is set. The block is
// kept for the run, each line ended by CR LF, and appended to the run log in one write,
// through the log the run holds open while it delivers. Its fixed parts are laid out once,
// with blanks where the fields go; each message writes into it only the fields whose header
// bytes (or date, time or conference number) differ from those of the message before, which
// in a run of messages to many users are mostly the number and the addressee's name.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "compose/delivery.h"
#include "compose/pictures.h"
#include "system/errorlog.h"

namespace bx::compose {
namespace {

using wildcat::MessageHeader;

// "pad": blanks up to the width, never cut.
void AppendPadded(std::string& out, std::string_view text, size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// "fit": cut or padded with blanks to exactly the width.
void AppendFitted(std::string& out, std::string_view text, size_t width) {
  text = text.substr(0, std::min(text.size(), width));
  out.append(text);
  out.append(width - text.size(), ' ');
}

// The block as a list of parts: fixed texts, and fields shown as they are (the date, the
// time, Y or N), padded or fitted to a width.
enum class Shown : uint8_t { kFixed, kAsIs, kPadded, kFitted };
enum class Source : uint8_t {
  kNone, kDate, kTime, kNumber, kConference, kPrivate, kFlag, kNet,
  kFromName, kFromAddress, kToName, kToAddress, kSubject, kAttachName, kAttachSourceName,
};
struct Part {
  Shown shown;
  Source source;
  std::string_view text;  // of a fixed part
  uint8_t width = 0;      // of a padded or fitted field
  uint16_t bit = 0;       // of a flag
};

constexpr std::string_view kRule = "-------------------------------------------------------------------------------";
static_assert(kRule.size() == 79);

constexpr Part Fixed(std::string_view text) { return {Shown::kFixed, Source::kNone, text}; }
constexpr Part AsIs(Source source, uint16_t bit = 0) { return {Shown::kAsIs, source, {}, 0, bit}; }
constexpr Part Padded(Source source, uint8_t width) { return {Shown::kPadded, source, {}, width}; }
constexpr Part Fitted(Source source, uint8_t width) { return {Shown::kFitted, source, {}, width}; }

constexpr Part kLayout[] = {
    Fixed(kRule),
    Fixed("\r\nWritten: "), AsIs(Source::kDate), Fixed(" "), AsIs(Source::kTime), Fixed("  Number: "),
    Padded(Source::kNumber, 5), Fixed("  Conf:"), Padded(Source::kConference, 4), Fixed("Private: "),
    AsIs(Source::kPrivate), Fixed("  File Attach: "), AsIs(Source::kNet, wildcat::kNetFileAttach),
    Fixed("\r\nFrom   : "), Fitted(Source::kFromName, 25), Fitted(Source::kFromAddress, 17), Fixed("Receipt: "),
    AsIs(Source::kFlag, wildcat::kFlagReceipt), Fixed("  FileReq    : "), AsIs(Source::kNet, wildcat::kNetFileRequest),
    Fixed("\r\nTo     : "), Fitted(Source::kToName, 25), Fitted(Source::kToAddress, 17), Fixed("Rcvable: "),
    AsIs(Source::kFlag, wildcat::kFlagReceivable), Fixed("  Immediate  : "), AsIs(Source::kNet, wildcat::kNetImmediate),
    Fixed("\r\nSubject: "), Fitted(Source::kSubject, 43), Fixed(" Crash: "), AsIs(Source::kNet, wildcat::kNetCrash),
    Fixed("  Direct     : "), AsIs(Source::kNet, wildcat::kNetDirect),
    Fixed("\r\nAttach : "), Fitted(Source::kAttachName, 13), Fixed(" On disk: "), Fitted(Source::kAttachSourceName, 21),
    Fixed(" Hold: "), AsIs(Source::kNet, wildcat::kNetHold), Fixed("  Kill/Sent  : "),
    AsIs(Source::kNet, wildcat::kNetKillSent),
};
constexpr size_t kPartCount = std::size(kLayout);

constexpr size_t kSourceCount = size_t(Source::kAttachSourceName) + 1;

// The fields of each source, in layout order: where the fields of a source start in
// fields, and the list itself.
struct SourceFields {
  std::array<uint8_t, kSourceCount + 1> first{};
  std::array<uint8_t, kPartCount> fields{};
};
constexpr SourceFields kSourceFields = [] {
  SourceFields f;
  size_t n = 0;
  for (size_t source = 0; source < kSourceCount; ++source) {
    f.first[source] = uint8_t(n);
    for (size_t i = 0; i < kPartCount; ++i) {
      if (kLayout[i].shown != Shown::kFixed && size_t(kLayout[i].source) == source) f.fields[n++] = uint8_t(i);
    }
  }
  f.first[kSourceCount] = uint8_t(n);
  return f;
}();

// The decimal digits of n, in digits (at least 12 characters).
std::string_view Digits(uint32_t n, char* digits) {
  size_t k = 12;
  do {
    digits[--k] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return std::string_view(digits + k, 12 - k);
}

// The text of a field of the header's block, before padding or fitting (digits and address
// are room for the numbers and addresses).
std::string_view FieldText(const Part& part, const MessageHeader& h, uint16_t conferenceNumber,
                           const ReportTimes& times, char* digits, std::string& address) {
  auto yes = [](bool set) { return std::string_view(set ? "Y" : "N"); };  // the report's yes and no
  switch (part.source) {
    case Source::kNone: break;
    case Source::kDate: return times.dateText;
    case Source::kTime: return times.timeText;
    case Source::kNumber: return Digits(h.MessageNumber(), digits);
    case Source::kConference: return Digits(conferenceNumber, digits);
    case Source::kPrivate:
      return yes((h.MessageFlags() & wildcat::kFlagPrivate) || (h.NetMailFlags() & wildcat::kNetPrivate));
    case Source::kFlag: return yes((h.MessageFlags() & part.bit) != 0);
    case Source::kNet: return yes((h.NetMailFlags() & part.bit) != 0);
    case Source::kFromName: return h.FromNameView();
    case Source::kFromAddress: return address = wildcat::FormatNetAddress(h.FromAddress());
    case Source::kToName: return h.ToNameView();
    case Source::kToAddress: return address = wildcat::FormatNetAddress(h.ToAddress());
    case Source::kSubject: return h.SubjectView();
    case Source::kAttachName: return h.AttachNameView();
    case Source::kAttachSourceName: return h.AttachSourceNameView();
  }
  return {};
}

// The texts of the date and the minute of writing, made once per date and once per minute
// (the same for most messages of a run).
void UpdateTimes(ReportTimes& times, const MessageHeader& h, std::string_view dateFormat) {
  if (!times.dateValid || times.date != h.WrittenDate() || times.dateFormat != dateFormat) {
    times.date = h.WrittenDate();
    times.dateFormat.assign(dateFormat);
    times.dateText = DateToText(dateFormat, times.date);
    times.dateValid = true;
    ++times.dateMade;
  }
  const int32_t minute = h.WrittenTime() / 60;
  if (times.minute != minute) {
    times.minute = minute;
    times.timeText = TimeToText("hh:mmte", uint32_t(h.WrittenTime()));
    ++times.timeMade;
  }
}

// The block with its fixed parts in place, every field blank and every line ended by CR LF,
// for a date and a time of the lengths given, and where each field starts in it.
void MakeTemplate(ReportTemplate& t, size_t dateLength, size_t timeLength) {
  t.text.clear();
  t.at.assign(kPartCount, 0);
  for (size_t i = 0; i < kPartCount; ++i) {
    const Part& part = kLayout[i];
    t.at[i] = uint16_t(t.text.size());
    size_t blanks = part.width;
    if (part.shown == Shown::kFixed) {
      t.text.append(part.text);
      continue;
    }
    if (part.shown == Shown::kAsIs) {
      blanks = part.source == Source::kDate ? dateLength : part.source == Source::kTime ? timeLength : 1;
    }
    t.text.append(blanks, ' ');
  }
  t.text.append("\r\n");
  t.dateLength = dateLength;
  t.timeLength = timeLength;
  t.made = true;
  t.filled = false;
}

constexpr uint32_t Bit(Source source) { return uint32_t(1) << unsigned(source); }
constexpr uint32_t kAllSources = (uint32_t(1) << kSourceCount) - 1;

// The header bytes each source's fields are made of (size 0: not the header's; a text is its
// length byte and the characters it holds, at most `size`). Private is made of both flag
// words: it changes with either (ChangedSources).
struct HeaderBytes {
  uint16_t at = 0;
  uint8_t size = 0;
  bool text = false;
};
constexpr std::array<HeaderBytes, kSourceCount> kHeaderBytes = [] {
  namespace field = wildcat::header_field;
  std::array<HeaderBytes, kSourceCount> b{};
  auto set = [&](Source s, size_t at, size_t size, bool text = false) { b[size_t(s)] = {uint16_t(at), uint8_t(size), text}; };
  set(Source::kNumber, field::kMessageNumber, 2);
  set(Source::kFlag, field::kMessageFlags, 2);
  set(Source::kNet, field::kNetMailFlags, 2);
  set(Source::kFromName, field::kFromName, field::kFromNameCapacity, true);
  set(Source::kFromAddress, field::kFromAddress, 8);
  set(Source::kToName, field::kToName, field::kToNameCapacity, true);
  set(Source::kToAddress, field::kToAddress, 8);
  set(Source::kSubject, field::kSubject, field::kSubjectCapacity, true);
  set(Source::kAttachName, field::kAttachName, field::kAttachNameCapacity, true);
  set(Source::kAttachSourceName, field::kAttachSourceName, field::kAttachSourceNameCapacity, true);
  return b;
}();

// How many of a source's header bytes make its fields in this header.
size_t UsedBytes(const HeaderBytes& b, const uint8_t* header) {
  return b.text ? 1 + std::min<size_t>(header[b.at], b.size) : b.size;
}

// The sources whose fields differ between the message the template shows and this one: the
// header bytes each is made of, the conference number and the date and time texts.
uint32_t ChangedSources(const ReportTemplate& t, const MessageHeader& h, uint16_t conferenceNumber,
                        const ReportTimes& times) {
  if (!t.filled) return kAllSources;
  const uint8_t* now = h.data();
  const uint8_t* shown = t.shown.data();
  uint32_t changed = 0;
  // Each source named at its own call, so that its offset and size are constants there.
  auto mark = [&](Source source) {
    const HeaderBytes& b = kHeaderBytes[size_t(source)];
    // A text's length byte first: most texts that differ differ in length.
    const bool differs = b.text ? now[b.at] != shown[b.at] || std::memcmp(now + b.at + 1, shown + b.at + 1,
                                                                          std::min<size_t>(now[b.at], b.size)) != 0
                                : std::memcmp(now + b.at, shown + b.at, b.size) != 0;
    if (differs) changed |= Bit(source);
  };
  mark(Source::kNumber);
  mark(Source::kFlag);
  mark(Source::kNet);
  mark(Source::kFromName);
  mark(Source::kFromAddress);
  mark(Source::kToName);
  mark(Source::kToAddress);
  mark(Source::kSubject);
  mark(Source::kAttachName);
  mark(Source::kAttachSourceName);
  if (changed & (Bit(Source::kFlag) | Bit(Source::kNet))) changed |= Bit(Source::kPrivate);
  if (times.dateMade != t.shownDate) changed |= Bit(Source::kDate);
  if (times.timeMade != t.shownTime) changed |= Bit(Source::kTime);
  if (conferenceNumber != t.shownConference) changed |= Bit(Source::kConference);
  return changed;
}

// Writes the fields of this header that differ from those shown into the template; false
// when a number is wider than its field (its line is then longer than the template's).
bool FillTemplate(ReportTimes& times, const MessageHeader& h, std::string_view dateFormat, uint16_t conferenceNumber) {
  UpdateTimes(times, h, dateFormat);
  ReportTemplate& t = times.layout;
  if (!t.made || t.dateLength != times.dateText.size() || t.timeLength != times.timeText.size()) {
    MakeTemplate(t, times.dateText.size(), times.timeText.size());
  }
  const uint32_t changed = ChangedSources(t, h, conferenceNumber, times);
  char digits[12];
  std::string address;  // an address text is made only when its bytes changed
  // Only the fields of the sources that changed are visited.
  for (uint32_t left = changed & kAllSources; left != 0; left &= left - 1) {
    const size_t source = size_t(std::countr_zero(left));
    for (size_t k = kSourceFields.first[source]; k != kSourceFields.first[source + 1]; ++k) {
      const size_t i = kSourceFields.fields[k];
      const Part& part = kLayout[i];
      const std::string_view text = FieldText(part, h, conferenceNumber, times, digits, address);
      char* out = t.text.data() + t.at[i];
      size_t n = text.size();
      if (part.shown == Shown::kPadded && n > part.width) {
        t.filled = false;  // the fields written so far show this header, the others not
        return false;
      }
      if (part.shown == Shown::kFitted) n = std::min(n, size_t(part.width));
      std::memcpy(out, text.data(), n);
      if (part.shown != Shown::kAsIs) std::memset(out + n, ' ', part.width - n);
    }
    const HeaderBytes& b = kHeaderBytes[source];
    std::memcpy(t.shown.data() + b.at, h.data() + b.at, UsedBytes(b, h.data()));
  }
  t.shownConference = conferenceNumber;
  t.shownDate = times.dateMade;
  t.shownTime = times.timeMade;
  t.filled = true;
  return true;
}

// The header's block, each line ended by CR LF: the template filled in, or the block built
// part by part when a number is too wide for its field.
std::string_view ReportLines(const MessageHeader& h, std::string_view dateFormat, uint16_t conferenceNumber,
                             ReportTimes& times) {
  if (FillTemplate(times, h, dateFormat, conferenceNumber)) return times.layout.text;
  times.block.clear();
  AppendMessageReport(times.block, h, dateFormat, conferenceNumber, times);
  times.block.append("\r\n");
  return times.block;
}

}  // namespace

std::string PaddedTo(std::string_view text, size_t width) {
  std::string s;
  AppendPadded(s, text, width);
  return s;
}

std::string FittedTo(std::string_view text, size_t width) {
  std::string s;
  AppendFitted(s, text, width);
  return s;
}

void AppendMessageReport(std::string& out, const MessageHeader& h, std::string_view dateFormat,
                         uint16_t conferenceNumber, ReportTimes& times) {
  UpdateTimes(times, h, dateFormat);
  char digits[12];
  std::string address;
  for (size_t i = 0; i < kPartCount; ++i) {
    const Part& part = kLayout[i];
    if (part.shown == Shown::kFixed) {
      out.append(part.text);
      continue;
    }
    const std::string_view text = FieldText(part, h, conferenceNumber, times, digits, address);
    if (part.shown == Shown::kPadded) {
      AppendPadded(out, text, part.width);
    } else if (part.shown == Shown::kFitted) {
      AppendFitted(out, text, part.width);
    } else {
      out.append(text);
    }
  }
}

std::vector<std::string> MessageReportLines(const MessageHeader& h, std::string_view dateFormat,
                                            uint16_t conferenceNumber) {
  std::string block;
  ReportTimes times;
  AppendMessageReport(block, h, dateFormat, conferenceNumber, times);
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    const size_t end = block.find("\r\n", at);
    lines.push_back(block.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

void FillMessageReport(std::string& block, const MessageHeader& h, std::string_view dateFormat,
                       uint16_t conferenceNumber, ReportTimes& times) {
  const std::string_view lines = ReportLines(h, dateFormat, conferenceNumber, times);
  block.assign(lines.substr(0, lines.size() - 2));  // without the last line's end
}

void WriteMessageReport(system::RunContext& ctx, system::RunLogFile& log, const MessageHeader& header, ReportTimes& times) {
  log.AppendLines(ReportLines(header, ctx.makeWild.DateFormatView(), ctx.conference.ConferenceNumber(), times));
}

}  // namespace bx::compose
