// Whole posting runs, in process, with one fault at every point the run reaches: the n-th
// write, open, lock or allocation fails, or the machine stops at the n-th write (every
// later write lost), for every n up to what a clean run uses. After each trial the home must
// be sound, every message the run log reports must be in the base, the node totals must
// count exactly the messages added, and a following clean run must post correctly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "reliability/reliability_support.h"
#include "support/tempdir.h"
#include "support/home.h"
#include "system/stop.h"

namespace bx {
namespace {

using namespace bx::testing;

struct Scenario {
  const char* name;
  tools::SampleOptions options;
  std::vector<std::string> words;  // "%T" stands for the text file, "%A" for the attachment
  int messages;                    // what a clean run adds
};

constexpr int kConference = 1;
constexpr char kAttachment[] = "attached\r\n";

std::vector<Scenario> Scenarios() {
  tools::SampleOptions unshared;
  tools::SampleOptions shared;  // the nodes share the files: every lock is taken
  shared.networkKind = 2;
  tools::SampleOptions journaled = shared;
  journaled.journal = true;
  const int all = testing::kSampleUserCount;
  return {
      {"single", shared, {"/I:%T", "/C:1", "/T:mary", "ann", "smith", "/S:Hello"}, 1},
      {"all_users", shared, {"/I:%T", "/C:1", "/L:*"}, all},
      {"attachment", shared, {"/I:%T", "/C:1", "/T:john", "doe", "/A:%A"}, 1},
      {"journaled", journaled, {"/I:%T", "/C:1", "/L:*"}, all},
      {"unshared", unshared, {"/I:%T", "/C:1", "/L:*"}, all},
  };
}

enum class Fault { kWrite, kOpen, kLockOnce, kLockHeld, kAllocation, kCrash, kStop };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kWrite: return "write";
    case Fault::kOpen: return "open";
    case Fault::kLockOnce: return "lock refused once";
    case Fault::kLockHeld: return "lock held from then on";
    case Fault::kAllocation: return "allocation";
    case Fault::kCrash: return "crash at write";
    case Fault::kStop: return "SIGTERM after write";
  }
  return "?";
}

// One trial directory: the home (copied from the scenario's template) and beside it the
// program directory where the logs go.
struct Trial {
  std::string home;
  std::string programDir;
  std::vector<std::string> words;
};

class FaultLoop {
 public:
  explicit FaultLoop(const Scenario& s) : scenario_(s) {
    // The home's configuration names its own directories, so every trial's copy is put back
    // at the path it was made at.
    home_ = tmp_ / "home";
    template_ = tmp_ / "home.template";
    std::string error;
    tools::SampleHome made;
    if (!testing::MakeUsersHome(home_, s.options, &made, &error)) ADD_FAILURE() << error;
    env_ = made.env;
    testing::WriteFile(home_ + "/NEWS.TXT", testing::kNewsText);
    testing::WriteFile(home_ + "/REPORT.TXT", kAttachment);
    // Every addressee already has a message in the conference, so the faulted run links into
    // rings (rewriting the head and the last message) rather than starting them.
    Trial prime = MakeTrial("prime", home_);
    TestHost host(prime.programDir);
    Prepare(host, prime);
    std::vector<std::string> words = prime.words;
    words[2] = "/L:*";
    words.resize(3);
    if (driver::RunBulletix(host, words) != 0) ADD_FAILURE() << "the priming run failed";
    std::filesystem::remove_all(tmp_ / "prime-logs");
    std::filesystem::rename(home_, template_);
  }

  // What a clean run uses: writes, opens, locks, allocations.
  struct Counts {
    int writes = 0, opens = 0, locks = 0, allocations = 0;
  };
  Counts CleanCounts() {
    Trial t = NewTrial("clean");
    TestHost host(t.programDir);
    Prepare(host, t);
    EXPECT_EQ(driver::RunBulletix(host, t.words), 0) << ReadFile(t.programDir + "/BULLETIX.err");
    return {host.WriteCount(), host.OpenCount(), host.LockCount(), host.AllocationCount()};
  }

  void RunTrial(Fault fault, int n) {
    const std::string what = std::string(scenario_.name) + ", " + FaultName(fault) + " " + std::to_string(n);
    Trial t = NewTrial("trial");
    const std::vector<uint16_t> before = testing::StoredNumbers(t.home, kConference);
    const int32_t totalBefore = testing::NodeTotal(t.home);
    int code = 0;
    std::string screen;
    {
      TestHost host(t.programDir);
      Prepare(host, t);
      switch (fault) {
        case Fault::kWrite: host.FailWriteAfter(n, kDosWriteFault); break;
        case Fault::kOpen: host.FailOpenAfter(n, kDosAccessDenied); break;
        case Fault::kLockOnce: host.RefuseLockAfter(n, 1); break;
        case Fault::kLockHeld: host.RefuseLockAfter(n, -1); break;
        case Fault::kAllocation: host.FailAllocationAfter(n, 1); break;
        case Fault::kCrash: host.CrashAfterWrites(n); break;
        case Fault::kStop: host.RaiseStopAfterWrites(n, testing::kSigTerm); break;
      }
      code = driver::RunBulletix(host, t.words);
      screen = host.console.text;
    }
    ++exitCodes_[code];
    const std::string errorLog = ReadFile(t.programDir + "/BULLETIX.err");
    const std::string runLog = ReadFile(t.programDir + "/BULLETIX.log");
    const std::vector<uint16_t> after = testing::StoredNumbers(t.home, kConference);
    const int added = int(after.size()) - int(before.size());

    if (fault == Fault::kCrash) {
      // The machine stopped: nothing after the n-th write reached the disk, so neither the
      // error log nor the totals can speak for the run. The next run must find the home
      // usable and leave it sound.
      ASSERT_GE(added, 0) << what;
      EXPECT_LE(testing::NodeTotal(t.home) - totalBefore, added) << what << ": the totals count a lost message";
    } else {
      // Exit 0 only when every message went in; 1 with the error logged; or, when a log
      // itself could not be written, the I/O error number with the failed log named on screen.
      if (code == 0) {
        EXPECT_EQ(added, scenario_.messages) << what << ": exit 0 but not every message was added";
        // A stop signal that came while the run was ending (its last writes) changes nothing.
        if (fault == Fault::kStop) {
          EXPECT_EQ(errorLog, "") << what;
        }
      } else if (fault == Fault::kStop) {
        // The add under way was finished, no other begun; the stop is shown and logged with
        // the number of messages added.
        EXPECT_EQ(code, 128 + testing::kSigTerm) << what << "\n" << errorLog;
        EXPECT_NE(errorLog.find("ERROR! " + system::StopMessage(testing::kSigTerm, uint32_t(added)) + "\r\n"),
                  std::string::npos)
            << what << "\n" << errorLog;
        EXPECT_NE(screen.find(system::StopMessage(testing::kSigTerm, uint32_t(added))), std::string::npos) << what;
        EXPECT_EQ(int(testing::LoggedMessages(runLog).size()), added) << what;
      } else if (code == 1) {
        // Logged, or the error log itself could not be opened (checked before anything is
        // posted): then the screen says so and nothing was added.
        if (screen.find("ERROR!  Writing to the error log.  Program halted!") != std::string::npos) {
          EXPECT_EQ(added, 0) << what << ": the error log failed after messages were added";
        } else {
          EXPECT_NE(errorLog.find("ERROR! "), std::string::npos) << what << ": exit 1 with no error logged";
        }
      } else {
        EXPECT_EQ(code, kDosWriteFault) << what << "\n" << screen;
        EXPECT_NE(screen.find("ERROR! Writing "), std::string::npos) << what << "\n" << screen;
      }
      tools::HomeCheck r = tools::CheckHome(SystemHost(), t.home);
      EXPECT_TRUE(r.Sound()) << what << ":" << CheckText(r) << "\n" << errorLog;
      // The totals count exactly the messages added, unless NODEINFO.DAT itself could not be
      // opened or locked at the end: then they are left as they were, and the error says so.
      const int32_t counted = testing::NodeTotal(t.home) - totalBefore;
      if (errorLog.find("NODEINFO.DAT") != std::string::npos && counted == 0) {
        EXPECT_EQ(code, 1) << what;
      } else {
        EXPECT_EQ(counted, added) << what << "\n" << errorLog;
      }
      // Every message reported in the run log is in the base.
      std::set<uint16_t> stored(after.begin(), after.end());
      for (auto [conference, number] : testing::LoggedMessages(runLog)) {
        EXPECT_EQ(conference, kConference) << what;
        EXPECT_TRUE(stored.count(uint16_t(number))) << what << ": message " << number << " logged, not stored";
      }
      EXPECT_LE(int(testing::LoggedMessages(runLog).size()), added) << what;
    }

    // A clean run afterwards posts every message and counts them; what it reports in its
    // run log is in the base, in ascending numbers.
    const int32_t totalMiddle = testing::NodeTotal(t.home);
    std::string nextScreen;
    std::filesystem::remove(t.programDir + "/BULLETIX.err");
    std::filesystem::remove(t.programDir + "/BULLETIX.log");
    {
      TestHost host(t.programDir);
      Prepare(host, t);
      EXPECT_EQ(driver::RunBulletix(host, t.words), 0) << what << ": the next run failed\n"
                                               << ReadFile(t.programDir + "/BULLETIX.err");
      nextScreen = host.console.text;
    }
    const std::vector<uint16_t> last = testing::StoredNumbers(t.home, kConference);
    const std::set<uint16_t> stored(last.begin(), last.end());
    const auto logged = testing::LoggedMessages(ReadFile(t.programDir + "/BULLETIX.log"));
    EXPECT_EQ(int(logged.size()), scenario_.messages) << what << "\n" << nextScreen;
    for (auto [conference, number] : logged) {
      EXPECT_TRUE(stored.count(uint16_t(number))) << what << ": message " << number << " logged, not stored";
    }
    EXPECT_EQ(testing::NodeTotal(t.home) - totalMiddle, scenario_.messages) << what;
    for (size_t i = 1; i < last.size(); ++i) EXPECT_LT(last[i - 1], last[i]) << what;
    tools::HomeCheck r = tools::CheckHome(SystemHost(), t.home);
    EXPECT_TRUE(r.Sound()) << what << ", after the next run:" << CheckText(r);
    // Every stored message's attachment is there, whole (the faulted run's too).
    for (const testing::StoredEntry& m : testing::ReadBase(t.home, kConference)) {
      if (m.attachName.empty()) continue;
      ++attachmentsSeen_;
      EXPECT_EQ(ReadFile(t.home + "/attach/" + m.attachName), kAttachment) << what << ": " << m.attachName;
    }
  }

  void Loop(Fault fault, int count) {
    for (int n = 1; n <= count; ++n) {
      RunTrial(fault, n);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "stopped at " << FaultName(fault) << " " << n << " of " << count;
        return;
      }
    }
    std::string codes;
    for (auto [code, times] : exitCodes_) codes += " exit " + std::to_string(code) + ": " + std::to_string(times);
    std::printf("%s: %s 1 .. %d;%s; %d attachments checked\n", scenario_.name, FaultName(fault), count, codes.c_str(), attachmentsSeen_);
  }

 private:
  Trial MakeTrial(const std::string& name, const std::string& home) {
    Trial t;
    t.home = home;
    t.programDir = tmp_ / (name + "-logs");
    std::filesystem::remove_all(t.programDir);
    std::filesystem::create_directories(t.programDir);
    for (std::string w : scenario_.words) {
      if (w == "/I:%T") w = "/I:" + home + "/NEWS.TXT";
      if (w == "/A:%A") w = "/A:" + home + "/REPORT.TXT";
      t.words.push_back(w);
    }
    return t;
  }
  Trial NewTrial(const std::string& name) {
    testing::CopyTree(template_, home_);
    return MakeTrial(name, home_);
  }
  void Prepare(TestHost& host, const Trial& t) {
    for (const auto& [name, value] : env_) host.SetEnv(name, value);
    host.SetEnv("WCHOME", t.home);
  }

  const Scenario& scenario_;
  std::map<int, int> exitCodes_;
  int attachmentsSeen_ = 0;
  TempDir tmp_;
  std::string home_;
  std::string template_;
  std::vector<std::pair<std::string, std::string>> env_;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class FaultLoops : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultLoops, EveryWriteFails) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kWrite, loop.CleanCounts().writes);
}

TEST_P(FaultLoops, EveryOpenFails) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kOpen, loop.CleanCounts().opens);
}

TEST_P(FaultLoops, EveryLockIsRefusedOnceAndTheRunGoesOn) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kLockOnce, loop.CleanCounts().locks);
}

TEST_P(FaultLoops, EveryLockIsHeldByANodeThatNeverLetsGo) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kLockHeld, loop.CleanCounts().locks);
}

TEST_P(FaultLoops, EveryAllocationFails) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kAllocation, loop.CleanCounts().allocations);
}

TEST_P(FaultLoops, TheMachineStopsAtEveryWrite) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kCrash, loop.CleanCounts().writes);
}

TEST_P(FaultLoops, AStopSignalArrivesAfterEveryWrite) {
  FaultLoop loop(GetParam());
  loop.Loop(Fault::kStop, loop.CleanCounts().writes);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultLoops, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace bx
