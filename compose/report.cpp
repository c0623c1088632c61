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

}  // namespace

std::string PaddedTo(std::string_view text, size_t width) {
  std::string s(text);
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

std::string FittedTo(std::string_view text, size_t width) {
  std::string s(text.substr(0, std::min(text.size(), width)));
  s.resize(width, ' ');
  return s;
}

std::vector<std::string> MessageReportLines(const MessageHeader& h, std::string_view dateFormat,
                                            uint16_t conferenceNumber) {
  const uint16_t flags = h.MessageFlags();
  const uint16_t net = h.NetMailFlags();
  auto netBit = [net](uint16_t bit) { return YesNo((net & bit) != 0); };
  std::vector<std::string> lines;
  lines.push_back(std::string(79, '-'));
  lines.push_back("Written: " + DateToText(dateFormat, h.WrittenDate()) + " " +
                  TimeToText("hh:mmte", uint32_t(h.WrittenTime())) + "  Number: " +
                  PaddedTo(std::to_string(h.MessageNumber()), 5) + "  Conf:" +
                  PaddedTo(std::to_string(conferenceNumber), 4) + "Private: " +
                  YesNo((flags & wildcat::kFlagPrivate) || (net & wildcat::kNetPrivate)) + "  File Attach: " +
                  netBit(wildcat::kNetFileAttach));
  lines.push_back("From   : " + FittedTo(h.FromName(), 25) + FittedTo(FormatNetAddress(h.FromAddress()), 17) +
                  "Receipt: " + YesNo(flags & wildcat::kFlagReceipt) + "  FileReq    : " +
                  netBit(wildcat::kNetFileRequest));
  lines.push_back("To     : " + FittedTo(h.ToName(), 25) + FittedTo(FormatNetAddress(h.ToAddress()), 17) +
                  "Rcvable: " + YesNo(flags & wildcat::kFlagReceivable) + "  Immediate  : " +
                  netBit(wildcat::kNetImmediate));
  lines.push_back("Subject: " + FittedTo(h.Subject(), 43) + " Crash: " + netBit(wildcat::kNetCrash) +
                  "  Direct     : " + netBit(wildcat::kNetDirect));
  lines.push_back("Attach : " + FittedTo(h.AttachName(), 13) + " On disk: " + FittedTo(h.AttachSourceName(), 21) +
                  " Hold: " + netBit(wildcat::kNetHold) + "  Kill/Sent  : " + netBit(wildcat::kNetKillSent));
  return lines;
}

void WriteMessageReport(RunContext& ctx, RunLogFile& log, const MessageHeader& header) {
  log.Append(MessageReportLines(header, ctx.makeWild.DateFormat(), ctx.conference.ConferenceNumber()));
}

}  // namespace bx
