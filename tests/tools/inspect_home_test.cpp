// bulletix-inspect on a whole home: the message listing, and `check HOME` run as a sysop would
// run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "support/home.h"
#include "tools/home_session.h"
#include "tools/inspect.h"
#include "tools/sample_home.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"

namespace bx::tools {
namespace {

using namespace bx::testing;

// A sample home whose conference 1 holds: 1 to ALL, 2 and 3 to Ann (a ring), 4 a private
// NetMail-style message with an attachment, written on 7 March 1994 at 21:05:09.
struct ListedHome {
  // Members are built in this order and destroyed in reverse: host and home both take their paths
  // from dir, so dir must stay first, and it outlives the host that works in it.
  TempDir dir;
  TestHost host{dir.path()};
  std::string home = dir / "bbs";

  // Messages 1 to 3 go through the session's Post and take their date from the host clock; message
  // 4 is assembled field by field, since it needs flags, addresses and an attachment that those
  // Post calls have no arguments for.
  ListedHome() {
    LocalTime t;
    t.year = 1994, t.month = 3, t.day = 7, t.hour = 21, t.minute = 5, t.second = 9;
    // The clock is set before anything is posted, because the listing tests compare whole lines:
    // messages 1 to 3 must read 03/07/94 09:05pm on every run.
    host.SetNow(t);
    SampleHome made;
    std::string error;
    EXPECT_TRUE(BuildSampleHome(host, home, {}, &made, &error)) << error;
    HomeSession s(host, home);
    s.Open(1);
    s.AddUser("ANN ARBOR", 10);
    // The tab in the subject must come out as \x09, or it would split the listing's column. The
    // literal is broken after \xE1 because the following e is a hex digit and would join the
    // escape. Length: 9 bytes for the first line and 6 for the second give the 15 in the listing.
    EXPECT_EQ(s.Post(0, "ALL", "Hello\tall", "Line one\rGr\x81\xE1""e\r"), 1);
    // User id 10 is Ann's. The second message to her closes a ring of two, in which 2 and 3 name
    // each other as both prev and next.
    EXPECT_EQ(s.Post(10, "ANN ARBOR", "For you", "Hi Ann\r"), 2);
    EXPECT_EQ(s.Post(10, "ANN ARBOR", "Again", "No CR at the end"), 3);
    wildcat::MessageHeader h;
    h.SetFromName("J\x9A""RGEN");
    h.SetFromUserId(7);
    h.SetFromAddress({1, 234, 56, 0});
    h.SetToName("ZED");
    h.SetToAddress({2, 5, 1, 3});
    h.SetSubject("Files");
    // The listing prints date 0 as 01/01/00 and 12 * 3600 = 43200 seconds as 12:00pm, so this row
    // shows the header's own date and not the clock's.
    h.SetWrittenDate(0);
    h.SetWrittenTime(12 * 3600);
    // 0x0100 is there as a bit the listing has no word for: it must appear as a number after
    // "private,receipt" and not be dropped.
    h.SetMessageFlags(wildcat::kFlagPrivate | wildcat::kFlagReceipt | 0x0100);
    h.SetNetMailFlags(wildcat::kNetPrivate | wildcat::kNetKillSent | wildcat::kNetFileAttach);
    h.SetAttachName("AB12CD34.ZIP");
    h.SetAttachSourceName("REPORT.ZIP");
    // No text at all: length 0 here goes with the nullptr passed below, and the text listing must
    // still end the entry with its blank line.
    h.SetTextLength(0);
    EXPECT_TRUE(wildcat::AddMessage(s.base, s.users, h, nullptr).added);
  }

  // Calls the tool's entry point in this process, so it works through the fixture's host. The
  // arguments start at the command, without a program name.
  int Inspect(const std::vector<std::string>& args, std::string* out, std::string* err) {
    return InspectMain(host, args, out, err);
  }
};

TEST(InspectMessages, ListsAConferenceInIndexOrder) {
  ListedHome h;
  std::string out, err;
  EXPECT_EQ(h.Inspect({"messages", h.home, "1"}, &out, &err), 0) << err;
  EXPECT_EQ(out,
            "# conference 1 (General Chat): 4 entries, MessageCount 4, NextMessageNumber 5\n"
            "# number\twritten\tfrom\tto\tsubject\tflags\tattach\tring\tlength\n"
            "1\t03/07/94 09:05pm\tPat Sysop\tALL\tHello\\x09all\treceivable\t-\t-\t15\n"
            "2\t03/07/94 09:05pm\tPat Sysop\tANN ARBOR (id 10)\tFor you\treceivable\t-\tprev 3 next 3\t7\n"
            "3\t03/07/94 09:05pm\tPat Sysop\tANN ARBOR (id 10)\tAgain\treceivable\t-\tprev 2 next 2\t16\n"
            "4\t01/01/00 12:00pm\tJÜRGEN (id 7) @ 1:234/56.0\tZED @ 2:5/1.3\tFiles\tprivate,receipt,0x0100 net:PFK\t"
            "AB12CD34.ZIP (REPORT.ZIP)\t-\t0\n"
            "# 4 messages\n");
}

TEST(InspectMessages, TextIsShownAsUtf8LinesWithTheFlag) {
  ListedHome h;
  std::string out, err;
  EXPECT_EQ(h.Inspect({"messages", "--text", h.home, "1"}, &out, &err), 0) << err;
  // Stored text is code page 437 with CR line ends; the output has UTF-8 and LF. A blank line
  // closes each text before the next number.
  EXPECT_NE(out.find("\t15\nLine one\nGrüße\n\n2\t"), std::string::npos) << out;
  // A last line without CR still gets its line end, so the blank line and message 4 follow just as
  // after a text that has one.
  EXPECT_NE(out.find("\t16\nNo CR at the end\n\n4\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\t0\n\n# 4 messages\n"), std::string::npos) << out;
}

TEST(InspectMessages, Refusals) {
  ListedHome h;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* part;  // of the output (code 0) or the error text
  };
  const Case cases[] = {
      {{"messages", h.home, "4"}, 2, "conference 4: the home has conferences 0 to 3"},
      {{"messages", h.home, "x"}, 2, "conference x: the home has conferences 0 to 3"},
      {{"messages", h.home + "/none", "1"}, 2, "MAKEWILD.DAT: no such file"},
      {{"messages", h.home, "1", "--text", "--text"}, 2, "usage:"},
      {{"messages", h.home}, 2, "usage:"},
      {{"messages", h.home, "3"}, 0, "# conference 3 (Files & Uploads): 0 entries, MessageCount 0, NextMessageNumber 1\n"},
      {{"messages", h.home, "2"}, 0, "# conference 2 (Sysop Corner): no message base (" },
  };
  // Goes before the loop so that the conference 2 row meets a conference without an index file.
  // That is an answer with code 0, not an error; the other rows do not read conference 2.
  std::filesystem::remove(h.home + "/msgs/MSG2.IX");
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(h.Inspect(c.args, &out, &err), c.code) << c.part;
    // Code 0 puts the wanted part on the output; otherwise it belongs to the error text.
    EXPECT_NE((c.code == 0 ? out : err).find(c.part), std::string::npos) << out << err;
  }
}

TEST(InspectMessages, ADamagedEntryIsShownAndMakesTheCodeOne) {
  ListedHome h;
  const std::string ix = h.home + "/msgs/MSG1.IX";
  std::string bytes = ReadFile(ix);
  // The index has a 6-byte header and 6-byte entries, so entry 2 starts at 6 + 6 = 12; its 2-byte
  // number comes first and the header offset at 14. The new value 1048576 lies beyond the small
  // data file.
  PutI32(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * 6 + 2, 1 << 20);
  WriteFile(ix, bytes);
  std::string out, err;
  EXPECT_EQ(h.Inspect({"messages", h.home, "1"}, &out, &err), 1);
  // The number comes from the index and is still shown; the fields from the unreadable header
  // become question marks, and the listing goes on with message 3.
  EXPECT_NE(out.find("\n2\t?\t?\t?\t?\t?\t?\t?\t?\t# header at 1048576 cannot be read\n3\t"), std::string::npos) << out;
}

// ---- check HOME, run as a program.

TEST(InspectCheckHome, TheProgramJudgesAHomeByItsExitCode) {
  ListedHome h;
  bx::testing::ProcessResult sound = bx::testing::Run({BULLETIX_INSPECT_EXE, "check", h.home});
  EXPECT_EQ(sound.exitCode, 0) << sound.out << sound.err;
  EXPECT_EQ(sound.out, h.home + ": sound: 4 conferences, 4 message bases, 4 messages, 1 user, 1 ring\n");

  // Message 3 forgets the head of Ann's ring.
  const std::string dat = h.home + "/msgs/MSG1.DAT";
  std::string bytes = ReadFile(dat);
  // Each message is a header followed at once by its text, so message 3 starts after two headers
  // and the texts of 15 and 7 bytes.
  const size_t third = 2 * wildcat::kMessageHeaderSize + 15 + 7;
  // Confirms that the offset lands on message 3 before anything is patched; a changed text in
  // ListedHome would otherwise damage some other bytes.
  ASSERT_EQ(GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + third + 4), 3);
  PutU16(reinterpret_cast<uint8_t*>(bytes.data()) + third + wildcat::header_field::kNextToUser, 0);
  WriteFile(dat, bytes);
  bx::testing::ProcessResult damaged = bx::testing::Run({BULLETIX_INSPECT_EXE, "check", h.home});
  EXPECT_EQ(damaged.exitCode, 1);
  // One cleared link gives two findings: message 2 sees that its neighbour does not point back,
  // and message 3 has a prev without a next. The ring is still counted.
  EXPECT_EQ(damaged.out,
            "conference 1: message 2: PrevToUser 3, but message 3 has NextToUser 0\n"
            "conference 1: message 3: linked one way only (PrevToUser 2, NextToUser 0)\n" +
                h.home + ": 2 violations (4 conferences, 4 message bases, 4 messages, 1 user, 1 ring)\n");

  // The parent directory exists but has no MAKEWILD.DAT, so the check cannot start: code 2, apart
  // from code 1 for faults found.
  bx::testing::ProcessResult missing = bx::testing::Run({BULLETIX_INSPECT_EXE, "check", h.dir.path()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot be checked: " + h.dir.path() + "/MAKEWILD.DAT: no such file"), std::string::npos)
      << missing.err;
}

TEST(InspectCheckHome, HomesTheSampleToolMakesAreSound) {
  TempDir dir;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--generate", "40"},
        std::vector<std::string>{"--generate", "40", "--network-kind", "2", "--journal"}}) {
    // The option lists have 2 and 5 elements, so the homes are bbs2 and bbs5. A further list needs
    // a different length, or it would share a directory.
    const std::string home = dir / ("bbs" + std::to_string(options.size()));
    std::vector<std::string> argv = {BULLETIX_SAMPLE_EXE, home};
    argv.insert(argv.end(), options.begin(), options.end());
    bx::testing::ProcessResult made = bx::testing::Run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    bx::testing::ProcessResult check = bx::testing::Run({BULLETIX_INSPECT_EXE, "check", home});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(": sound: "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(", 40 users, "), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace bx::tools
