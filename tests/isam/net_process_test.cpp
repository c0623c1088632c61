// Network stations in separate processes: a forked child is a station that dies (SIGKILL)
// while it holds the write lock, at every point of a short locked sequence; the surviving
// stations, or the next one to open, must repair the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"
#include "isam/isam.h"
#include "platform/bytes.h"
#include "testhost/faulty_host.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx::isam {
using bx::testing::FaultyHost;
namespace {

using bx::testing::TempDir;

constexpr int32_t kRecordLength = 48;
constexpr int kKeys = 2;
constexpr int kKeyLength = 20;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The structure of the table as the headers describe it: the data header and every key
// header (without the reserved byte, which carries no meaning).
std::vector<uint8_t> Headers(const std::string& name) {
  std::vector<uint8_t> dat = ReadAll(name + ".DAT"), ix = ReadAll(name + ".IX");
  std::vector<uint8_t> out(dat.begin(), dat.begin() + kDataHeaderLength);
  for (int k = 0; k < kKeys; ++k) {
    size_t at = size_t(k) * size_t(PageLengthFor(kKeyLength));
    for (size_t i = 0; i < size_t(kKeyHeaderLength); ++i)
      if (i != 21) out.push_back(ix[at + i]);
  }
  return out;
}

// Users 0..69 spread over the key range; later users sort before all of them, so that they
// fill pages that did not exist when the first 70 were added.
std::string KeyText(int i) {
  char text[24];
  if (i < 70)
    std::snprintf(text, sizeof text, "USER%04d", (i * 37) % 1000);
  else
    std::snprintf(text, sizeof text, "AUSER%04d", (i * 37) % 1000);
  return text;
}
// The key the dying station adds: among the later users, in a page the first 70 never used.
const char* const kCrashKey = "AUSER0950";

struct Station {
  explicit Station() : host(SystemHost()), engine(host) {
    host.SetInstantSleep(true);
    engine.IsamStartup(NetDosShare, 0x40000000);
  }
  ~Station() {
    if (table) engine.IsamTableClose(table);
  }
  bool Open(const std::string& name, bool journaled) {
    engine.IsamTableOpen(table, name, {.journaled = journaled, .networked = true});
    return engine.IsamSucceeded();
  }
  FaultyHost host;
  Engine engine;
  IsamTable* table = nullptr;
};

// The locked sequence every writer here runs: one record, then its entry in both keys.
// Returns false at the first failure.
bool AddOne(Engine& e, IsamTable* t, int i) {
  std::vector<uint8_t> rec(kRecordLength, uint8_t('a' + i % 26));
  int32_t n = 0;
  e.IsamTableLock(t);
  if (!e.IsamSucceeded()) return false;
  e.RecordAdd(t, n, rec.data());
  if (!e.IsamSucceeded()) return false;
  for (int k = 1; k <= kKeys; ++k) {
    e.KeyAdd(t, k, n, KeyText(i));
    if (!e.IsamSucceeded()) return false;
  }
  e.IsamTableUnlock(t);
  return e.IsamSucceeded();
}

// Walks key k from its start, handing every entry (record number and key) to `visit`; the
// walk must end at the end of the index.
void WalkKey(Engine& e, IsamTable* t, int k, const std::function<void(int32_t, const std::string&)>& visit) {
  e.KeyReset(t, k);
  int32_t n = 0;
  std::string key;  // the entry last received: KeyNext repositions from it
  for (;;) {
    e.KeyNext(t, k, n, key);
    if (!e.IsamSucceeded()) break;
    visit(n, key);
  }
  EXPECT_EQ(e.IsamStatus(), kEndOfIndex);
}

// Every entry of key k in order; also checks the order itself.
std::vector<std::string> Listing(Engine& e, IsamTable* t, int k) {
  std::vector<std::string> out;
  WalkKey(e, t, k, [&](int32_t, const std::string& key) {
    if (!out.empty()) {
      EXPECT_LE(out.back(), key);
    }
    out.push_back(key);
  });
  return out;
}

class DeadStation : public ::testing::Test {
 protected:
  // A table holding `entries` users (enough for a two-level tree, so that the next add can
  // split), built by one station that then closes.
  void Build(const std::string& name, bool journaled, int entries) {
    KeySpec specs[kMaxKeys] = {{kKeyLength, false}, {kKeyLength, true}};
    Station s;
    s.engine.IsamTableCreate(name, kRecordLength, kKeys, specs);
    ASSERT_TRUE(s.engine.IsamSucceeded()) << s.engine.IsamStatus();
    ASSERT_TRUE(s.Open(name, journaled)) << s.engine.IsamStatus();
    for (int i = 0; i < entries; ++i) ASSERT_TRUE(AddOne(s.engine, s.table, i)) << i;
  }

  // Forks a station that opens the table, arms a crash after `writes` more writes, runs
  // AddOne for user `i` and kills itself while it still holds the write lock.
  static void DieWhileLocked(const std::string& name, bool journaled, int writes,
                             const std::string& key) {
    int pid = bx::testing::Fork([&] {
      FaultyHost host(SystemHost());
      host.SetInstantSleep(true);
      Engine e(host);
      e.IsamStartup(NetDosShare, 0x40000000);
      IsamTable* t = nullptr;
      e.IsamTableOpen(t, name, {.journaled = journaled, .networked = true});
      if (!e.IsamSucceeded()) return 3;
      e.IsamTableLock(t);
      if (!e.IsamSucceeded()) return 4;
      host.CrashAfterWrites(writes);
      std::vector<uint8_t> rec(kRecordLength, 'z');
      int32_t n = 0;
      e.RecordAdd(t, n, rec.data());
      for (int k = 1; k <= kKeys; ++k) e.KeyAdd(t, k, n, key);
      bx::testing::KillSelf();
    });
    ASSERT_GT(pid, 0);
    ASSERT_EQ(bx::testing::WaitForChild(pid), bx::testing::kKilledExitCode);
  }

  TempDir dir_;
};

TEST_F(DeadStation, JournaledWriterKilledAtEveryWriteIsUndoneByTheNextStation) {
  constexpr int kFirst = 70;    // in the table before the survivors look at it
  constexpr int kLater = 100;   // added by another station after they looked
  constexpr int kTotal = kFirst + kLater;
  // Dry run on a copy: the header states after each committed operation of the sequence,
  // and the number of writes the sequence makes under the lock.
  const std::string model = dir_ / "M";
  Build(model, true, kTotal);
  std::vector<std::vector<uint8_t>> states{Headers(model)};
  int sequenceWrites = 0;
  {
    Station s;
    ASSERT_TRUE(s.Open(model, true));
    s.engine.IsamTableLock(s.table);
    const int w0 = s.host.WriteCount();
    std::vector<uint8_t> rec(kRecordLength, 'z');
    int32_t n = 0;
    s.engine.RecordAdd(s.table, n, rec.data());
    states.push_back(Headers(model));
    for (int k = 1; k <= kKeys; ++k) {
      s.engine.KeyAdd(s.table, k, n, kCrashKey);
      ASSERT_TRUE(s.engine.IsamSucceeded());
      states.push_back(Headers(model));
    }
    sequenceWrites = s.host.WriteCount() - w0;
    s.engine.IsamTableUnlock(s.table);
  }
  ASSERT_GT(sequenceWrites, 8);

  for (int writes = 0; writes <= sequenceWrites; ++writes) {
    SCOPED_TRACE("crash after " + std::to_string(writes) + " writes");
    TempDir d;
    const std::string name = d / "T";
    Build(name, true, kFirst);
    // Odd rounds: stations already open find the damage at their next read, with a view
    // older than the pages the dead station touched. Even rounds: the next station to open
    // finds it.
    const bool survivorsOpen = writes % 2 == 1;
    Station b, c;
    if (survivorsOpen) {
      ASSERT_TRUE(b.Open(name, true));
      ASSERT_TRUE(c.Open(name, true));
      int32_t n = 0;
      b.engine.KeyFind(b.table, 1, n, KeyText(0));
      c.engine.KeyFind(c.table, 1, n, KeyText(0));
      ASSERT_TRUE(c.engine.IsamSucceeded());
    }
    {
      Station later;
      ASSERT_TRUE(later.Open(name, true));
      for (int i = kFirst; i < kTotal; ++i) ASSERT_TRUE(AddOne(later.engine, later.table, i));
    }
    DieWhileLocked(name, true, writes, kCrashKey);
    if (!survivorsOpen) {
      ASSERT_TRUE(b.Open(name, true)) << b.engine.IsamStatus();
    }
    int32_t n = 0;
    b.engine.KeyFind(b.table, 1, n, KeyText(0));
    ASSERT_TRUE(b.engine.IsamSucceeded()) << b.engine.IsamStatus();

    // The table is as after the last operation the dead station completed.
    const std::vector<uint8_t> now = Headers(name);
    bool known = false;
    for (const auto& s : states) known = known || s == now;
    EXPECT_TRUE(known);
    // The repair was announced: the dialog file is clean and C must reread everything.
    std::vector<uint8_t> dia = ReadAll(name + ".DIA");
    ASSERT_EQ(dia.size(), 254u);
    EXPECT_EQ(dia[1] | (dia[2] << 8), 2000);
    if (survivorsOpen) {
      EXPECT_EQ(dia[size_t(3 + c.table->netState->stationNumber)], 0xFF);
    }
    // Both keys list consistently, and the survivors keep working.
    const auto k1 = Listing(b.engine, b.table, 1);
    const auto k2 = Listing(b.engine, b.table, 2);
    EXPECT_EQ(int(k1.size()), b.engine.EntryCount(b.table, 1));
    EXPECT_EQ(int(k2.size()), b.engine.EntryCount(b.table, 2));
    EXPECT_GE(k1.size(), size_t(kTotal));
    EXPECT_GE(k1.size(), k2.size());
    ASSERT_TRUE(AddOne(b.engine, b.table, kTotal + 1)) << b.engine.IsamStatus();
    if (survivorsOpen) {
      const auto c1 = Listing(c.engine, c.table, 1);
      EXPECT_EQ(c1.size(), k1.size() + 1);
    }
    b.engine.IsamTableClose(b.table);
    if (survivorsOpen) c.engine.IsamTableClose(c.table);
    auto check = bx::testing::Run({BULLETIX_INSPECT_EXE, "check", name});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}

TEST_F(DeadStation, PlainWriterKilledLeavesATableTheNextOpenRefuses) {
  const std::string name = dir_ / "T";
  Build(name, false, 5);
  DieWhileLocked(name, false, 1000, KeyText(5));  // dies after its changes, before the unlock
  Station b;
  EXPECT_FALSE(b.Open(name, false));
  EXPECT_EQ(b.engine.IsamStatus(), kTableUnusable);
  EXPECT_EQ(b.table, nullptr);
}

TEST_F(DeadStation, PlainWriterThatUnlockedLeavesASoundTable) {
  const std::string name = dir_ / "T";
  Build(name, false, 5);
  int pid = bx::testing::Fork([&] {
    Station s;
    if (!s.Open(name, false) || !AddOne(s.engine, s.table, 5)) return 3;
    bx::testing::KillSelf();  // never closes
  });
  ASSERT_GT(pid, 0);
  ASSERT_EQ(bx::testing::WaitForChild(pid), bx::testing::kKilledExitCode);
  Station b;
  ASSERT_TRUE(b.Open(name, false)) << b.engine.IsamStatus();
  EXPECT_EQ(Listing(b.engine, b.table, 1).size(), 6u);
}


// ---- Several bulletix-sample --append processes on one networked home.

class SampleStations : public ::testing::Test {
 protected:
  static constexpr int kProcesses = 4;
  static constexpr int kUsersEach = 300;
  static constexpr int kGenerated = 10;

  // A sample home on NetworkKind 2 with a few generated users.
  void MakeHome(bool journaled) {
    home_ = dir_ / "home";
    std::vector<std::string> argv = {BULLETIX_SAMPLE_EXE, home_, "--network-kind", "2",
                                     "--generate", std::to_string(kGenerated)};
    if (journaled) argv.push_back("--journal");
    auto made = bx::testing::Run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    table_ = home_ + "/users/ALLUSERS";
    ASSERT_TRUE(std::filesystem::exists(table_ + ".DAT"));
  }

  // Users file of process p: distinct names and ids, no aliases.
  std::string UsersFile(int p, int count) {
    std::string text = "# users of process " + std::to_string(p) + "\n";
    for (int j = 0; j < count; ++j) {
      char line[80];
      std::snprintf(line, sizeof line, "FIRST%03d MEMBER%02d\t%d\tNORMAL\n", j, p,
                    Id(p, j));
      text += line;
    }
    std::string path = dir_ / ("users" + std::to_string(p) + ".txt");
    bx::testing::WriteFile(path, text);
    return path;
  }
  static int Id(int p, int j) { return 100000 * (p + 1) + j; }

  std::unique_ptr<bx::testing::Child> Append(int p, const std::string& file) {
    const std::string log = dir_ / ("append" + std::to_string(p));
    return std::make_unique<bx::testing::Child>(
        std::vector<std::string>{BULLETIX_SAMPLE_EXE, home_, "--append", "--users", file},
        bx::testing::ProcessOptions{}, log + ".out", log + ".err");
  }
  std::string Log(int p, const char* which) {
    return bx::testing::ReadFile(dir_ / ("append" + std::to_string(p) + "." + which));
  }

  void ExpectSound() {
    auto check = bx::testing::Run({BULLETIX_INSPECT_EXE, "check", table_});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }

  // User id -> number of entries per key (1..6) that lead to a record with that id.
  std::map<int32_t, std::vector<int>> EntriesById() {
    std::map<int32_t, std::vector<int>> out;
    FaultyHost host(SystemHost());
    Engine e(host);
    e.IsamStartup(NetDosShare, 0x40000000);
    IsamTable* t = nullptr;
    e.IsamTableOpen(t, table_, {.readOnly = true, .networked = true});
    EXPECT_TRUE(e.IsamSucceeded()) << e.IsamStatus();
    if (!t) return out;
    std::vector<uint8_t> rec(size_t(e.RecordLength(t)));
    for (int k = 1; k <= e.KeyCount(t); ++k) {
      WalkKey(e, t, k, [&](int32_t n, const std::string&) {
        e.RecordRead(t, n, rec.data(), false);
        EXPECT_TRUE(e.IsamSucceeded()) << e.IsamStatus();
        auto& counts = out[GetI32(rec.data() + 76)];
        counts.resize(7, 0);
        counts[size_t(k)] += 1;
      });
    }
    e.IsamTableClose(t);
    return out;
  }

  TempDir dir_;
  std::string home_, table_;
};

class ParallelAppends : public SampleStations, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelAppends, KeepEveryUserExactlyOnce) {
  MakeHome(GetParam());
  std::vector<std::unique_ptr<bx::testing::Child>> children;
  for (int p = 0; p < kProcesses; ++p) children.push_back(Append(p, UsersFile(p, kUsersEach)));
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(children[size_t(p)]->Wait(), 0) << Log(p, "err");
    EXPECT_NE(Log(p, "out").find(std::to_string(kUsersEach) + " users added"), std::string::npos)
        << Log(p, "out");
  }
  ExpectSound();
  auto entries = EntriesById();
  EXPECT_EQ(entries.size(), size_t(kGenerated + kProcesses * kUsersEach));
  for (int p = 0; p < kProcesses; ++p) {
    for (int j = 0; j < kUsersEach; ++j) {
      auto it = entries.find(Id(p, j));
      ASSERT_NE(it, entries.end()) << Id(p, j);
      // Keys 1, 2, 3, 5, 6 once each; key 4 (alias) is empty for these users.
      EXPECT_EQ(it->second, (std::vector<int>{0, 1, 1, 1, 0, 1, 1})) << Id(p, j);
    }
  }
}

// Only a journaled table survives a writer's death (a plain one is refused, see above).
TEST_F(SampleStations, JournaledTableSurvivesAProcessKilledAtARandomMoment) {
  MakeHome(true);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int base = round * kProcesses;
    std::vector<std::unique_ptr<bx::testing::Child>> children;
    for (int p = 0; p < kProcesses; ++p)
      children.push_back(Append(base + p, UsersFile(base + p, kUsersEach)));
    const int victim = int(SystemHost().Random(kProcesses));
    SystemHost().SleepMs(5 + SystemHost().Random(100));
    children[size_t(victim)]->Kill(bx::testing::kKillSignal);
    for (int p = 0; p < kProcesses; ++p) {
      const int code = children[size_t(p)]->Wait();
      if (p != victim) {
        EXPECT_EQ(code, 0) << Log(base + p, "err");
      }
    }
    // The next station to open finds the table whole (repairing it if the victim died
    // while it held the write lock).
    auto next = bx::testing::Run({BULLETIX_SAMPLE_EXE, home_, "--append", "--users",
                                  UsersFile(90 + round, 3)});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    ExpectSound();
    auto entries = EntriesById();
    for (int p = 0; p < kProcesses; ++p) {
      for (int j = 0; j < kUsersEach; ++j) {
        auto it = entries.find(Id(base + p, j));
        if (p == victim) {
          // Each of the victim's operations happened entirely or not at all.
          if (it != entries.end()) {
            for (int k : {1, 2, 3, 5, 6}) EXPECT_LE(it->second[size_t(k)], 1);
          }
          continue;
        }
        ASSERT_NE(it, entries.end()) << Id(base + p, j);
        EXPECT_EQ(it->second, (std::vector<int>{0, 1, 1, 1, 0, 1, 1})) << Id(base + p, j);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Journal, ParallelAppends, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Journaled") : std::string("Plain");
                         });

}  // namespace
}  // namespace bx::isam
