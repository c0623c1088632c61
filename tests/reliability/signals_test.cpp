// Stop signals: a run that gets SIGINT, SIGTERM or SIGHUP ends cleanly. The add under way is
// finished (or never begun), no further recipient is tried, the base is closed so that
// NODEINFO.DAT counts every message added, the screen is put back, and the run ends with
// 128 + the signal after "Run stopped by signal ... after N messages". In process, through
// the fault-injecting host, at chosen points; then real runs signalled in the middle of a
// mass mailing on a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "isam/isam.h"
#include "reliability/reliability_support.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/home.h"
#include "system/stop.h"

namespace bx {
namespace {

using namespace bx::testing;

constexpr int kConference = 1;

// A sample home with the five sample users, made once and copied afresh for every trial.
struct StopHome : testing::TrialHome {
  explicit StopHome(const tools::SampleOptions& options) : TrialHome(options) {
    testing::WriteFile(home + "/REPORT.TXT", "attached\r\n");
    testing::WriteFile(home + "/NAMES.TXT", "JOHN DOE\r\nBOB BROWN\r\n");
    KeepAsTemplate();
  }
  void Fresh() {
    CopyTemplate();
    std::filesystem::remove_all(logs);
    std::filesystem::create_directories(logs);
  }
  std::vector<std::string> Words(const std::vector<std::string>& rest) const {
    std::vector<std::string> w{"/I:" + home + "/NEWS.TXT", "/C:" + std::to_string(kConference)};
    w.insert(w.end(), rest.begin(), rest.end());
    return w;
  }
};

// What a home looked like before a run, for what a stopped run must leave.
struct Before {
  size_t entries;
  int32_t total;
  std::string ix, dat;
  explicit Before(const std::string& home)
      : entries(testing::StoredNumbers(home, kConference).size()),
        total(testing::NodeTotal(home)),
        ix(ReadFile(home + "/msgs/MSG1.IX")),
        dat(ReadFile(home + "/msgs/MSG1.DAT")) {}
};

// Every stopped run: 128 + the signal; the stop shown and logged with the number of messages
// added, which the base, the node totals and the run log all agree on; every logged message
// stored; a sound home; the screen put back.
void ExpectCleanStop(const StopHome& h, const TestHost& host, int code, int signal, int added, const Before& before,
                     const std::string& what) {
  EXPECT_EQ(code, 128 + signal) << what << "\n" << h.ErrorLog();
  const std::vector<uint16_t> stored = testing::StoredNumbers(h.home, kConference);
  EXPECT_EQ(int(stored.size() - before.entries), added) << what;
  EXPECT_EQ(testing::NodeTotal(h.home) - before.total, added) << what;
  const std::string message = system::StopMessage(signal, uint32_t(added));
  EXPECT_NE(h.ErrorLog().find("ERROR! " + message + "\r\n"), std::string::npos) << what << "\n" << h.ErrorLog();
  EXPECT_NE(host.console.text.find("ERROR! " + message + "\n"), std::string::npos) << what << "\n" << host.console.text;
  const auto logged = testing::LoggedMessages(h.RunLog());
  EXPECT_EQ(int(logged.size()), added) << what;
  const std::set<uint16_t> storedSet(stored.begin(), stored.end());
  for (auto [conference, number] : logged) EXPECT_TRUE(storedSet.count(uint16_t(number))) << what << ": " << number;
  tools::HomeCheck check = tools::CheckHome(SystemHost(), h.home);
  EXPECT_TRUE(check.Sound()) << what << ":" << CheckText(check);
  EXPECT_EQ(host.console.attribute, 7) << what;
  EXPECT_FALSE(host.console.cursorHidden) << what;
}

// A stop that comes in the middle of an add (after any of its writes to the index) lets it
// finish; the next recipient is never begun. An add writes the index twice, its entry first
// and its header last, so a stop after the index's m-th write comes during the add of
// message (m + 1) / 2. Journaled and networked: the users database is closed as at a normal
// end (the home check opens and checks it).
TEST(StopSignals, TheAddUnderWayIsFinishedAndNoFurtherRecipientIsBegun) {
  tools::SampleOptions options;
  options.networkKind = 2;
  options.journal = true;
  StopHome h(options);
  for (int m = 1; m <= 2 * testing::kSampleUserCount; ++m) {
    const std::string what = "SIGTERM after index write " + std::to_string(m);
    h.Fresh();
    const Before before(h.home);
    TestHost host(h.logs);
    h.Prepare(host);
    host.RaiseStopAfterWrites(m, testing::kSigTerm, "MSG1.IX");
    const int code = driver::RunBulletix(host, h.Words({"/L:*"}));
    const int added = (m + 1) / 2;
    EXPECT_TRUE(host.CatchingStopSignals()) << what;
    ExpectCleanStop(h, host, code, testing::kSigTerm, added, before, what);
    if (added < testing::kSampleUserCount) {
      // The mode ended as at its last recipient; the run's end lines are not shown.
      EXPECT_NE(host.console.text.find("Total messages added: " + std::to_string(added) + "\n"), std::string::npos)
          << what << "\n" << host.console.text;
    }
    EXPECT_EQ(host.console.text.find("End Time: "), std::string::npos) << what;
    if (::testing::Test::HasFailure()) return;
  }
}

// A stop that came before the first recipient writes no message in any mode, and a run that
// would have ended with 0 (the usage screen) ends with 128 + the signal too. A second signal
// changes nothing: the first is the one reported.
TEST(StopSignals, AStopBeforeTheFirstRecipientWritesNoMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> rest;  // after /I and /C; empty words: the usage screen
    bool usage = false;
  };
  const Case cases[] = {
      {"all users", {"/L:*"}},
      {"a level", {"/L:VIP"}},
      {"a merge file", {"/M:%H/NAMES.TXT"}},
      {"one addressee", {"/T:john", "doe", "/A:%H/REPORT.TXT"}},
      {"the usage screen", {}, true},
  };
  StopHome h(tools::SampleOptions{});
  for (const Case& c : cases) {
    h.Fresh();
    const Before before(h.home);
    const auto filesBefore = testing::FilesUnder(h.home);
    TestHost host(h.logs);
    h.Prepare(host);
    host.RaiseStop(testing::kSigInt);
    host.RaiseStop(testing::kSigTerm);
    std::vector<std::string> words;
    if (!c.usage) {
      for (std::string w : h.Words(c.rest)) {
        if (size_t at = w.find("%H"); at != std::string::npos) w.replace(at, 2, h.home);
        words.push_back(w);
      }
    }
    const int code = driver::RunBulletix(host, words);
    ExpectCleanStop(h, host, code, testing::kSigInt, 0, before, c.what);
    if (c.usage) {
      EXPECT_EQ(testing::FilesUnder(h.home), filesBefore) << c.what;
    } else {
      // No attachment copy was made for a message never begun.
      EXPECT_TRUE(std::filesystem::is_empty(h.home + "/attach")) << c.what;
      EXPECT_EQ(ReadFile(h.home + "/msgs/MSG1.IX"), before.ix) << c.what;
      EXPECT_EQ(ReadFile(h.home + "/msgs/MSG1.DAT"), before.dat) << c.what;
    }
  }
}

// A run waiting for the message base's lock, which a node holds, notices the stop at its
// next pause and ends before the add has begun: nothing of that message is written, its
// attachment copy is removed, and the retry notice is taken off the screen.
TEST(StopSignals, AStopWhileWaitingForTheBaseLockEndsTheRunBeforeTheAdd) {
  StopHome h(testing::NetworkedSample());
  h.Fresh();
  const Before before(h.home);
  Host& node = SystemHost();
  FileHandle held = kNoHandle;
  ASSERT_EQ(node.Open(h.home + "/msgs/MSG1.IX", Access::kReadWrite, &held), 0);
  ASSERT_EQ(node.LockRegion(held, 0, 1), 0);
  TestHost host(h.logs);
  h.Prepare(host);
  host.console.terminal = true;  // the notice is drawn on a terminal
  host.RaiseStopAtPause(4, testing::kSigHup);
  const int code = driver::RunBulletix(host, h.Words({"/L:*", "/A:" + h.home + "/REPORT.TXT"}));
  node.Close(held);
  ExpectCleanStop(h, host, code, testing::kSigHup, 0, before, "SIGHUP during the wait");
  ASSERT_EQ(host.console.draws.size(), 4u);
  EXPECT_NE(host.console.draws.back().find(" LockRetry #3"), std::string::npos);
  EXPECT_FALSE(host.console.saved);
  EXPECT_TRUE(std::filesystem::is_empty(h.home + "/attach"));
  EXPECT_EQ(ReadFile(h.home + "/msgs/MSG1.IX"), before.ix);
  EXPECT_EQ(ReadFile(h.home + "/msgs/MSG1.DAT"), before.dat);
}

// A node that takes the users table's write lock once the run has reported its second
// message, and keeps it: the walk over the users then waits for the table between two
// messages, and a stop signal during that wait ends the run at the wait's next pause (the
// messages before it stand; nothing of a third is begun). Without the stop the run would wait
// out its retries and fail.
class NodeTakesTheUsersTable : public TestHost {
 public:
  NodeTakesTheUsersTable(std::string programDir, std::string usersTable)
      : TestHost(std::move(programDir)), node_(SystemHost()), usersTable_(std::move(usersTable)) {
    node_.IsamStartup(isam::NetDosShare, 0x40000000);
  }
  ~NodeTakesTheUsersTable() override {
    if (table_) {
      node_.IsamTableUnlock(table_);
      node_.IsamTableClose(table_);
    }
    node_.IsamShutdown();
  }
  int Open(std::string_view path, Access access, FileHandle* out) override {
    const int e = TestHost::Open(path, access, out);
    if (e == 0 && path.find("BULLETIX.log") != std::string_view::npos) log_ = *out;
    return e;
  }
  int Create(std::string_view path, FileHandle* out) override {
    const int e = TestHost::Create(path, out);
    if (e == 0 && path.find("BULLETIX.log") != std::string_view::npos) log_ = *out;
    return e;
  }
  int Close(FileHandle h) override {
    if (h == log_) log_ = kNoHandle;  // its number may be handed out again for another file
    return TestHost::Close(h);
  }
  int Write(FileHandle h, const void* buffer, size_t n, size_t* done) override {
    const int e = TestHost::Write(h, buffer, n, done);
    if (h == log_ && ++blocks_ == 2) {
      isam::OpenOptions options;
      options.networked = true;
      node_.IsamTableOpen(table_, usersTable_, options);
      if (node_.IsamSucceeded()) node_.IsamTableLock(table_);
      locked = node_.IsamSucceeded();
      RaiseStopAtPause(5, testing::kSigTerm);
    }
    return e;
  }
  bool locked = false;

 private:
  isam::Engine node_;
  std::string usersTable_;
  isam::IsamTable* table_ = nullptr;
  FileHandle log_ = kNoHandle;
  int blocks_ = 0;
};

TEST(StopSignals, AStopWhileTheWalkWaitsForTheUsersTableEndsTheRun) {
  StopHome h(testing::NetworkedSample());
  h.Fresh();
  const Before before(h.home);
  int code = 0;
  {
    NodeTakesTheUsersTable host(h.logs, h.home + "/users/ALLUSERS");
    h.Prepare(host);
    code = driver::RunBulletix(host, h.Words({"/L:*"}));
    ASSERT_TRUE(host.locked);
    ExpectCleanStop(h, host, code, testing::kSigTerm, 2, before, "SIGTERM while the users table is held");
  }
}

// ---- Real runs.

constexpr int kMailingUsers = 4000;
// The run log holds this much once a few dozen messages have been reported.
constexpr uintmax_t kLogBytesMidRun = 20000;

// A sample home of thousands of generated users for real /L:* runs.
struct MailingHome : testing::GeneratedHome {
  explicit MailingHome(const tools::SampleOptions& sample) : GeneratedHome(sample, kMailingUsers, 120) {}
};

// Waits (at most a minute) until `ready` says so.
void Await(const std::function<bool()>& ready) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Waits until the run log shows a few dozen messages.
void AwaitMidRun(const std::string& logs) {
  Await([&] {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(logs + "/BULLETIX.log", ec);
    return !ec && size >= kLogBytesMidRun;
  });
}

struct MailingCase {
  const char* what;
  int signal;
  uint8_t networkKind;
  bool journal;
};

// A /L:* mailing to thousands of users on a terminal, signalled once the run log shows that
// a few dozen messages are in, and then signalled again and again (the later signals must
// not cut the end short).
TEST(StopSignals, RealRunsSignalledInTheMiddleOfAMassMailing) {
  const MailingCase cases[] = {
      {"SIGTERM, networked and journaled", testing::kSigTerm, 2, true},
      {"SIGINT, unshared", testing::kSigInt, 0, false},
      {"SIGHUP, networked", testing::kSigHup, 2, false},
  };
  for (const MailingCase& c : cases) {
    tools::SampleOptions options;
    options.networkKind = c.networkKind;
    options.journal = c.journal;
    MailingHome h(options);
    const std::string& home = h.home;
    const std::string& logs = h.logs;
    const int32_t totalBefore = testing::NodeTotal(home);

    testing::ProcessOptions o = h.options;
    o.terminal = true;
    std::thread signaller;
    o.onStart = [&](int pid) {
      signaller = std::thread([&, pid] {
        AwaitMidRun(logs);
        testing::SendSignal(pid, c.signal);
        // Once the stop is logged the run is ending (closing the base, the users database):
        // more signals of every kind must not cut that short. (Sent together with the first,
        // pending signals would be taken lowest number first, and the first would be lost.)
        // (The error log exists from the start of the run: the stop is its first entry.)
        Await([&] { return testing::ReadFile(logs + "/BULLETIX.err").find("Run stopped by signal") != std::string::npos; });
        for (int i = 0; i < 10; ++i) {
          for (int s : {testing::kSigTerm, testing::kSigInt, testing::kSigHup}) testing::SendSignal(pid, s);
        }
      });
    };
    const testing::ProcessResult r = testing::Run({BULLETIX_EXE, "/I:NEWS.TXT", "/C:1", "/L:*"}, o);
    signaller.join();

    const int stored = int(testing::StoredNumbers(home, 1).size());
    EXPECT_EQ(r.exitCode, 128 + c.signal) << c.what << "\n" << r.out.substr(0, 3000);
    std::printf("%s: stopped after %d of %d messages\n", c.what, stored, kMailingUsers);
    EXPECT_GT(stored, 0) << c.what;
    EXPECT_LT(stored, kMailingUsers) << c.what << ": the run ended before the signal";
    EXPECT_EQ(testing::NodeTotal(home) - totalBefore, stored) << c.what;
    EXPECT_EQ(int(testing::LoggedMessages(ReadFile(logs + "/BULLETIX.log")).size()), stored) << c.what;
    const std::string message = system::StopMessage(c.signal, uint32_t(stored));
    EXPECT_NE(ReadFile(logs + "/BULLETIX.err").find("ERROR! " + message + "\r\n"), std::string::npos)
        << c.what << "\n" << ReadFile(logs + "/BULLETIX.err");
    tools::HomeCheck check = tools::CheckHome(SystemHost(), home);
    EXPECT_TRUE(check.Sound()) << c.what << ":" << CheckText(check);
    // The terminal: the cursor hidden while the run went on; after the stop line the normal
    // colours and the cursor are given back.
    const size_t stop = r.out.find(message);
    ASSERT_NE(stop, std::string::npos) << c.what << "\n" << r.out.substr(0, 3000);
    EXPECT_LT(r.out.find("\x1b[?25l"), stop) << c.what;
    EXPECT_NE(r.out.find("\x1b[0m", stop), std::string::npos) << c.what;
    EXPECT_NE(r.out.find("\x1b[?25h", stop), std::string::npos) << c.what;

    // The home takes the next run as it would after a normal end.
    testing::ProcessOptions next = o;
    next.onStart = nullptr;
    next.terminal = false;
    const testing::ProcessResult all = testing::Run({BULLETIX_EXE, "/I:NEWS.TXT", "/C:1"}, next);
    EXPECT_EQ(all.exitCode, 0) << c.what << "\n" << all.out;
    EXPECT_EQ(testing::NodeTotal(home) - totalBefore, stored + 1) << c.what;
  }
}

// A signal set to be ignored when the program started (nohup) stays ignored: the run goes
// on to its end as if nothing had come.
TEST(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const std::string nohup = "/usr/bin/nohup";
  if (!std::filesystem::exists(nohup)) GTEST_SKIP() << "no " << nohup;
  MailingHome h(tools::SampleOptions{});
  testing::ProcessOptions o = h.options;
  std::thread signaller;
  o.onStart = [&](int pid) {
    signaller = std::thread([&, pid] {
      AwaitMidRun(h.logs);
      for (int i = 0; i < 5; ++i) testing::SendSignal(pid, testing::kSigHup);
    });
  };
  const testing::ProcessResult r = testing::Run({nohup, BULLETIX_EXE, "/I:NEWS.TXT", "/C:1", "/L:*"}, o);
  signaller.join();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(int(testing::StoredNumbers(h.home, 1).size()), kMailingUsers);
  EXPECT_EQ(ReadFile(h.logs + "/BULLETIX.err"), "");
}

}  // namespace
}  // namespace bx
