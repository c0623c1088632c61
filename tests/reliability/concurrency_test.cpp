// Eight real runs posting into one conference at once, beside a node stand-in that adds
// messages, adds and changes users and raises the node totals the way a node does. After
// all have ended: every message is there exactly once, the numbers ascend, every ring is
// whole, NODEINFO.DAT counts every message, and no run ended by a time-out.
//
// The normal test run posts 200 messages from each run; BULLETIX_CONCURRENT_MESSAGES sets
// another number (scripts/concurrency.sh runs the full 1,000).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "wildcat/msgheader.h"

namespace bx {
namespace {

using namespace bx::testing;

constexpr int kPosters = 8;
constexpr int kConference = 1;
constexpr int32_t kFirstId = 100;

int MessagesPerRun() {
  const char* v = std::getenv("BULLETIX_CONCURRENT_MESSAGES");
  return v ? std::max(1, std::atoi(v)) : 200;
}

void PostersBesideANode(const tools::SampleOptions& options) {
  const int perRun = MessagesPerRun();
  const int nodeMessages = perRun;
  TempDir tmp;
  const std::string home = tmp / "home";
  tools::SampleHome made;
  std::string error;
  ASSERT_TRUE(tools::BuildSampleHome(SystemHost(), home, options, &made, &error)) << error;
  // One VIP user per message of a run; every run posts to each of them once (the users the
  // node adds meanwhile are NORMAL).
  std::string users;
  for (int i = 0; i < perRun; ++i) {
    const int32_t id = kFirstId + i;
    users += "User " + std::to_string(id) + "\t" + std::to_string(id) + "\tVIP\n";
  }
  testing::WriteFile(home + "/users.txt", users);
  testing::WriteFile(home + "/NEWS.TXT", testing::kNewsText);
  tools::UsersJob job;
  job.usersFile = home + "/users.txt";
  ASSERT_EQ(tools::BuildUsers(SystemHost(), home, job), 0);
  const int32_t totalBefore = testing::NodeTotal(home);

  testing::ProcessOptions o;
  o.cwd = home;
  o.env = testing::ProgramEnv(made.env);
  o.env["BULLETIX_LOG_DIR"] = tmp.path();
  o.env["NO_COLOR"] = std::nullopt;
  o.terminal = true;  // the lock retry notice is drawn on a terminal only
  o.timeoutSeconds = 3600;

  std::vector<testing::ProcessResult> results(kPosters + 1);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    threads.emplace_back([&, p] {
      results[p] = testing::Run({BULLETIX_EXE, "/I:NEWS.TXT", "/C:" + std::to_string(kConference), "/L:VIP",
                                 "/S:Poster", std::to_string(p), "/X"},
                                o);
    });
  }
  threads.emplace_back([&] {
    testing::ProcessOptions n = o;
    n.terminal = false;
    results[kPosters] = testing::Run({NODE_STANDIN_EXE, home, std::to_string(kConference), std::to_string(nodeMessages),
                                      std::to_string(kFirstId), std::to_string(perRun), "7"},
                                     n);
  });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // No run ended early (a time-out ends a run with 1 and an error).
  int longestRetries = -1;  // the highest " LockRetry #n" a run showed
  for (int p = 0; p < kPosters; ++p) {
    EXPECT_EQ(results[p].exitCode, 0) << "poster " << p << "\n" << results[p].out.substr(0, 2000);
    for (int n : testing::NumbersAfter(results[p].out, "LockRetry #")) longestRetries = std::max(longestRetries, n);
  }
  EXPECT_EQ(results[kPosters].exitCode, 0) << results[kPosters].out << results[kPosters].err;
  EXPECT_EQ(ReadFile(tmp / "BULLETIX.err"), "");

  // Every message exactly once, in ascending numbers.
  const std::vector<testing::StoredEntry> stored = testing::ReadBase(home, kConference);
  std::map<std::pair<std::string, int32_t>, int> seen;
  std::map<std::string, int> nodeSeen;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(stored[i - 1].number, stored[i].number);
    }
    if (stored[i].subject.rfind("Node message ", 0) == 0) {
      ++nodeSeen[stored[i].subject];
    } else {
      ++seen[{stored[i].subject, stored[i].toUserId}];
    }
  }
  EXPECT_EQ(int(stored.size()), kPosters * perRun + nodeMessages);
  for (int p = 0; p < kPosters; ++p) {
    for (int i = 0; i < perRun; ++i) {
      EXPECT_EQ((seen[{"Poster " + std::to_string(p), kFirstId + i}]), 1) << "poster " << p << " to " << kFirstId + i;
    }
  }
  for (int i = 0; i < nodeMessages; ++i) EXPECT_EQ(nodeSeen["Node message " + std::to_string(i)], 1) << i;
  EXPECT_EQ(testing::NodeTotal(home) - totalBefore, kPosters * perRun + nodeMessages);
  tools::HomeCheck check = tools::CheckHome(SystemHost(), home);
  EXPECT_TRUE(check.Sound()) << CheckText(check);

  const std::vector<int> nodeLongest = testing::NumbersAfter(results[kPosters].out, "longest add");
  std::printf("%d runs x %d messages + node %d: %.2f s; longest wait of a run: %d lock retries; "
              "the node's longest add: %s us\n",
              kPosters, perRun, nodeMessages, seconds, longestRetries + 1,
              nodeLongest.empty() ? "?" : std::to_string(nodeLongest[0]).c_str());
}

TEST(Concurrency, EightRunsBesideANode) {
  PostersBesideANode(testing::NetworkedSample());
}

TEST(Concurrency, EightRunsBesideANodeJournaled) {
  tools::SampleOptions options;
  options.networkKind = 2;
  options.journal = true;
  PostersBesideANode(options);
}

}  // namespace
}  // namespace bx
