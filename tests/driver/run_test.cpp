// The run driver in process: start-up failures, the ends of the run and their exit codes,
// the timing lines and the exit steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/home.h"
#include "support/run_end.h"
#include "system/errorlog.h"

namespace bx {
namespace {

using namespace bx::testing;

// Runs the driver in process against a fixture home and checks the exit code, the screen text, the
// error log and the files left on disk. Home writes its fixture files when it is constructed, so a
// test changes the environment, clock, files or injected failures afterwards and then calls Run,
// which works on that same host. One test goes without Run: it calls StartRun, opens the databases
// and calls RunShutdown itself, so that a fatal error can fall between adding messages and the
// exit steps.
struct Home : testing::TestHome {
  explicit Home(const FixtureHome& h = FixtureHome{}) { WriteHome(h); }
  int Run(const std::vector<std::string>& words) { return driver::RunBulletix(host, words); }
};

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(Run, AValidRunPrintsTheTimesAndEndsWithZero) {
  Home home;
  home.host.console.attribute = 7;
  // The clock stands still at this time during the run, hence the same start and end time below
  // and an elapsed time of zero.
  home.host.SetNow(LocalTime{2024, 5, 6, 23, 59, 58, 0, 1});
  WriteFile(home.dir / "news.txt", "Hello\r\n");
  EXPECT_EQ(home.Run({"/I:" + home.dir / "news.txt", "/C:3"}), 0);
  std::string upper;
  // The Reading line shows the path in capitals. The cast matters because std::toupper is
  // undefined for negative char values.
  for (char c : home.dir / "news.txt") upper += char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(home.Screen(),
            "Bulletix v4.0\nAutomated message sending program for Wildcat! 4.xx systems.\n"
            "\nStart Time: 23:59:58\nReading " + upper + "...\nAdding message(s)...\n"
            "End Time: 23:59:58\nElapsed time = 00:00:00\n \n");
  EXPECT_EQ(home.host.console.attribute, 7);  // put back
  EXPECT_FALSE(home.host.console.cursorHidden);
  // Both logs were made before anything was posted; the error log holds nothing.
  EXPECT_EQ(testing::ReadFile(home.dir / "BULLETIX.err"), "");
}

TEST(Run, ClockAndElapsedTime) {
  EXPECT_EQ(driver::ClockText(0), "00:00:00");
  // 3723 = 1 * 3600 + 2 * 60 + 3.
  EXPECT_EQ(driver::ClockText(3723), "01:02:03");
  EXPECT_EQ(driver::ClockText(86399), "23:59:59");
  EXPECT_EQ(driver::ElapsedSeconds(100, 160), 60u);
  // The end is smaller than the start, so a day is added: 1 + 86400 - 86399 = 2.
  EXPECT_EQ(driver::ElapsedSeconds(86399, 1), 2u);  // across midnight
}

TEST(Run, StartUpFailures) {
  struct Case {
    const char* what;
    // Called on a finished Home just before the run, so it can undo or overwrite what the
    // constructor wrote.
    std::function<void(Home&)> arrange;
    int exitCode;
    // Left empty, it skips the log check for that case.
    std::string logLine;  // a part of the "ERROR! " line in BULLETIX.err
  };
  const Case cases[] = {
      {"WCNODEID unset", [](Home& h) { h.host.SetEnv("WCNODEID", std::nullopt); }, 1,
       "ERROR! Set the environment variable WCNODEID before running Bulletix."},
      {"WCNODEID not a number", [](Home& h) { h.host.SetEnv("WCNODEID", "x3"); }, 1,
       "ERROR! Set the environment variable WCNODEID before running Bulletix."},
      {"MAKEWILD.DAT missing", [](Home& h) { std::filesystem::remove(h.dir / "MAKEWILD.DAT"); }, 1, ""},
      {"NODEINFO.DAT missing", [](Home& h) { std::filesystem::remove(h.dir / "NODEINFO.DAT"); }, 1,
       "ERROR! Error opening NODEINFO.DAT."},
      {"NODEINFO.DAT empty", [](Home& h) { WriteFile(h.dir / "NODEINFO.DAT", ""); }, 1,
       "/NODEINFO.DAT: 100"},  // "Error reading file " + NodeInfoDir + "NODEINFO.DAT: 100"
      {"no memory for the message buffer", [](Home& h) { h.host.FailAllocationAfter(1); }, 1,
       "ERROR! Not enough free memory for message buffer"},
      {"network kind unknown to the engine",
       [](Home& h) {
         // Home has already written the default fixture, so the changed one is written over it in
         // the same directory.
         FixtureHome fh;
         fh.networkKind = 7;
         testing::WriteFixtureHome(h.dir.path(), fh);
       },
       1, "ERROR! Initializing Network: : 10310"},
      {"the error log cannot be written",
       [](Home& h) {
         // The unset variable only provokes a fatal error. Writing its log entry then fails, and
         // the exit code becomes the write fault instead of 1.
         h.host.SetEnv("WCNODEID", std::nullopt);
         h.host.FailWriteAfter(1, kDosWriteFault, "BULLETIX.err");
       },
       kDosWriteFault, ""},
  };
  for (const Case& c : cases) {
    // A new home for each case keeps removed files and injected failures out of the next one.
    Home home;
    c.arrange(home);
    EXPECT_EQ(home.Run({"/I:t"}), c.exitCode) << c.what;
    // The message buffer is obtained before the banner is printed.
    bool banner = std::string(c.what) != "no memory for the message buffer";
    // Comparing with the flag checks both ways: the banner must be absent in the memory case and
    // present in the others.
    EXPECT_EQ(Contains(home.Screen(), "Bulletix v4.0\n"), banner) << c.what;
    EXPECT_FALSE(Contains(home.Screen(), "Start Time: ")) << c.what;
    EXPECT_FALSE(home.host.console.cursorHidden) << c.what;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(Contains(home.ErrorLog(), c.logLine)) << c.what << "\n" << home.ErrorLog();
    }
  }
}

TEST(Run, TheErrorEntryBesideTheProgram) {
  Home home;
  home.host.SetEnv("WCNODEID", std::nullopt);
  home.host.SetNow(LocalTime{1994, 3, 7, 21, 5, 9, 0, 1});
  // Even without words the run ends with 1 and not with the usage text, because the node is
  // checked first.
  EXPECT_EQ(home.Run({}), 1);
  // The entry is a rule of 79 dashes and two CR LF lines. The date is month-day-year with two
  // digits each, so 7 March 1994 gives 03-07-94, and with WCNODEID unset the node is written as
  // 251.
  EXPECT_EQ(home.ErrorLog(), std::string(79, '-') +
                                 "\r\nERROR! Set the environment variable WCNODEID before running Bulletix.\r\n"
                                 "Date : 03-07-94  Time : 21:05:09  Node : 251\r\n");
  EXPECT_TRUE(Contains(home.Screen(), "\a\nERROR! Set the environment variable WCNODEID before running Bulletix.\n"));
}

TEST(Run, MakeWildMissingNamesTheFile) {
  Home home;
  std::filesystem::remove(home.dir / "MAKEWILD.DAT");
  EXPECT_EQ(home.Run({"/I:t"}), 1);
  EXPECT_TRUE(Contains(home.Screen(), "MAKEWILD.DAT not found\n"));
}

TEST(Run, TheRunOpensTheUsersDatabaseAndTheMessageBase) {
  Home home;
  WriteFile(home.dir / "news.txt", "Hello\r\n");
  EXPECT_EQ(home.Run({"/I:" + home.dir / "news.txt", "/C:3"}), 0);
  // The conference number from /C:3 becomes part of the message base's file names.
  for (const char* name : {"ALLUSERS.DAT", "ALLUSERS.IX", "USERCONF.DAT", "MSG3.IX", "MSG3.DAT"}) {
    EXPECT_TRUE(std::filesystem::exists(home.dir / name)) << name;
  }
  // The one message posted: one entry, the next number 2.
  EXPECT_EQ(ReadFile(home.dir / "MSG3.IX").substr(0, 6), std::string("\x06\x00\x01\x00\x02\x00", 6));
}

TEST(Run, NoConferencesConfiguredIsRefusedBeforeAnythingIsWritten) {
  Home home;
  std::string mw = ReadFile(home.dir / "MAKEWILD.DAT");
  // The conference count takes two bytes, so both are cleared to make it zero.
  mw[system::MakeWildConfig::kConferenceCount] = 0;
  mw[system::MakeWildConfig::kConferenceCount + 1] = 0;
  WriteFile(home.dir / "MAKEWILD.DAT", mw);
  EXPECT_EQ(home.Run({"/I:t", "/C:0"}), 1);
  EXPECT_TRUE(Contains(home.ErrorLog(), "ERROR! Error opening USERCONF.DAT - no conferences configured\r\n"));
  // Neither the users database nor the message base may exist, which shows that the refusal comes
  // before either is created.
  EXPECT_FALSE(std::filesystem::exists(home.dir / "ALLUSERS.DAT"));
  EXPECT_FALSE(std::filesystem::exists(home.dir / "MSG0.IX"));
}

// The exit steps close a base that is still open, so messages added before a fatal error
// reach the node totals.
TEST(Run, AFatalErrorAfterMessagesWereAddedStillCountsThem) {
  Home home;
  driver::RunState run(home.host);
  ASSERT_NO_THROW(driver::StartRun(run));
  ASSERT_TRUE(wildcat::OpenUsersDatabase(run.users));
  // The users database has to be open first, since the message base is given a pointer to it.
  ASSERT_EQ(wildcat::OpenMessageBase(run.ctx, run.engine, &run.users, 2, run.messageBase), wildcat::BaseStatus::kOk);
  for (int i = 0; i < 2; ++i) {
    wildcat::MessageHeader h;
    h.SetToName("ALL");
    ASSERT_TRUE(wildcat::AddMessage(run.messageBase, run.users, h, nullptr).added);
  }
  // EndOf turns the end raised by FatalError into an exit code, so the test can carry on and hand
  // that code to the exit steps.
  int code = EndOf([&] { FatalError(run.ctx, "Something failed", 0); }, 0);
  EXPECT_EQ(driver::RunShutdown(run, code), 1);
  EXPECT_FALSE(run.messageBase.open);
  EXPECT_FALSE(run.users.open);
  wildcat::NodeInfoRecord r;
  // The record is read back from disk, so the totals checked are the ones the exit steps stored,
  // not values still held in run.
  std::string bytes = ReadFile(home.dir / "NODEINFO.DAT");
  std::copy_n(bytes.data(), r.bytes.size(), reinterpret_cast<char*>(r.bytes.data()));
  EXPECT_EQ(r.TotalMessages(), 1002);
  EXPECT_EQ(r.AddedMessages(), 2);
}

TEST(Run, TwoRunsInOneProcessShareNothing) {
  Home a, b;
  b.host.SetEnv("WCNODEID", std::nullopt);
  WriteFile(a.dir / "t", "text");
  EXPECT_EQ(a.Run({"/I:" + a.dir / "t"}), 0);
  // The failing run sits between two good ones, so any state it left behind in the process would
  // show in the third run.
  EXPECT_EQ(b.Run({"/I:t"}), 1);
  EXPECT_EQ(a.Run({"/I:" + a.dir / "t"}), 0);
}

}  // namespace
}  // namespace bx
