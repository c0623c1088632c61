// Network station benchmarks: what sharing a table between processes costs.
//
// Work measured on a users table (record 733 bytes, the six user keys) holding 2000 users:
//   LockedAdd   one user-style add: IsamTableLock, RecordAdd, KeyAdd for every non-empty user
//               key (five here: the users have no alias), IsamTableUnlock. A busy status
//               (class 2) is retried after 500 to 999 ms, as the users database does.
//   Read        KeyFind of a random existing user id on key 5, then RecordRead of its record.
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
#include "wildcat/users.h"

namespace {

using bx::bench::BenchDir;

using bx::isam::Engine;
using bx::isam::IsamTable;
using bx::wildcat::UserRecord;

constexpr int kUsersBefore = 2000;
constexpr int kBusyRetries = 50;


UserRecord MakeUser(int32_t id) {
  UserRecord u;
  u.SetName("BENCH" + std::to_string(id) + " STATION" + std::to_string(id % 97));
  u.SetUserId(id);
  u.SetSecLevelName("NORMAL");
  return u;
}

// Repeats an engine call while its status is of the busy class, as the users database does.
template <class Call>
bool Retry(Engine& e, int* busy, Call call) {
  for (int retries = 0;; ++retries) {
    call();
    if (e.IsamSucceeded()) return true;
    if (e.IsamStatusClass() != 2 || retries >= kBusyRetries) return false;
    if (busy) ++*busy;
    bx::SystemHost().SleepMs(500 + bx::SystemHost().Random(500));
  }
}

bool AddUser(Engine& e, IsamTable* t, int32_t id, int* busy) {
  UserRecord u = MakeUser(id);
  int32_t record = 0;
  if (!Retry(e, busy, [&] { e.IsamTableLock(t); })) return false;
  bool ok = Retry(e, busy, [&] { e.RecordAdd(t, record, u.data()); });
  for (int k = 1; ok && k <= bx::wildcat::kUserKeyCount; ++k) {
    std::string text = bx::wildcat::UserKey(u, k);
    if (!text.empty()) ok = Retry(e, busy, [&] { e.KeyAdd(t, k, record, text); });
  }
  return Retry(e, busy, [&] { e.IsamTableUnlock(t); }) && ok;
}

void Require(bool ok, const Engine& e, const std::string& what) {
  if (!ok) throw std::runtime_error(what + " failed, status " + std::to_string(e.IsamStatus()));
}

// One station on the benchmark's table.
class BenchStation {
 public:
  BenchStation(const std::string& name, bool network, bool journaled)
      : engine_(bx::SystemHost()) {
    engine_.IsamStartup(network ? bx::isam::NetDosShare : bx::isam::NetNone, 0x40000000);
    Require(engine_.IsamSucceeded(), engine_, "IsamStartup");
    Retry(engine_, nullptr,
          [&] { engine_.IsamTableOpen(table_, name, false, false, journaled, network); });
    Require(engine_.IsamSucceeded(), engine_, "IsamTableOpen");
  }
  ~BenchStation() {
    if (table_) engine_.IsamTableClose(table_);
    engine_.IsamShutdown();
  }
  Engine& engine() { return engine_; }
  IsamTable* table() { return table_; }

 private:
  Engine engine_;
  IsamTable* table_ = nullptr;
};

// The users table with kUsersBefore users (ids 1..kUsersBefore), built by a single station.
std::string BuildTable(const BenchDir& dir) {
  const std::string name = dir / "ALLUSERS";
  {
    Engine e(bx::SystemHost());
    e.IsamStartup(bx::isam::NetNone, 0x40000000);
    bx::wildcat::UserTableLayout layout = bx::wildcat::UserKeySpecs();
    e.IsamTableCreate(name, layout.recordLength, layout.keyCount, layout.keySpecs);
    Require(e.IsamSucceeded(), e, "IsamTableCreate");
    e.IsamShutdown();
  }
  BenchStation s(name, false, false);
  for (int32_t id = 1; id <= kUsersBefore; ++id)
    Require(AddUser(s.engine(), s.table(), id, nullptr), s.engine(), "building the table");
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
            if (!AddUser(s.engine(), s.table(), id++, nullptr)) {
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
  int busy = 0;
  int32_t id = 1000000;
  for (auto _ : state) {
    if (!AddUser(station.engine(), station.table(), id++, &busy)) {
      state.SkipWithError(("locked add failed, status " +
                           std::to_string(station.engine().IsamStatus())).c_str());
      break;
    }
  }
  state.counters["busy"] =
      benchmark::Counter(double(busy), benchmark::Counter::kAvgIterations);
}

// Args: journaled, network.
void BM_Read(benchmark::State& state) {
  const bool journaled = state.range(0) != 0;
  const bool network = state.range(1) != 0;
  BenchDir dir;
  const std::string name = BuildTable(dir);
  BenchStation station(name, network, journaled);
  Engine& e = station.engine();
  std::mt19937 rng(7);
  UserRecord probe, found;
  for (auto _ : state) {
    int32_t id = int32_t(rng() % kUsersBefore) + 1;
    probe.SetUserId(id);
    int32_t record = 0;
    e.KeyFind(station.table(), bx::wildcat::kUserIdKey, record,
              bx::wildcat::UserKey(probe, bx::wildcat::kUserIdKey));
    if (e.IsamSucceeded()) e.RecordRead(station.table(), record, found.data(), false);
    if (!e.IsamSucceeded() || found.UserId() != id) {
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
