// The command line, in process: every message as a table, the parsed request for the
// accepted forms, DOOR and NEW, the /G letters, and NetMail addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/run.h"
#include "support/home.h"
#include "support/run_end.h"

namespace bx {
namespace {

using namespace bx::testing;
using Words = std::vector<std::string>;

// The exact screen comparisons below start with this text, so a change to the program's banner has
// to be made here as well.
const char* const kBanner = "Bulletix v4.0\nAutomated message sending program for Wildcat! 4.xx systems.\n";

// Builds the expected text from the program's own table, so the screen comparisons follow a
// reworded usage line without failing. UsageWithoutAnErrorLine therefore pins the number of lines
// and one line literally.
std::string UsageText() {
  std::string s;
  for (const std::string& l : driver::UsageLines()) s += l + "\n";
  return s;
}

// Conferences of the test home: 0 plain; 1 MailType 1 without receipts or attachments;
// 2 plain without receipts or attachments; 5 MailType 5; 7 the NetMail conference.
FixtureHome ConferencesHome() {
  // Each pair is the mail type, then the conference flags. Conferences not set here, such as 3 and
  // 9, can still be chosen with /C, while 10 is already past the number set in MakeWild.
  FixtureHome h;
  h.conferences[1] = {1, 0};
  h.conferences[2] = {0, 0};
  h.conferences[5] = {5, 0x0120};
  h.conferences[7] = {3, 0x0120};
  return h;
}

// What one command line left behind. After a fault the request holds just what was set before the
// parser stopped, so the tests look at it where parsing completed.
struct Parsed {
  int end = -1;  // -1: parsing completed; else the exit code
  compose::PostRequest request;
  uint16_t loadedConference = 0;  // ConferenceNumber of the loaded description
  std::string screen;
  std::string errorLog;
};

// One home serves many parses. Parse itself resets the screen text and the error log; DOOR.SYS,
// the run log, the locale, environment settings and waiting keys are not reset there, so a test
// that changes one of them must undo it where it matters.
struct Home : testing::TestHome {
  explicit Home(const FixtureHome& h = ConferencesHome()) { WriteHome(h); }
  Parsed Parse(const Words& words) {
    host.console.text.clear();
    std::filesystem::remove(dir / "BULLETIX.err");
    Parsed p;
    driver::RunState run(host);
    // The three calls that can end the run stand inside EndOf, which turns such an end into an
    // exit code. The order matters: the defaults take the sysop's name and the case map from what
    // StartRun has set up, and the parser then overwrites those defaults.
    p.end = EndOf([&] {
      driver::StartRun(run);
      driver::SetRequestDefaults(run.request, run.ctx.makeWild.SysopName(), run.ctx.caseMap);
      driver::ParseCommandLine(run, words);
    });
    p.request = run.request;
    p.loadedConference = run.ctx.conference.ConferenceNumber();
    // The request and the conference number are copied before the shutdown; the screen and the
    // error log are read after it, so that what the end of the run writes is part of them.
    driver::RunShutdown(run, 0);
    p.screen = host.console.text;
    p.errorLog = ReadFile(dir / "BULLETIX.err");
    return p;
  }
  void SetDoorSys(const std::string& name, const std::string& timesOn) {
    std::string text;
    for (int i = 1; i <= 16; ++i) text += (i == 10 ? name : i == 16 ? timesOn : std::string("x")) + "\r\n";
    WriteFile(dir / "WCWORK/NODE1/DOOR.SYS", text);
  }
};

// The brackets show where one word ends: "/T:John" "Smith" prints as [/T:John][Smith], which a
// single word holding a blank would not.
std::string Joined(const Words& w) {
  std::string s;
  for (const std::string& x : w) s += "[" + x + "]";
  return s;
}

// A usage fault ends with exit code 0 and leaves the error log empty; it shows on the screen
// alone. FatalFaults has the faults that end with 1 and are logged.
TEST(CommandLine, EveryUsageFaultShowsItsMessageAndTheUsageText) {
  struct Case {
    Words words;
    std::string message;
  };
  const std::string oneMode = "You may use only one of these options at a time [/T,/L,/M]";
  // Pass 1 looks for the conference in words that a later pass would judge otherwise: "/Q" is
  // invalid, yet the bad /C after it is reported, and "-Cancelled" after a subject is read as /C
  // with a bad number. 70000 does not fit 16 bits and is invalid input, while 10 is a good number
  // beyond the conferences set up.
  const Case cases[] = {
      {{"/C"}, "Invalid parameter [/C]"},
      {{"/C:"}, "Invalid parameter [/C:]"},
      {{"/C:abc", "/I:t"}, "Invalid input for Conference number."},
      {{"/C:-1", "/I:t"}, "Invalid input for Conference number."},
      {{"/C:70000", "/I:t"}, "Invalid input for Conference number."},
      {{"/C:10", "/I:t"}, "Conference specified exceeds the number set in MakeWild."},
      {{"/Q", "/C:x"}, "Invalid input for Conference number."},  // pass 1 comes first
      {{"/I:t", "/S:Meeting", "-Cancelled"}, "Invalid input for Conference number."},
      {{"/I:t", "hello"}, "Invalid switch!"},
      {{"/I:t", "/"}, "Invalid parameter [/]"},
      {{"/I:t", "/q:x"}, "Invalid parameter [/q:x]"},
      {{"/I:t", "-Zap"}, "Invalid parameter [-Zap]"},
      {{"/I:t", "/T:A", "/T:B"}, oneMode},
      {{"/I:t", "/L:*", "/M:names.txt"}, oneMode},
      {{"/I:t", "/M:names.txt", "/T:Bob"}, oneMode},
      {{"/C:1", "/I:t", "/P"}, "Private Messages are not allowed in this conference."},
      {{"/C:5", "/O", "/I:t", "/P"}, "Private Messages are not allowed in this conference."},
      {{"/C:2", "/I:t", "/R"}, "Return Receipts are not allowed in this conference."},
      {{"/C:2", "/I:t", "/A:x"}, "File attachments are not allowed in this conference."},
      {{"/S:hello"}, "The /I:<text file> parameter is required!"},
      {{"/I:t", "hello", "/C:2", "/R"}, "Invalid switch!"},  // left to right: the first fault wins
  };
  Home home;
  for (const Case& c : cases) {
    Parsed p = home.Parse(c.words);
    EXPECT_EQ(p.end, 0) << Joined(c.words);
    // The whole screen is compared, so an extra line fails too. The closing " \n" is not part of
    // the usage text: a run that ends quietly shows it as well.
    EXPECT_EQ(p.screen, std::string(kBanner) + "\nCommand line error - " + c.message + "\n\n" +
                            UsageText() + " \n")
        << Joined(c.words);
    EXPECT_EQ(p.errorLog, "") << Joined(c.words);
  }
}

TEST(CommandLine, UsageWithoutAnErrorLine) {
  Home home;
  for (const Words& words : {Words{}, Words{"/I:t", "/?"}, Words{"-?"}}) {
    Parsed p = home.Parse(words);
    EXPECT_EQ(p.end, 0);
    EXPECT_EQ(p.screen, std::string(kBanner) + "\n" + UsageText() + " \n") << Joined(words);
  }
  // These two literal checks are needed because UsageText takes its lines from the same table as
  // the program and would agree with a wrong one.
  EXPECT_EQ(driver::UsageLines().size(), 22u);
  EXPECT_EQ(driver::UsageLines()[10], "  /T:<to name>     [ALL]  The name to place in the \"TO\" field.");
}

TEST(CommandLine, ThePauseWaitsOnlyForAKeyboard) {
  Home home;
  // "/X" is a good option but gives no text file, so the run ends in a usage fault, which is where
  // the pause belongs.
  Parsed p = home.Parse({"/X"});
  EXPECT_EQ(home.host.TotalSleptMs(), 0u);  // the recording console has no keyboard by default
  EXPECT_EQ(home.host.console.tones, 1);
  EXPECT_EQ(p.screen.find("Press any key"), std::string::npos);  // nothing waits: no such line

  home.host.console.pendingKeys = {' '};  // a keyboard, with a key already pressed
  p = home.Parse({"/X"});
  EXPECT_NE(p.screen.find("required!\n\nPress any key or wait 5 seconds...\n"), std::string::npos);
}

// Names and subject typed in a UTF-8 locale reach the board in code page 437; their limits
// count code page 437 characters.
TEST(CommandLine, Utf8TextsAreConverted) {
  Home home;
  home.host.SetLocaleUtf8(true);
  std::string e36;
  for (int k = 0; k < 36; ++k) e36 += "\xC3\xA9";  // 36 e-acute: 72 bytes, 36 characters
  // Each u-umlaut is two bytes, C3 BC, which become 81 and then the capital 9A. The sender's 36
  // accented letters fill the limit of 36, so "xyz" is cut off; a limit counted in UTF-8 bytes
  // would have kept 18 of them.
  Parsed p = home.Parse({"/I:t", "/T:J\xC3\xBCrgen", "M\xC3\xBCller", "/F:" + e36 + "xyz",
                         "/S:\xE2\x95\x94\xE2\x95\x90 News \xF0\x9F\x98\x80"});
  EXPECT_EQ(p.request.toName, "J\x9ARGEN M\x9ALLER");     // converted, then upper-cased
  EXPECT_EQ(p.request.fromName, std::string(36, 'E'));     // e-acute upper-cased, cut at 36
  // The two box characters become C9 and CD, and the four bytes of the emoji become a single "?".
  EXPECT_EQ(p.request.subject, "\xC9\xCD News ?");
  // The emoji had no form: the run log says so once, at the end of the run.
  EXPECT_EQ(ReadFile(home.dir / "BULLETIX.log"),
            "Characters without a code page 437 form, posted as \"?\": 1\r\n");

  // The log of the first run must go, or the check at the end would find it and not show whether
  // this run wrote one.
  std::filesystem::remove(home.dir / "BULLETIX.log");
  // The setting wins over the locale, which is still UTF-8 here: C3 A9 stays two characters.
  home.host.SetEnv("BULLETIX_CHARSET", "cp437");  // bytes as they are
  p = home.Parse({"/I:t", "/S:Caf\xC3\xA9"});
  EXPECT_EQ(p.request.subject, "Caf\xC3\xA9");
  EXPECT_FALSE(std::filesystem::exists(home.dir / "BULLETIX.log"));
}

TEST(CommandLine, FatalFaults) {
  Home home;
  // /O lifts conference 2's ban on attachments, so the parser gets as far as looking for the file.
  // Without it the run would end in a usage fault with exit code 0.
  Parsed p = home.Parse({"/C:2", "/O", "/I:t", "/A:" + home.dir / "missing.zip"});
  EXPECT_EQ(p.end, 1);
  EXPECT_NE(p.errorLog.find("ERROR! Unable to locate Attach file : " + home.dir / "missing.zip" + "\r\n"),
            std::string::npos);

  // No conference is given the NetMail type here, so /G has none to switch to.
  FixtureHome noNetMail;
  Home other(noNetMail);
  p = other.Parse({"/I:t", "/G:P"});
  EXPECT_EQ(p.end, 1);
  EXPECT_NE(p.errorLog.find("ERROR! NetMail conference not found!\r\n"), std::string::npos);
}

TEST(CommandLine, DefaultsAndAcceptedForms) {
  Home home;
  Parsed p = home.Parse({"/I:news.txt"});
  ASSERT_EQ(p.end, -1);
  EXPECT_EQ(p.request.textFile, "news.txt");
  EXPECT_EQ(p.request.fromName, "PAT SYSOP");  // trimmed, upper-cased
  EXPECT_EQ(p.request.toName, "ALL");
  EXPECT_EQ(p.request.subject, "Message from Bulletix");
  EXPECT_EQ(p.request.messageFlags, wildcat::kFlagReceivable);
  EXPECT_TRUE(p.request.addTagLine);
  EXPECT_FALSE(p.request.ignoreConferenceRules);
  EXPECT_EQ(p.request.conference, 0);

  // The switch may be in either case, start with "/" or "-", and have ":" or "=" before its value.
  // Of two /C options the last one wins, for the number in the request and for the loaded
  // description alike.
  for (const Words& w : {Words{"/c:5", "/I:t"}, Words{"-C:5", "/I:t"}, Words{"/C=5", "/I:t"}, Words{"/C:3", "/I:t", "/C:5"}}) {
    p = home.Parse(w);
    ASSERT_EQ(p.end, -1) << Joined(w);
    EXPECT_EQ(p.request.conference, 5) << Joined(w);
    EXPECT_EQ(p.loadedConference, 5) << Joined(w);
  }
  p = home.Parse({"/C:9", "/I:t"});
  EXPECT_EQ(p.end, -1);

  // /L after /T is a usage fault, so the end is 0 and not the -1 of a completed parse. The next
  // line swaps /L for /R and is accepted.
  p = home.Parse({"/I:t", "/T:John", "Smith", "/S:Hello", "there", "/X", "/D", "/P", "/L"});
  EXPECT_EQ(p.end, 0);  // /T and /L
  p = home.Parse({"/I:t", "/T:John", "Smith", "/S:Hello", "there", "/X", "/D", "/P", "/R"});
  ASSERT_EQ(p.end, -1);
  EXPECT_EQ(p.request.toName, "JOHN SMITH");
  EXPECT_EQ(p.request.subject, "Hello there");
  EXPECT_FALSE(p.request.addTagLine);
  EXPECT_EQ(p.request.messageFlags, wildcat::kFlagReceivable | wildcat::kFlagPrivate | wildcat::kFlagReceipt);

  // Within a name a word starting with "-" is text, so the tag line stays on; "/X" in the same
  // place ends the name, as the case above shows.
  p = home.Parse({"/I:t", "/T:John", "-X"});
  EXPECT_EQ(p.request.toName, "JOHN -X");
  EXPECT_TRUE(p.request.addTagLine);
  // Words are joined with a blank even to an empty value, and the blank in front is kept.
  p = home.Parse({"/I:t", "/T:", "Smith"});
  EXPECT_EQ(p.request.toName, " SMITH");
  // 70 letters and " more" make 75 characters, cut to 72, which leaves " m". Adding " words" makes
  // 78, and the cut gives the same 72 again.
  p = home.Parse({"/I:t", "/S:" + std::string(70, 's'), "more", "words"});
  EXPECT_EQ(p.request.subject, std::string(70, 's') + " m");  // cut to 72 at every step
  p = home.Parse({"/I:t", "/F:sam", "o'neil"});
  EXPECT_EQ(p.request.fromName, "SAM O'NEIL");

  // /A and /R in a conference without them, with /O.
  WriteFile(home.dir / "report.zip", "zip");
  p = home.Parse({"/C:1", "/O", "/I:t", "/R", "/A:" + home.dir / "report.zip"});
  ASSERT_EQ(p.end, -1);
  EXPECT_EQ(p.request.attachFile, home.dir / "report.zip");
  EXPECT_TRUE(p.request.ignoreConferenceRules);
  // The attachment is carried by attachFile alone; at this stage it sets no message flag.
  EXPECT_EQ(p.request.messageFlags, wildcat::kFlagReceivable | wildcat::kFlagReceipt);

  p = home.Parse({"/I:t", "/L:NORMAL"});
  EXPECT_EQ(p.request.targetLevel, "NORMAL");
  p = home.Parse({"/I:t", "/M:names.txt"});
  EXPECT_EQ(p.request.mergeFile, "names.txt");
}

TEST(CommandLine, AddressesInNames) {
  Home home;
  Parsed p = home.Parse({"/I:t", "/T:SYSOP", "[1:234/56.7]", "/F:sam", "[2:250/101]"});
  ASSERT_EQ(p.end, -1);
  // The address goes out of the name together with the blank before it, and a point that is not
  // given is 0, as in the sender's address.
  EXPECT_EQ(p.request.toName, "SYSOP");
  EXPECT_EQ(p.request.toAddress, (wildcat::NetAddress{1, 234, 56, 7}));
  EXPECT_EQ(p.request.fromName, "SAM");
  EXPECT_EQ(p.request.fromAddress, (wildcat::NetAddress{2, 250, 101, 0}));
  p = home.Parse({"/I:t", "/T:John", "Smith"});
  EXPECT_TRUE(p.request.toAddress.IsZero());
}

TEST(CommandLine, NetMailFlags) {
  struct Case {
    Words words;
    uint16_t flags;
    bool textGiven;
  };
  // Some letters exclude each other: "HC" leaves crash, "FR" leaves file request, and immediate
  // drops hold and crash whether "I" comes before or after them. A repeated letter changes
  // nothing, and unknown ones are skipped. The cases with F or R need no /I, and textGiven is true
  // for them all the same.
  const Case cases[] = {
      {{"/I:t", "/G:HC"}, wildcat::kNetCrash, true},
      {{"/G:FR"}, wildcat::kNetFileRequest, true},
      {{"/G:F"}, wildcat::kNetFileAttach, true},
      {{"/G:R"}, wildcat::kNetFileRequest, true},
      {{"/I:t", "/G:CHI"}, wildcat::kNetImmediate, true},
      {{"/I:t", "/G:ipkdhcfr"},
       wildcat::kNetImmediate | wildcat::kNetPrivate | wildcat::kNetKillSent | wildcat::kNetDirect |
           wildcat::kNetFileRequest,
       true},
      {{"/I:t", "/G:PPxyz"}, wildcat::kNetPrivate, true},
      {{"/I:t", "/G:H", "/G:P"}, wildcat::kNetHold | wildcat::kNetPrivate, true},  // earlier bits stay
      {{"/I:t", "/G:H", "/G:C"}, wildcat::kNetCrash, true},
  };
  Home home;
  for (const Case& c : cases) {
    Parsed p = home.Parse(c.words);
    ASSERT_EQ(p.end, -1) << Joined(c.words);
    EXPECT_EQ(p.request.netMailFlags, c.flags) << Joined(c.words);
    EXPECT_TRUE(p.request.textGiven);
    // The NetMail conference replaces a conference that is not one.
    EXPECT_EQ(p.request.conference, 7) << Joined(c.words);
    EXPECT_EQ(p.loadedConference, 7) << Joined(c.words);
  }
  Parsed p = home.Parse({"/I:t", "/G:ipk"});
  EXPECT_EQ(p.request.netMailFlagText, "IPK");
  // /A after /G is judged by the NetMail conference's flags, which allow attachments.
  p = home.Parse({"/C:2", "/I:t", "/G:P", "/A:" + home.dir / "MAKEWILD.DAT"});
  // MAKEWILD.DAT serves merely as a file that exists in the home, so that the search for the
  // attachment succeeds.
  EXPECT_EQ(p.end, -1);
}

TEST(CommandLine, DoorAndNewTakeTheCallerFromDoorSys) {
  Home home;
  // The blanks around the name are there to be trimmed. One time on makes the caller new, so NEW
  // is accepted as DOOR is.
  home.SetDoorSys("  John Doe ", "1");
  Parsed p = home.Parse({"/I:t", "/T:door", "/F:New"});
  ASSERT_EQ(p.end, -1);
  EXPECT_EQ(p.request.toName, "JOHN DOE");
  EXPECT_EQ(p.request.fromName, "JOHN DOE");
  p = home.Parse({"/I:t", "/T:", "DOOR"});  // trimmed: still DOOR
  EXPECT_EQ(p.request.toName, "JOHN DOE");
  p = home.Parse({"/I:t", "/T:DOOR", "[1:2/3]"});
  EXPECT_EQ(p.request.toName, "DOOR");  // the name is looked at before the address is taken off
  EXPECT_EQ(p.request.toAddress, (wildcat::NetAddress{1, 2, 3, 0}));

  // With two times on the caller is not new and there is nobody to write to: exit code 0, no usage
  // text and no error, though "/Q" would be a fault.
  home.SetDoorSys("John Doe", "2");
  p = home.Parse({"/I:t", "/T:NEW", "/Q"});
  EXPECT_EQ(p.end, 0);  // ends quietly before /Q is looked at
  EXPECT_EQ(p.screen, std::string(kBanner) + " \n");
  EXPECT_EQ(p.errorLog, "");

  std::filesystem::remove(home.dir / "WCWORK/NODE1/DOOR.SYS");
  p = home.Parse({"/I:t", "/F:DOOR"});
  EXPECT_EQ(p.end, 1);
  EXPECT_NE(p.errorLog.find("ERROR! Unable to find DOOR.SYS: 2\r\n"), std::string::npos);
}

// ---- NetMail addresses.

TEST(NetAddress, ParseAndFormat) {
  struct Case {
    const char* text;
    wildcat::NetAddress want;
    const char* formatted;
  };
  // A part that is no number or does not fit 16 bits becomes 0 and the others keep their values.
  // The text is cut to 20 characters before it is read, so "65535:65535/65535.65535" loses its
  // last three digits and the point is 65. The zero address is formatted as empty text, not as
  // "0:0/0.0".
  const Case cases[] = {
      {"1:234/56.7", {1, 234, 56, 7}, "1:234/56.7"},
      {"234/56", {0, 234, 56, 0}, "0:234/56.0"},
      {"2:250/101", {2, 250, 101, 0}, "2:250/101.0"},
      {"1:abc/5", {1, 0, 5, 0}, "1:0/5.0"},
      {"1::234//56..7", {1, 234, 56, 7}, "1:234/56.7"},  // runs of delimiters count as one
      {"", {0, 0, 0, 0}, ""},
      {"1:70000/5", {1, 0, 5, 0}, "1:0/5.0"},
      {"65535:65535/65535.65535", {65535, 65535, 65535, 65}, "65535:65535/65535.65"},  // cut to 20
      {"1:2/3.4567890123456789", {1, 2, 3, 0}, "1:2/3.0"},  // 45678901234567 is no 16-bit number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcat::ParseNetAddress(c.text), c.want) << c.text;
    // Formatting starts from the expected address, not the parsed one, so a fault in one function
    // does not show up as a fault in the other.
    EXPECT_EQ(wildcat::FormatNetAddress(c.want), c.formatted) << c.text;
  }
  uint8_t bytes[8];
  // The third number lies at bytes 4 and 5, low byte first. 0x1234 has two different bytes, so a
  // swapped order shows.
  wildcat::PutNetAddress(bytes, {1, 2, 0x1234, 4});
  EXPECT_EQ(bytes[4], 0x34);
  EXPECT_EQ(bytes[5], 0x12);
  EXPECT_EQ(wildcat::GetNetAddress(bytes), (wildcat::NetAddress{1, 2, 0x1234, 4}));
}

TEST(NetAddress, SplitNameAddress) {
  struct Case {
    const char* name;
    const char* wantName;
    wildcat::NetAddress want;
  };
  const Case cases[] = {
      {"JOHN SMITH", "JOHN SMITH", {}},
      {"JOHN SMITH [1:234/56]", "JOHN SMITH", {1, 234, 56, 0}},
      {"JOHN SMITH [1:234/56.7] trailing", "JOHN SMITH", {1, 234, 56, 7}},
      {"JOHN [1:2/3", "JOHN [1:2/3", {}},
      {"[1:2/3]", "", {1, 2, 3, 0}},
      {"A]B [1:2/3", "A]B", {}},  // "]" before "[": nothing between them
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    // The address starts as nines to show that SplitNameAddress clears it when the name holds
    // none; a caller's earlier address does not survive the call.
    wildcat::NetAddress a{9, 9, 9, 9};
    wildcat::SplitNameAddress(name, a);
    EXPECT_EQ(name, c.wantName) << c.name;
    EXPECT_EQ(a, c.want) << c.name;
  }
}

}  // namespace
}  // namespace bx
