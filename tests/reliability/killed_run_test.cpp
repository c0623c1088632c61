// Real runs killed with SIGKILL at random moments while they post to every user. After each
// kill the next run must open the home, leave it sound, post every message and count them;
// nothing the killed run reported in its run log may be missing.
#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx {
namespace {

using namespace bx::testing;

constexpr int kConference = 2;  // a conference without rings yet: the runs create them
constexpr int kGeneratedUsers = 60;

struct KilledRuns : testing::TrialHome {
  std::map<std::string, std::optional<std::string>> env;
  int users = 0;

  explicit KilledRuns(const tools::SampleOptions& options) : TrialHome(options) {
    tools::UsersJob job;
    job.generate = kGeneratedUsers;
    job.append = true;
    if (tools::BuildUsers(SystemHost(), home, job) != 0) ADD_FAILURE() << "generated users";
    users = testing::kSampleUserCount + kGeneratedUsers;
    env = testing::ProgramEnv(made.env);
    env["BULLETIX_LOG_DIR"] = logs;
    KeepAsTemplate();
  }

  std::vector<std::string> Argv(const std::string& to = "/L:*") const {
    return {BULLETIX_EXE, "/I:" + home + "/NEWS.TXT", "/C:" + std::to_string(kConference), to};
  }
  testing::ProcessOptions Options() const {
    testing::ProcessOptions o;
    o.cwd = home;
    o.env = env;
    o.timeoutSeconds = 120;
    return o;
  }
  void Fresh() {
    CopyTemplate();
    std::filesystem::remove(logs + "/BULLETIX.log");
    std::filesystem::remove(logs + "/BULLETIX.err");
  }

  // How long a whole run takes, in microseconds (the best of three).
  int64_t CleanRunMicros() {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
      Fresh();
      auto start = std::chrono::steady_clock::now();
      testing::ProcessResult r = testing::Run(Argv(), Options());
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(int(testing::StoredNumbers(home, kConference).size()), users);
      best = std::min<int64_t>(best, us);
    }
    return best;
  }

  // Kills one run after `delayUs`; then the next run. Returns how many messages the killed
  // run left in the base.
  int KillAndRecover(int64_t delayUs, const std::string& what) {
    Fresh();
    const int32_t totalBefore = testing::NodeTotal(home);
    {
      testing::Child child(Argv(), Options());
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      child.Kill(testing::kKillSignal);
      child.Wait();
    }
    const std::vector<uint16_t> left = testing::StoredNumbers(home, kConference);
    const auto killedLog = testing::LoggedMessages(ReadFile(logs + "/BULLETIX.log"));
    std::filesystem::remove(logs + "/BULLETIX.log");

    // The next runs post to somebody else than the killed run was posting to: a message to
    // ALL, then a private one to one user. Whatever the kill left, no ListHead or link may
    // lead into them, and NODEINFO.DAT counts no more than the base holds.
    for (const char* to : {"/T:ALL", "/T:John Doe"}) {
      testing::ProcessResult one = testing::Run(Argv(to), Options());
      EXPECT_EQ(one.exitCode, 0) << what << ": " << to << "\n" << one.out << ReadFile(logs + "/BULLETIX.err");
    }
    std::filesystem::remove(logs + "/BULLETIX.log");
    {
      tools::HomeCheck check = tools::CheckHome(SystemHost(), home);
      EXPECT_TRUE(check.Sound()) << what << ", after a message to ALL and one to John Doe:" << CheckText(check);
      const int held = int(testing::StoredNumbers(home, kConference).size());
      EXPECT_LE(testing::NodeTotal(home) - totalBefore, held) << what;
    }

    testing::ProcessResult r = testing::Run(Argv(), Options());
    EXPECT_EQ(r.exitCode, 0) << what << ": the next run failed\n" << r.out << ReadFile(logs + "/BULLETIX.err");
    const std::vector<uint16_t> stored = testing::StoredNumbers(home, kConference);
    const std::set<uint16_t> storedSet(stored.begin(), stored.end());
    const auto nextLog = testing::LoggedMessages(ReadFile(logs + "/BULLETIX.log"));
    EXPECT_EQ(int(nextLog.size()), users) << what;
    for (const auto& logged : {killedLog, nextLog}) {
      for (auto [conference, number] : logged) {
        EXPECT_EQ(conference, kConference) << what;
        EXPECT_TRUE(storedSet.count(uint16_t(number))) << what << ": message " << number << " logged, not stored";
      }
    }
    for (size_t i = 1; i < stored.size(); ++i) EXPECT_LT(stored[i - 1], stored[i]) << what;
    // The next run's messages are all counted; the killed run's at most once each (a run
    // killed before its base was closed has raised no totals).
    const int32_t counted = testing::NodeTotal(home) - totalBefore;
    const int kept = int(stored.size()) - users - 2;
    EXPECT_GE(kept, int(killedLog.size())) << what;
    EXPECT_GE(counted, users + 2) << what;
    EXPECT_LE(counted, users + 2 + kept) << what;
    tools::HomeCheck check = tools::CheckHome(SystemHost(), home);
    EXPECT_TRUE(check.Sound()) << what << ":" << CheckText(check);
    return int(left.size());
  }

  void Loop(int kills, uint32_t seed) {
    const int64_t clean = CleanRunMicros();
    std::mt19937 random(seed);
    // Most kills land inside the run; a few before it has opened anything, a few after.
    std::uniform_int_distribution<int64_t> delay(0, clean + clean / 10);
    int midRun = 0;
    for (int i = 0; i < kills; ++i) {
      const int64_t us = delay(random);
      const std::string what = "kill " + std::to_string(i + 1) + " after " + std::to_string(us) + " us";
      const int left = KillAndRecover(us, what);
      if (left > 0 && left < users) ++midRun;
      if (::testing::Test::HasFailure()) return;
    }
    std::printf("%d kills (seed %u, a clean run %lld us): %d left a base part posted\n", kills, seed,
                static_cast<long long>(clean), midRun);
  }
};

// BULLETIX_KILLS and BULLETIX_KILL_SEED change the number of kills per test and the seed,
// for longer runs by hand.
int Kills() {
  const char* v = std::getenv("BULLETIX_KILLS");
  return v ? std::atoi(v) : 50;
}
uint32_t Seed(uint32_t fallback) {
  const char* v = std::getenv("BULLETIX_KILL_SEED");
  return v ? uint32_t(std::strtoul(v, nullptr, 10)) : fallback;
}

TEST(KilledRuns, AHomeLeftByAKilledRunIsMadeWholeByTheNextRun) {
  KilledRuns runs{tools::SampleOptions{}};
  runs.Loop(Kills(), Seed(1));
}

TEST(KilledRuns, NetworkedAndJournaled) {
  tools::SampleOptions options;
  options.networkKind = 2;
  options.journal = true;
  KilledRuns runs{options};
  runs.Loop(Kills(), Seed(1) + 1);
}

}  // namespace
}  // namespace bx
