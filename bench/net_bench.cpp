// Network station benchmarks: what sharing a table between processes costs.
//
// Work measured on a users table (record 733 bytes, the six user keys) holding 2000 users:
//   LockedAdd   one user-style add through the users database wrapper: the table lock,
//               RecordAdd, KeyAdd for every non-empty user key (five here: the users have no
//               alias), the unlock; a busy status (class 2) is retried after 500 to 999 ms.
//   Read        KeyFind of a random existing user id on key 5, then RecordRead of its
//               record, through the same wrapper.
// Settings:
//   single      NetNone, opened without networking: the lock calls do nothing (the
//               single-station figures)
//   network     NetDosShare, opened networked: station claim, write lock, temporary read
//               locks, change sets in the dialog file
// each journaled and not, and for LockedAdd with 0, 1, 2 and 4 competing processes (fork)
// that run the same locked add in a loop on the same table for as long as the measurement
// lasts. The competitors are the worst case (a writer always waiting); a waiting station
// retries its lock every 64 ms, so under competition the figure is dominated by those waits.
// Counters: busy = class-2 retries of the measured process per add.
//
// Directory: $BULLETIX_BENCH_DIR, else /dev/shm when it exists, else the temporary directory.
// Forking the competitors needs the process calls of the operating system directly (a
// benchmark, like the tests, stands outside the program's host layer).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "isam/isam.h"
#include "platform/host.h"
#include "testhost/faulty_host.h"
#include "wildcat/keyedtable.h"
#include "wildcat/users.h"
#include "wildcat/usersdb.h"

namespace {

using bx::bench::BenchDir;

using bx::isam::Engine;
using bx::wildcat::KeyedTable;
using bx::wildcat::UserRecord;

constexpr int kUsersBefore = 2000;
constexpr uint32_t kBusyPauseMs = 500;  // the users database's busy pauses are 500 to 999 ms

UserRecord MakeUser(int32_t id) {
  UserRecord u;
  u.SetName("BENCH" + std::to_string(id) + " STATION" + std::to_string(id % 97));
  u.SetUserId(id);
  u.SetSecLevelName("NORMAL");
  return u;
}

// The system host, counting the users database's busy pauses (the engine's own lock waits
// are shorter) so that the benchmark can report its class-2 retries.
class CountingHost : public bx::testing::FaultyHost {
 public:
  CountingHost() : FaultyHost(bx::SystemHost()) {}
  void SleepMs(uint32_t ms) override {
    if (ms >= kBusyPauseMs) ++busyPauses;
    FaultyHost::SleepMs(ms);
  }
  int busyPauses = 0;
};

// The users table through the users database wrapper; its failures throw.
bx::wildcat::TableProfile Profile() {
  static const bx::CaseMap kCaseMap;  // outlives every table made with the profile
  return bx::wildcat::UsersTableProfile(kCaseMap, [](std::string_view text, int16_t status) {
    throw std::runtime_error(std::string(text) + " (status " + std::to_string(status) + ")");
  });
}

// One user-style add: lock, record, keys, unlock, each engine call retried while busy.
void AddUser(KeyedTable& t, int32_t id) {
  UserRecord u = MakeUser(id);
  const bx::wildcat::TableLock lock(t);
  bx::wildcat::AddTableRecord(t, u.data());
}

// One station on the benchmark's table.
class BenchStation {
 public:
  BenchStation(const std::string& name, bool network, bool journaled)
      : engine_(host_), table_(host_, engine_, Profile()) {
    engine_.IsamStartup(network ? bx::isam::NetDosShare : bx::isam::NetNone, 0x40000000);
    if (!engine_.IsamSucceeded()) throw std::runtime_error("IsamStartup failed");
    bx::wildcat::TableOpenOptions options;
    options.createWhenMissing = true;
    options.journaled = journaled;
    options.networked = network;
    if (!bx::wildcat::OpenKeyedTable(table_, name, options))
      throw std::runtime_error("opening the table failed, status " + std::to_string(engine_.IsamStatus()));
  }
  ~BenchStation() {
    try {
      bx::wildcat::CloseKeyedTable(table_);
    } catch (const std::exception&) {
    }
    engine_.IsamShutdown();
  }
  Engine& engine() { return engine_; }
  KeyedTable& table() { return table_; }
  int busy() const { return host_.busyPauses; }

 private:
  CountingHost host_;
  Engine engine_;
  KeyedTable table_;
};

// The users table with kUsersBefore users (ids 1..kUsersBefore), built by a single station.
std::string BuildTable(const BenchDir& dir) {
  const std::string name = dir / "ALLUSERS";
  BenchStation s(name, false, false);
  for (int32_t id = 1; id <= kUsersBefore; ++id) AddUser(s.table(), id);
  return name;
}

// Competing stations: forked processes that add users under the lock until told to stop
// (the end of their pipe closes).
class Competitors {
 public:
  Competitors(const std::string& name, int count, bool journaled) {
    for (int c = 0; c < count; ++c) {
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
      pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork failed");
      if (pid == 0) {
        close(fds[1]);
        int code = 0;
        {
          BenchStation s(name, true, journaled);
          int32_t id = 10000000 * (c + 2);
          for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 0) != 0) break;  // the parent closed the pipe
            try {
              AddUser(s.table(), id++);
            } catch (const std::exception&) {
              code = 1;
              break;
            }
          }
        }
        _exit(code);
      }
      close(fds[0]);
      children_.push_back({pid, fds[1]});
    }
  }
  ~Competitors() {
    for (const Child& c : children_) close(c.stopFd);
    for (const Child& c : children_) waitpid(c.pid, nullptr, 0);
  }

 private:
  struct Child {
    pid_t pid;
    int stopFd;
  };
  std::vector<Child> children_;
};

// Args: competitors, journaled, network.
void BM_LockedAdd(benchmark::State& state) {
  const int competitors = int(state.range(0));
  const bool journaled = state.range(1) != 0;
  const bool network = state.range(2) != 0;
  BenchDir dir;
  const std::string name = BuildTable(dir);
  BenchStation station(name, network, journaled);
  Competitors others(name, competitors, journaled);
  int32_t id = 1000000;
  for (auto _ : state) {
    try {
      AddUser(station.table(), id++);
    } catch (const std::exception& e) {
      state.SkipWithError((std::string("locked add failed: ") + e.what()).c_str());
      break;
    }
  }
  state.counters["busy"] =
      benchmark::Counter(double(station.busy()), benchmark::Counter::kAvgIterations);
}

// Args: journaled, network.
void BM_Read(benchmark::State& state) {
  const bool journaled = state.range(0) != 0;
  const bool network = state.range(1) != 0;
  BenchDir dir;
  const std::string name = BuildTable(dir);
  BenchStation station(name, network, journaled);
  KeyedTable& t = station.table();
  std::mt19937 rng(7);
  UserRecord probe, found;
  for (auto _ : state) {
    int32_t id = int32_t(rng() % kUsersBefore) + 1;
    probe.SetUserId(id);
    int32_t record = 0;
    bool ok = bx::wildcat::FindTableKey(t, bx::wildcat::kKeyByUserId, record,
                                        bx::wildcat::UserKey(probe, bx::wildcat::kKeyByUserId, bx::CaseMap{})) &&
              bx::wildcat::ReadTableRecord(t, record, found.data());
    if (!ok || found.UserId() != id) {
      state.SkipWithError("read failed");
      break;
    }
  }
}

void LockedAddArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"competitors", "journaled", "network"});
  for (int journaled : {0, 1}) {
    b->Args({0, journaled, 0});
    for (int competitors : {0, 1, 2, 4}) b->Args({competitors, journaled, 1});
  }
}

void ReadArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"journaled", "network"});
  for (int journaled : {0, 1})
    for (int network : {0, 1}) b->Args({journaled, network});
}

BENCHMARK(BM_LockedAdd)->Apply(LockedAddArgs)->UseRealTime()->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read)->Apply(ReadArgs)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
