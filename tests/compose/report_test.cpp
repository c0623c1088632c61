// The report block written into its template is the block appended part by part, message
// after message with one ReportTimes: fields short, long and empty, numbers too wide for their
// fields, every flag, dates and times whose texts change length between messages, and dates,
// times and flags that change alone.
#include <gtest/gtest.h>

#include <string>

#include "compose/delivery.h"
#include "compose/pictures.h"
#include "wildcat/msgheader.h"

namespace bx {
namespace {

using wildcat::MessageHeader;

struct Message {
  const char* what;
  std::string dateFormat;
  uint16_t conference;
  void (*set)(MessageHeader&);
};

TEST(MessageReportTemplate, TheSameBlockAsAppendedPartByPart) {
  const Message messages[] = {
      {"plain", "mm/dd/yy", 1, [](MessageHeader& h) {
         h.SetMessageNumber(1);
         h.SetFromName("PAT SYSOP");
         h.SetToName("ALL");
         h.SetSubject("Welcome");
         h.SetMessageFlags(wildcat::kFlagReceivable);
       }},
      {"long texts fitted, every bit set", "mm/dd/yy", 9999, [](MessageHeader& h) {
         h.SetMessageNumber(65535);
         h.SetFromName(std::string(35, 'F'));
         h.SetToName(std::string(35, 'T'));
         h.SetFromAddress({32767, 32767, 32767, 32767});
         h.SetToAddress({1, 100, 200, 3});
         h.SetSubject(std::string(70, 'S'));
         h.SetAttachName("AB12CD34.ZIP");
         h.SetAttachSourceName("REPORT.TXT");
         h.SetMessageFlags(0xFFFF);
         h.SetNetMailFlags(0xFFFF);
       }},
      {"empty texts, no bits", "mm/dd/yy", 0, [](MessageHeader& h) {
         h.SetMessageNumber(0);
         h.SetFromName("");
         h.SetToName("");
         h.SetFromAddress({});
         h.SetToAddress({});
         h.SetSubject("");
         h.SetAttachName("");
         h.SetAttachSourceName("");
         h.SetMessageFlags(0);
         h.SetNetMailFlags(wildcat::kNetPrivate);
       }},
      {"a conference number wider than its field", "mm/dd/yy", 12345, [](MessageHeader& h) {
         h.SetMessageNumber(77);
       }},
      {"back to a narrow one", "mm/dd/yy", 5, [](MessageHeader&) {}},
      {"a longer date picture", "dddd mmmm dd, yyyy", 5, [](MessageHeader& h) {
         h.SetWrittenDate(compose::DayNumber(2026, 12, 26));
       }},
      {"a shorter one", "yymmdd", 5, [](MessageHeader& h) { h.SetWrittenTime(9 * 3600 + 59 * 60 + 59); }},
      {"the next minute", "yymmdd", 5, [](MessageHeader& h) { h.SetWrittenTime(10 * 3600); }},
      {"a missing date", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetWrittenDate(compose::kMissingDate); }},
      // The date, the time and the flags are kept filled in between messages: each change of
      // one of them alone, the lengths staying, shows in the next block.
      {"a date again", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetWrittenDate(34398); }},
      {"only the number changes", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetMessageNumber(78); }},
      {"the next day", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetWrittenDate(34399); }},
      {"one NetMail bit", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetNetMailFlags(wildcat::kNetCrash); }},
      {"one message bit", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetMessageFlags(wildcat::kFlagReceipt); }},
      {"a minute later", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetWrittenTime(10 * 3600 + 60); }},
      // Each text or address changing alone, its length staying, shows in the next block too.
      {"a name", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetToName("ALL"); }},
      {"another name of the same length", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetToName("BOB"); }},
      {"the sender's", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetFromName("PAT"); }},
      {"the subject's last letter", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetSubject("Welcomf"); }},
      {"an address", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetToAddress({1, 2, 3, 4}); }},
      {"its point alone", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetToAddress({1, 2, 3, 5}); }},
      {"the sender's address", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetFromAddress({9, 2, 3, 5}); }},
      {"the copy's name", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetAttachName("AB12CD35.ZIP"); }},
      {"the source's name", "mm/dd/yy", 5, [](MessageHeader& h) { h.SetAttachSourceName("REPORT.TXU"); }},
      {"the conference alone", "mm/dd/yy", 6, [](MessageHeader&) {}},
  };
  MessageHeader h;
  h.SetWrittenDate(34398);
  h.SetWrittenTime(21 * 3600 + 5 * 60);
  compose::ReportTimes filled, appended;
  for (const Message& m : messages) {
    m.set(h);
    std::string want;
    compose::AppendMessageReport(want, h, m.dateFormat, m.conference, appended);
    compose::FillMessageReport(filled.block, h, m.dateFormat, m.conference, filled);
    EXPECT_EQ(filled.block, want) << m.what;
    // A fresh ReportTimes gives the same block too.
    compose::ReportTimes fresh;
    compose::FillMessageReport(fresh.block, h, m.dateFormat, m.conference, fresh);
    EXPECT_EQ(fresh.block, want) << m.what << " (fresh)";
  }
}

}  // namespace
}  // namespace bx
