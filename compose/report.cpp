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
// log the run holds open while it delivers.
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
  const uint16_t flags = h.MessageFlags();
  const uint16_t net = h.NetMailFlags();
  auto text = [&](std::string_view t) { out.append(t); };
  auto fit = [&](std::string_view t, size_t width) { AppendFitted(out, t, width); };
  auto pad = [&](std::string_view t, size_t width) { AppendPadded(out, t, width); };
  auto yes = [&](bool set) { out.push_back(YesNo(set)); };
  auto netBit = [&](uint16_t bit) { yes((net & bit) != 0); };
  auto number = [&](uint32_t n, size_t width) {
    char digits[12];
    size_t k = sizeof digits;
    do {
      digits[--k] = char('0' + n % 10);
      n /= 10;
    } while (n != 0);
    pad(std::string_view(digits + k, sizeof digits - k), width);
  };
  // The date and the minute of writing are the same for most messages of a run: their texts
  // are made once per date and once per minute.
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

  out.append(79, '-');
  text("\r\nWritten: ");
  text(times.dateText);
  text(" ");
  text(times.timeText);
  text("  Number: ");
  number(h.MessageNumber(), 5);
  text("  Conf:");
  number(conferenceNumber, 4);
  text("Private: ");
  yes((flags & wildcat::kFlagPrivate) || (net & wildcat::kNetPrivate));
  text("  File Attach: ");
  netBit(wildcat::kNetFileAttach);

  text("\r\nFrom   : ");
  fit(h.FromName(), 25);
  fit(wildcat::FormatNetAddress(h.FromAddress()), 17);
  text("Receipt: ");
  yes(flags & wildcat::kFlagReceipt);
  text("  FileReq    : ");
  netBit(wildcat::kNetFileRequest);

  text("\r\nTo     : ");
  fit(h.ToName(), 25);
  fit(wildcat::FormatNetAddress(h.ToAddress()), 17);
  text("Rcvable: ");
  yes(flags & wildcat::kFlagReceivable);
  text("  Immediate  : ");
  netBit(wildcat::kNetImmediate);

  text("\r\nSubject: ");
  fit(h.Subject(), 43);
  text(" Crash: ");
  netBit(wildcat::kNetCrash);
  text("  Direct     : ");
  netBit(wildcat::kNetDirect);

  text("\r\nAttach : ");
  fit(h.AttachName(), 13);
  text(" On disk: ");
  fit(h.AttachSourceName(), 21);
  text(" Hold: ");
  netBit(wildcat::kNetHold);
  text("  Kill/Sent  : ");
  netBit(wildcat::kNetKillSent);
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

void WriteMessageReport(system::RunContext& ctx, system::RunLogFile& log, const MessageHeader& header, ReportTimes& times) {
  std::string& block = times.block;
  block.clear();
  AppendMessageReport(block, header, ctx.makeWild.DateFormat(), ctx.conference.ConferenceNumber(), times);
  log.AppendBlock(block);
}

}  // namespace bx::compose
