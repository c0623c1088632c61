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
// built in one buffer kept for the run and appended to the run log in one write, through the
// log the run holds open while it delivers. Its fixed parts are laid out once, with blanks
// where the fields go, and with the date, the time and the flags filled in for as long as
// messages show the same; each message only writes its other fields into a copy of that.
#include <algorithm>
#include <array>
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

char YesNo(bool set) { return set ? 'Y' : 'N'; }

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

// The fields the template holds filled in: the date, the time and the Y/N flags, which most
// messages of a run show alike. The others are written for every message.
constexpr bool Stamped(Source source) {
  return source == Source::kDate || source == Source::kTime || source == Source::kPrivate ||
         source == Source::kFlag || source == Source::kNet;
}
// Where the fields of one kind (stamped or not) stand in the layout, so that filling them
// passes over the fixed parts and the fields of the other kind.
template <bool stamped>
constexpr auto FieldsOfKind() {
  constexpr size_t count = [] {
    size_t n = 0;
    for (const Part& part : kLayout) n += part.shown != Shown::kFixed && Stamped(part.source) == stamped;
    return n;
  }();
  std::array<uint8_t, count> fields{};
  size_t n = 0;
  for (size_t i = 0; i < kPartCount; ++i) {
    if (kLayout[i].shown != Shown::kFixed && Stamped(kLayout[i].source) == stamped) fields[n++] = uint8_t(i);
  }
  return fields;
}
constexpr auto kStampedFields = FieldsOfKind<true>();
constexpr auto kMessageFields = FieldsOfKind<false>();
// Every field, in layout order.
constexpr auto kFields = [] {
  std::array<uint8_t, kStampedFields.size() + kMessageFields.size()> fields{};
  size_t n = 0;
  for (size_t i = 0; i < kPartCount; ++i) {
    if (kLayout[i].shown != Shown::kFixed) fields[n++] = uint8_t(i);
  }
  return fields;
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

// Calls put(part index, text) for each of the fields given (part indexes) of the header's block.
template <size_t N, class Put>
void EachField(const std::array<uint8_t, N>& fields, const MessageHeader& h, uint16_t conferenceNumber,
               const ReportTimes& times, Put&& put) {
  const uint16_t flags = h.MessageFlags();
  const uint16_t net = h.NetMailFlags();
  char digits[12];
  for (const size_t i : fields) {
    const Part& part = kLayout[i];
    auto yes = [&](bool set) {
      const char c = YesNo(set);
      put(i, std::string_view(&c, 1));
    };
    switch (part.source) {
      case Source::kNone: break;
      case Source::kDate: put(i, times.dateText); break;
      case Source::kTime: put(i, times.timeText); break;
      case Source::kNumber: put(i, Digits(h.MessageNumber(), digits)); break;
      case Source::kConference: put(i, Digits(conferenceNumber, digits)); break;
      case Source::kPrivate: yes((flags & wildcat::kFlagPrivate) || (net & wildcat::kNetPrivate)); break;
      case Source::kFlag: yes((flags & part.bit) != 0); break;
      case Source::kNet: yes((net & part.bit) != 0); break;
      case Source::kFromName: put(i, h.FromNameView()); break;
      case Source::kFromAddress: put(i, wildcat::FormatNetAddress(h.FromAddress())); break;
      case Source::kToName: put(i, h.ToNameView()); break;
      case Source::kToAddress: put(i, wildcat::FormatNetAddress(h.ToAddress())); break;
      case Source::kSubject: put(i, h.SubjectView()); break;
      case Source::kAttachName: put(i, h.AttachNameView()); break;
      case Source::kAttachSourceName: put(i, h.AttachSourceNameView()); break;
    }
  }
}

// The texts of the date and the minute of writing, made once per date and once per minute
// (the same for most messages of a run).
void UpdateTimes(ReportTimes& times, const MessageHeader& h, std::string_view dateFormat) {
  if (!times.dateValid || times.date != h.WrittenDate() || times.dateFormat != dateFormat) {
    times.date = h.WrittenDate();
    times.dateFormat.assign(dateFormat);
    times.dateText = DateToText(dateFormat, times.date);
    times.dateValid = true;
  }
  const int32_t minute = h.WrittenTime() / 60;
  if (times.minute != minute) {
    times.minute = minute;
    times.timeText = TimeToText("hh:mmte", uint32_t(h.WrittenTime()));
  }
}

// The block with its fixed parts in place and every field blank, for a date and a time
// of the lengths given, and where each field starts in it.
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
  t.dateLength = dateLength;
  t.timeLength = timeLength;
  t.made = true;
  t.stamped = false;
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
  size_t next = 0;  // the fixed parts before each field are appended when the field comes
  auto fixedUpTo = [&](size_t end) {
    for (; next < end; ++next) {
      if (kLayout[next].shown == Shown::kFixed) out.append(kLayout[next].text);
    }
  };
  EachField(kFields, h, conferenceNumber, times, [&](size_t i, std::string_view text) {
    fixedUpTo(i);
    const Part& part = kLayout[i];
    if (part.shown == Shown::kPadded) {
      AppendPadded(out, text, part.width);
    } else if (part.shown == Shown::kFitted) {
      AppendFitted(out, text, part.width);
    } else {
      out.append(text);
    }
    next = i + 1;
  });
  fixedUpTo(kPartCount);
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

namespace {

// Writes the fields given into a block laid out as the template is; false when a number is
// wider than its field (its line is then longer than the template's, and the block is built
// part by part instead).
template <size_t N>
bool WriteFields(char* out, const ReportTemplate& t, const std::array<uint8_t, N>& fields, const MessageHeader& h,
                 uint16_t conferenceNumber, const ReportTimes& times) {
  bool wide = false;
  EachField(fields, h, conferenceNumber, times, [&](size_t i, std::string_view text) {
    const Part& part = kLayout[i];
    size_t n = text.size();
    if (part.shown == Shown::kFitted) n = std::min(n, size_t(part.width));
    if (part.shown == Shown::kPadded && n > part.width) {
      wide = true;
      return;
    }
    if (n == 1) {
      out[t.at[i]] = text[0];
    } else {
      text.copy(out + t.at[i], n);  // n <= text.size()
    }
  });
  return !wide;
}

}  // namespace

void FillMessageReport(std::string& block, const MessageHeader& h, std::string_view dateFormat,
                       uint16_t conferenceNumber, ReportTimes& times) {
  UpdateTimes(times, h, dateFormat);
  ReportTemplate& t = times.layout;
  if (!t.made || t.dateLength != times.dateText.size() || t.timeLength != times.timeText.size()) {
    MakeTemplate(t, times.dateText.size(), times.timeText.size());
  }
  const uint16_t flags = h.MessageFlags(), net = h.NetMailFlags();
  if (!t.stamped || t.stampedFlags != flags || t.stampedNetFlags != net || t.stampedDate != times.dateText ||
      t.stampedTime != times.timeText) {
    // The stamped fields are all of one character or of the lengths the template was made
    // for: they are written over the ones of the messages before, never wide.
    WriteFields(t.text.data(), t, kStampedFields, h, conferenceNumber, times);
    t.stampedFlags = flags;
    t.stampedNetFlags = net;
    t.stampedDate = times.dateText;
    t.stampedTime = times.timeText;
    t.stamped = true;
  }
  block.assign(t.text);
  if (!WriteFields(block.data(), t, kMessageFields, h, conferenceNumber, times)) {
    // A number wider than its field pushes the rest of its line along: such a block is
    // built part by part.
    block.clear();
    AppendMessageReport(block, h, dateFormat, conferenceNumber, times);
  }
}

void WriteMessageReport(system::RunContext& ctx, system::RunLogFile& log, const MessageHeader& header, ReportTimes& times) {
  std::string& block = times.block;
  FillMessageReport(block, header, ctx.makeWild.DateFormat(), ctx.conference.ConferenceNumber(), times);
  log.AppendBlock(block);
}

}  // namespace bx::compose
