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
// appended to the run log in one write, through the log the run holds open while it delivers.
#include <string>
#include <vector>

#include "compose/delivery.h"
#include "compose/pictures.h"
#include "system/errorlog.h"

namespace bx {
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

std::vector<std::string> MessageReportLines(const MessageHeader& h, std::string_view dateFormat,
                                            uint16_t conferenceNumber) {
  const uint16_t flags = h.MessageFlags();
  const uint16_t net = h.NetMailFlags();
  std::vector<std::string> lines(6);
  // Each line is built in place, one piece after the other.
  std::string* line = nullptr;
  auto start = [&](size_t i, std::string_view text) {
    line = &lines[i];
    line->reserve(80);
    line->assign(text);
  };
  auto text = [&](std::string_view t) { line->append(t); };
  auto fit = [&](std::string_view t, size_t width) { AppendFitted(*line, t, width); };
  auto pad = [&](std::string_view t, size_t width) { AppendPadded(*line, t, width); };
  auto yes = [&](bool set) { line->push_back(YesNo(set)); };
  auto netBit = [&](uint16_t bit) { yes((net & bit) != 0); };

  lines[0].assign(79, '-');
  start(1, "Written: ");
  text(DateToText(dateFormat, h.WrittenDate()));
  text(" ");
  text(TimeToText("hh:mmte", uint32_t(h.WrittenTime())));
  text("  Number: ");
  pad(std::to_string(h.MessageNumber()), 5);
  text("  Conf:");
  pad(std::to_string(conferenceNumber), 4);
  text("Private: ");
  yes((flags & wildcat::kFlagPrivate) || (net & wildcat::kNetPrivate));
  text("  File Attach: ");
  netBit(wildcat::kNetFileAttach);

  start(2, "From   : ");
  fit(h.FromName(), 25);
  fit(FormatNetAddress(h.FromAddress()), 17);
  text("Receipt: ");
  yes(flags & wildcat::kFlagReceipt);
  text("  FileReq    : ");
  netBit(wildcat::kNetFileRequest);

  start(3, "To     : ");
  fit(h.ToName(), 25);
  fit(FormatNetAddress(h.ToAddress()), 17);
  text("Rcvable: ");
  yes(flags & wildcat::kFlagReceivable);
  text("  Immediate  : ");
  netBit(wildcat::kNetImmediate);

  start(4, "Subject: ");
  fit(h.Subject(), 43);
  text(" Crash: ");
  netBit(wildcat::kNetCrash);
  text("  Direct     : ");
  netBit(wildcat::kNetDirect);

  start(5, "Attach : ");
  fit(h.AttachName(), 13);
  text(" On disk: ");
  fit(h.AttachSourceName(), 21);
  text(" Hold: ");
  netBit(wildcat::kNetHold);
  text("  Kill/Sent  : ");
  netBit(wildcat::kNetKillSent);
  return lines;
}

void WriteMessageReport(RunContext& ctx, RunLogFile& log, const MessageHeader& header) {
  log.Append(MessageReportLines(header, ctx.makeWild.DateFormat(), ctx.conference.ConferenceNumber()));
}

}  // namespace bx
