// The header of each message: request fields, the conference's private-mail rules, NetMail
// fields, the attachment copy; and the six report lines of a stored header.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compose/delivery_fixture.h"
#include "compose/pictures.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;
using wildcat::MessageHeader;

struct Fixture : DeliveryFixture {
  compose::Recipient& to = addressee;  // the message's recipient, also the start-up addressee

  Fixture() {
    sender = {1, "SYS"};
    ctx.logBaseName = "BULLETIX";
    host.SetNow(LocalTime{1994, 3, 7, 21, 5, 9, 0, 1});
    request.fromName = "PAT SYSOP";
    request.toName = "ALL";  // the header names the recipient, never the request's addressee
    request.subject = "Hello";
    to.name = "MARY SMITH";
    to.user.SetUserId(42);
    to.user.SetTag("MS");
    to.level = &level;
  }
  // Runs ComposeHeader; the exit code of a run it ended, else -1.
  int Compose() { return Step([&] { compose::ComposeHeader(d, to); }); }
};

TEST(ComposeHeader, FieldsFromTheRequestTheRecipientAndTheClock) {
  Fixture f;
  f.request.subject = std::string(72, 's');
  f.request.fromAddress = {1, 2, 3, 4};
  f.to.address = {5, 6, 7, 8};
  f.request.netMailFlags = wildcat::kNetCrash;
  f.d.header.SetMessageNumber(77);  // left over from the previous message: cleared
  ASSERT_EQ(f.Compose(), -1);
  const MessageHeader& h = f.d.header;
  EXPECT_EQ(h.FromName(), "PAT SYSOP");
  EXPECT_EQ(h.FromUserId(), 1);
  EXPECT_EQ(h.FromTag(), "SYS");
  EXPECT_EQ(h.ToName(), "MARY SMITH");
  EXPECT_EQ(h.ToUserId(), 42);
  EXPECT_EQ(h.ToTag(), "MS");
  EXPECT_EQ(h.Subject(), std::string(70, 's'));
  EXPECT_EQ(h.WrittenDate(), 34398);
  EXPECT_EQ(h.WrittenTime(), 21 * 3600 + 5 * 60 + 9);
  EXPECT_EQ(h.MessageNumber(), 0);
  EXPECT_EQ(h.HeaderMagic(), 0);
  // Outside the NetMail conference no address or NetMail flag is stored.
  EXPECT_TRUE(h.FromAddress().IsZero());
  EXPECT_TRUE(h.ToAddress().IsZero());
  EXPECT_EQ(h.NetMailFlags(), 0);
  EXPECT_EQ(h.AttachName(), "");
  EXPECT_EQ(f.host.console.text, "");
}

TEST(ComposeHeader, EachMessageFromTheRequestAnewNothingLeftOfTheOneBefore) {
  // A NetMail conference, a recipient with a long name and a tag, then one with neither on
  // the next day: the second header is byte for byte the one a first message to it gets.
  Fixture f;
  f.ctx.conference.SetMailType(3);
  f.request.fromAddress = {1, 2, 3, 4};
  f.to.name = "BARTHOLOMEW JONES";
  f.to.address = {5, 6, 7, 8};
  ASSERT_EQ(f.Compose(), -1);
  f.d.header.SetMessageNumber(12);  // what the add of the message sets
  f.d.header.SetTextLength(300);
  compose::Recipient second;
  second.name = "AL";
  second.level = &f.level;
  f.host.SetNow(LocalTime{1994, 3, 8, 0, 0, 1, 0, 2});
  ASSERT_EQ(f.Step([&] { compose::ComposeHeader(f.d, second); }), -1);

  Fixture g;
  g.ctx.conference.SetMailType(3);
  g.request.fromAddress = {1, 2, 3, 4};
  g.host.SetNow(LocalTime{1994, 3, 8, 0, 0, 1, 0, 2});
  ASSERT_EQ(g.Step([&] { compose::ComposeHeader(g.d, second); }), -1);
  EXPECT_EQ(f.d.header, g.d.header);
  EXPECT_EQ(f.d.header.WrittenDate(), 34399);
  EXPECT_EQ(f.d.header.ToName(), "AL");
  EXPECT_EQ(f.d.header.FromAddress(), (wildcat::NetAddress{1, 2, 3, 4}));
}

TEST(ComposeHeader, PrivateMailRulesOfEveryMailType) {
  constexpr uint16_t R = wildcat::kFlagReceivable, P = wildcat::kFlagPrivate;
  struct Case {
    uint8_t mailType;
    uint16_t flags;
    uint16_t netFlags;
    bool ignoreRules;  // /O
    uint16_t wantFlags;
    uint16_t wantNet;
  };
  const Case cases[] = {
      {0, R, 0, false, R, 0},
      {0, R | P, wildcat::kNetPrivate, false, R | P, 0},  // NetMail flags only in the NetMail conference
      {1, R | P, 0, false, R, 0},
      {1, R | P, 0, true, R | P, 0},
      {5, R | P, 0, false, R, 0},
      {5, R, 0, true, R, 0},
      {2, R, 0, false, R | P, 0},
      {2, R, 0, true, R, 0},
      {4, R, 0, false, R | P, 0},
      {4, R | P, 0, true, R | P, 0},
      {3, R, 0, false, R | P, wildcat::kNetPrivate},
      {3, R, 0, true, R, 0},
      {3, R, wildcat::kNetPrivate | wildcat::kNetCrash, true, R | P, wildcat::kNetPrivate | wildcat::kNetCrash},  // /G:P without /P
      {3, R | P, 0, true, R | P, wildcat::kNetPrivate},                              // /P without /G
      {3, R | wildcat::kFlagReceipt, wildcat::kNetHold, false, R | P | wildcat::kFlagReceipt, wildcat::kNetPrivate | wildcat::kNetHold},
      {7, R | P, 0, false, R | P, 0},
      {7, R, 0, false, R, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.ctx.conference.SetMailType(c.mailType);
    f.request.messageFlags = c.flags;
    f.request.netMailFlags = c.netFlags;
    f.request.ignoreConferenceRules = c.ignoreRules;
    f.to.address = {1, 100, 200, 0};
    ASSERT_EQ(f.Compose(), -1);
    std::string what = "type " + std::to_string(c.mailType) + (c.ignoreRules ? " /O" : "") + " flags " +
                       std::to_string(c.flags) + " net " + std::to_string(c.netFlags);
    EXPECT_EQ(f.d.header.MessageFlags(), c.wantFlags) << what;
    EXPECT_EQ(f.d.header.NetMailFlags(), c.wantNet) << what;
    const wildcat::NetAddress wantAddress = c.mailType == 3 ? wildcat::NetAddress{1, 100, 200, 0} : wildcat::NetAddress{};
    EXPECT_EQ(f.d.header.ToAddress(), wantAddress) << what;
  }
}

TEST(ComposeHeader, EveryMessageGetsItsOwnCopyOfTheAttachment) {
  Fixture f;
  fs::create_directories(f.dir / "attach");
  f.ctx.conference.SetAttachDir(f.dir / "attach");  // no separator at its end
  WriteFile(f.dir / "report.txt", "the report");
  f.request.attachFile = f.dir / "report.txt";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(f.Compose(), -1);
    const MessageHeader& h = f.d.header;
    EXPECT_EQ(h.AttachSourceName(), "REPORT.TXT");
    std::string name = h.AttachName();
    ASSERT_EQ(name.size(), 8u);
    EXPECT_EQ(name.find('.'), std::string::npos);
    EXPECT_EQ(ReadFile(f.dir / "attach/" + name), "the report");
    EXPECT_EQ(f.d.attachPath, f.dir / "attach/" + name);
    names.push_back(name);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "attach"), {}), 3);
  EXPECT_EQ(testing::Lines(f.host.console.text)[0], "Attaching " + names[0] + " to message...");
  EXPECT_EQ(testing::Lines(f.host.console.text)[1], "File attach successful!");

  // A long source name keeps its first 12 characters in the header.
  WriteFile(f.dir / "averyverylongname.text", "x");
  f.request.attachFile = f.dir / "averyverylongname.text";
  ASSERT_EQ(f.Compose(), -1);
  EXPECT_EQ(f.d.header.AttachSourceName(), "AVERYVERYLON");
}

TEST(ComposeHeader, AttachmentDirectoryThatCannotTakeTheCopy) {
  Fixture f;
  f.ctx.conference.SetAttachDir(f.dir / "missing/");
  WriteFile(f.dir / "report.txt", "x");
  f.request.attachFile = f.dir / "report.txt";
  EXPECT_EQ(f.Compose(), 1);
  std::vector<std::string> lines = testing::Lines(f.host.console.text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Attaching  to message...");
  EXPECT_EQ(lines.back(), "ERROR! Unable to open destination file");
  EXPECT_FALSE(fs::exists(f.dir / "missing"));  // no file takes the directory's name

  Fixture g;
  std::string longDir = "C:\\" + std::string(68, 'D') + "\\";  // 72 characters + 8 > 79
  EXPECT_THROW(compose::MakeUniqueFile(g.ctx, longDir), system::RunEnd);
  EXPECT_NE(g.host.console.text.find("ERROR! Attachment directory name is too long: "), std::string::npos);
  // 71 characters leave room for the 8 of the name (the drive is not mapped: no file).
  EXPECT_EQ(compose::MakeUniqueFile(g.ctx, "C:\\" + std::string(67, 'D') + "\\"), "");
}

TEST(MessageReport, LinesOfAStoredHeader) {
  MessageHeader h;
  h.SetWrittenDate(34398);
  h.SetWrittenTime(21 * 3600 + 5 * 60);
  h.SetMessageNumber(1234);
  h.SetFromName("PAT SYSOP");
  h.SetToName("ALL");
  h.SetSubject("Welcome");
  h.SetMessageFlags(wildcat::kFlagReceivable);
  std::vector<std::string> lines = compose::MessageReportLines(h, "mm-dd-yy", 5);
  const std::vector<std::string> want = {
      std::string(79, '-'),
      "Written: 03-07-94 09:05pm  Number: 1234   Conf:5   Private: N  File Attach: N",
      "From   : PAT SYSOP                                 Receipt: N  FileReq    : N",
      "To     : ALL                                       Rcvable: Y  Immediate  : N",
      "Subject: Welcome                                     Crash: N  Direct     : N",
      "Attach :               On disk:                       Hold: N  Kill/Sent  : N",
  };
  EXPECT_EQ(lines, want);
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(lines[i].size(), lines[2].size());

  // Long texts are fitted, numbers padded but never cut, NetMail bits shown.
  h.SetFromName(std::string(30, 'F'));
  h.SetToName("JOHN SMITH");
  h.SetFromAddress({2, 250, 101, 0});
  h.SetToAddress({1, 100, 200, 3});
  h.SetSubject(std::string(50, 'S'));
  h.SetAttachName("AB12CD34");
  h.SetAttachSourceName("REPORT.TXT");
  h.SetMessageNumber(65534);
  h.SetMessageFlags(wildcat::kFlagReceipt);
  h.SetNetMailFlags(wildcat::kNetPrivate | wildcat::kNetCrash | wildcat::kNetFileAttach | wildcat::kNetKillSent | wildcat::kNetHold | wildcat::kNetFileRequest |
                    wildcat::kNetImmediate | wildcat::kNetDirect);
  lines = compose::MessageReportLines(h, "dd.mm.yyyy", 12345);
  EXPECT_EQ(lines[1], "Written: 07.03.1994 09:05pm  Number: 65534  Conf:12345Private: Y  File Attach: Y");
  EXPECT_EQ(lines[2], "From   : " + std::string(25, 'F') + "2:250/101.0      Receipt: Y  FileReq    : Y");
  EXPECT_EQ(lines[3], "To     : JOHN SMITH               1:100/200.3      Rcvable: N  Immediate  : Y");
  EXPECT_EQ(lines[4], "Subject: " + std::string(43, 'S') + " Crash: Y  Direct     : Y");
  EXPECT_EQ(lines[5], "Attach : AB12CD34      On disk: REPORT.TXT            Hold: Y  Kill/Sent  : Y");
  EXPECT_EQ(compose::PaddedTo("abcdef", 3), "abcdef");
  EXPECT_EQ(compose::FittedTo("abcdef", 3), "abc");
  EXPECT_EQ(compose::FittedTo("ab", 4), "ab  ");
}

}  // namespace
}  // namespace bx
