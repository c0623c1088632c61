// One run at a time on a home whose nodes share no locks (NetworkKind 0): each run holds a
// host lock on USERCONF.DAT's byte 0x7FFFFFFF for its whole length; a second run waits with
// the retry notice and, past the retries, stops with "Another Bulletix run is using this BBS
// home", nothing written. Networked homes take no such lock. In process, with the lock held
// by this test through a handle of its own (a real lock: two handles of one process exclude
// each other) and pauses that take no time; then real runs started together.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "reliability/reliability_support.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/home.h"
#include "system/stop.h"
#include "wildcat/homelock.h"

namespace bx {
namespace {

using namespace bx::testing;

constexpr char kBusyHome[] = "Another Bulletix run is using this BBS home";

std::string UserConf(const std::string& home) { return home + "/users/USERCONF.DAT"; }

// The home lock as another run would hold it, through a handle of its own.
class HeldHomeLock {
 public:
  explicit HeldHomeLock(const std::string& home) {
    EXPECT_EQ(SystemHost().Open(UserConf(home), Access::kReadWrite, &handle_), 0);
    EXPECT_EQ(SystemHost().LockRegion(handle_, wildcat::kHomeLockOffset, wildcat::kHomeLockLength), 0);
  }
  ~HeldHomeLock() { Release(); }
  HeldHomeLock(const HeldHomeLock&) = delete;
  HeldHomeLock& operator=(const HeldHomeLock&) = delete;
  void Release() {
    if (handle_ != kNoHandle) SystemHost().Close(handle_);
    handle_ = kNoHandle;
  }

 private:
  FileHandle handle_ = kNoHandle;
};

// True when another handle can take the home lock at this moment.
bool HomeLockFree(const std::string& home) {
  Host& host = SystemHost();
  FileHandle h = kNoHandle;
  if (host.Open(UserConf(home), Access::kReadWrite, &h) != 0) return false;
  const bool free = host.LockRegion(h, wildcat::kHomeLockOffset, wildcat::kHomeLockLength) == 0;
  host.Close(h);
  return free;
}

struct LockHome : testing::TrialHome {
  explicit LockHome(const tools::SampleOptions& options = {}) : TrialHome(options) {}
  std::vector<std::string> Words() const { return {"/I:" + home + "/NEWS.TXT", "/C:1", "/L:*"}; }
};

// A home another run holds, its files as they were before, and this run's host with the
// home's settings, whose notice is drawn on a terminal.
struct HeldHome : LockHome {
  const std::map<std::string, std::string> before = testing::FilesUnder(home);
  HeldHomeLock other{home};
  TestHost host{logs};
  HeldHome() {
    Prepare(host);
    host.console.terminal = true;
  }
};

// A run that finds the home held for longer than the retries last writes nothing at all.
TEST(HomeLock, ASecondRunWaitsThroughTheRetriesAndStopsWithNothingWritten) {
  HeldHome h;
  TestHost& host = h.host;
  EXPECT_EQ(driver::RunBulletix(host, h.Words()), 1);
  EXPECT_EQ(testing::FilesUnder(h.home), h.before);
  EXPECT_NE(h.ErrorLog().find(std::string("ERROR! ") + kBusyHome + "\r\n"), std::string::npos) << h.ErrorLog();
  EXPECT_NE(host.console.text.find(std::string("ERROR! ") + kBusyHome + "\n"), std::string::npos);
  // The usual wait: 50 retries with the notice, pauses of 500 to 999 ms.
  ASSERT_EQ(host.console.draws.size(), 50u);
  EXPECT_NE(host.console.draws.front().find(" LockRetry #0"), std::string::npos);
  EXPECT_NE(host.console.draws.back().find(" LockRetry #49"), std::string::npos);
  EXPECT_GE(host.TotalSleptMs(), 50u * 500);
  EXPECT_LE(host.TotalSleptMs(), 50u * 999);
  EXPECT_EQ(host.console.text.find("Sending to All users"), std::string::npos);
}

// A stop signal ends the wait at its next pause, nothing written.
TEST(HomeLock, AStopSignalEndsTheWait) {
  HeldHome h;
  TestHost& host = h.host;
  host.RaiseStopAtPause(3, testing::kSigInt);
  EXPECT_EQ(driver::RunBulletix(host, h.Words()), 128 + testing::kSigInt);
  EXPECT_EQ(testing::FilesUnder(h.home), h.before);
  EXPECT_NE(h.ErrorLog().find("ERROR! " + system::StopMessage(testing::kSigInt, 0) + "\r\n"), std::string::npos)
      << h.ErrorLog();
  EXPECT_EQ(host.console.draws.size(), 3u);
  EXPECT_FALSE(host.console.saved);  // the notice is taken off the screen
}

// The other run ends while this one waits: the wait ends, the notice goes, the run posts.
class ReleasingHost : public TestHost {
 public:
  ReleasingHost(std::string programDir, HeldHomeLock& other, int pauses)
      : TestHost(std::move(programDir)), other_(other), pauses_(pauses) {}
  void SleepMs(uint32_t ms) override {
    TestHost::SleepMs(ms);
    if (--pauses_ == 0) other_.Release();
  }

 private:
  HeldHomeLock& other_;
  int pauses_;
};

TEST(HomeLock, ARunWaitsForTheOtherToEnd) {
  LockHome h;
  HeldHomeLock other(h.home);
  ReleasingHost host(h.logs, other, 3);
  h.Prepare(host);
  host.console.terminal = true;  // the notice is drawn on a terminal
  EXPECT_EQ(driver::RunBulletix(host, h.Words()), 0) << h.ErrorLog();
  EXPECT_EQ(int(testing::StoredNumbers(h.home, 1).size()), testing::kSampleUserCount);
  EXPECT_EQ(host.console.draws.size(), 3u);
  EXPECT_FALSE(host.console.saved);
  EXPECT_TRUE(HomeLockFree(h.home));  // given back at the end
}

// The lock is held from before the users database is opened until the last file is written:
// NODEINFO.DAT is read at the start before it is taken, and its totals are raised at the end
// while it is still held.
class ProbingHost : public TestHost {
 public:
  ProbingHost(std::string programDir, std::string home) : TestHost(std::move(programDir)), home_(std::move(home)) {}
  int Open(std::string_view path, Access access, FileHandle* out) override {
    if (path.find("NODEINFO.DAT") != std::string_view::npos) freeAtNodeInfo.push_back(HomeLockFree(home_));
    if (path.find("ALLUSERS.DAT") != std::string_view::npos) freeAtUsers.push_back(HomeLockFree(home_));
    return TestHost::Open(path, access, out);
  }
  std::vector<bool> freeAtNodeInfo;
  std::vector<bool> freeAtUsers;

 private:
  std::string home_;
};

TEST(HomeLock, HeldForTheWholeRunOnAnUnsharedHomeOnly) {
  {
    LockHome h;
    ProbingHost host(h.logs, h.home);
    h.Prepare(host);
    EXPECT_EQ(driver::RunBulletix(host, h.Words()), 0) << h.ErrorLog();
    EXPECT_EQ(host.freeAtNodeInfo, (std::vector<bool>{true, false}));
    ASSERT_FALSE(host.freeAtUsers.empty());
    for (bool free : host.freeAtUsers) EXPECT_FALSE(free);
    EXPECT_TRUE(HomeLockFree(h.home));
  }
  {  // networked: the runs post side by side under the per-add locks
    tools::SampleOptions shared;
    shared.networkKind = 2;
    LockHome h(shared);
    HeldHomeLock other(h.home);
    TestHost host(h.logs);
    h.Prepare(host);
    EXPECT_EQ(driver::RunBulletix(host, h.Words()), 0) << h.ErrorLog();
    EXPECT_TRUE(host.console.draws.empty());
    EXPECT_EQ(int(testing::StoredNumbers(h.home, 1).size()), testing::kSampleUserCount);
  }
}

// ---- Real runs.

constexpr int kRealUsers = 300;

struct RealHome : testing::GeneratedHome {
  explicit RealHome(int users) : GeneratedHome(tools::SampleOptions{}, users, 300) {}
  std::vector<std::string> Argv(const std::string& subject) const {
    return {BULLETIX_EXE, "/I:NEWS.TXT", "/C:1", "/L:*", "/S:" + subject};
  }
};

// Runs the posters at once, each on a terminal of its own (where the retry notice shows);
// `whileStarting` runs meanwhile on this thread.
std::vector<testing::ProcessResult> RunTogether(const RealHome& h, const std::vector<std::string>& subjects,
                                                const std::function<void()>& whileStarting = {}) {
  std::vector<testing::ProcessResult> results(subjects.size());
  std::vector<std::thread> threads;
  testing::ProcessOptions o = h.options;
  o.terminal = true;
  for (size_t i = 0; i < subjects.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = testing::Run(h.Argv(subjects[i]), o); });
  }
  if (whileStarting) whileStarting();
  for (std::thread& t : threads) t.join();
  return results;
}

// Three mailings started together on an unshared home each post every message exactly once:
// first as they come, then held back together by a run that keeps the home for a second and
// a half (each then waits with the notice, and they take the home one after the other).
TEST(HomeLock, ThreeRealRunsAtOnceOnAnUnsharedHome) {
  RealHome h(kRealUsers);
  const int32_t totalBefore = testing::NodeTotal(h.home);
  std::vector<testing::ProcessResult> results = RunTogether(h, {"Run A", "Run B", "Run C"});
  std::vector<testing::ProcessResult> held;
  {
    HeldHomeLock other(h.home);
    held = RunTogether(h, {"Run D", "Run E", "Run F"}, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      other.Release();
    });
  }
  for (const testing::ProcessResult& r : held) {
    EXPECT_NE(r.out.find(" LockRetry #0"), std::string::npos) << r.out.substr(0, 2000);
  }
  results.insert(results.end(), held.begin(), held.end());
  for (const testing::ProcessResult& r : results) EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 2000);
  EXPECT_EQ(ReadFile(h.logs + "/BULLETIX.err"), "");

  const std::vector<testing::StoredEntry> stored = testing::ReadBase(h.home, 1);
  std::map<std::pair<std::string, int32_t>, int> seen;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(stored[i - 1].number, stored[i].number);
    }
    ++seen[{stored[i].subject, stored[i].toUserId}];
  }
  const int runs = int(results.size());
  EXPECT_EQ(int(stored.size()), runs * kRealUsers);
  std::map<std::string, int> perRun;
  for (const auto& [key, times] : seen) {
    EXPECT_EQ(times, 1) << key.first << " to " << key.second;
    ++perRun[key.first];
  }
  for (const char* s : {"Run A", "Run B", "Run C", "Run D", "Run E", "Run F"}) EXPECT_EQ(perRun[s], kRealUsers) << s;
  EXPECT_EQ(testing::NodeTotal(h.home) - totalBefore, runs * kRealUsers);
  EXPECT_EQ(int(testing::LoggedMessages(ReadFile(h.logs + "/BULLETIX.log")).size()), runs * kRealUsers);
  tools::HomeCheck check = tools::CheckHome(SystemHost(), h.home);
  EXPECT_TRUE(check.Sound()) << CheckText(check);
}

// A real run waiting for the home stops on SIGTERM at its next pause, nothing written.
TEST(HomeLock, ARealRunWaitingForTheHomeStopsOnSigterm) {
  RealHome h(20);
  const auto before = testing::FilesUnder(h.home);
  HeldHomeLock other(h.home);
  testing::ProcessOptions o = h.options;
  o.terminal = true;
  std::thread signaller;
  o.onStart = [&](int pid) {
    signaller = std::thread([pid] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      testing::SendSignal(pid, testing::kSigTerm);
    });
  };
  const testing::ProcessResult r = testing::Run(h.Argv("Waiting"), o);
  signaller.join();
  EXPECT_EQ(r.exitCode, 128 + testing::kSigTerm) << r.out;
  EXPECT_NE(r.out.find(" LockRetry #0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR! " + system::StopMessage(testing::kSigTerm, 0)), std::string::npos) << r.out;
  EXPECT_EQ(testing::FilesUnder(h.home), before);
}

}  // namespace
}  // namespace bx
