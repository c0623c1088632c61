// Table engine benchmarks (the work is described in bench_util.h).
//
// For N = 10^4, 10^5, 10^6, with the 8-buffer pool (IsamStartup bufferMemory 0x40000000) and
// with the large pool (bufferMemory 0: as many buffers as the host budget allows), each
// journaled and not. Journaled adds flush the dialog file and the index file on every
// operation, so they run only up to 10^5 entries. The same work on SQLite, for comparison,
// is in sqlite_peer_bench.cpp (built when SQLite's development files are installed).
//
// The directory is $BULLETIX_BENCH_DIR, else /dev/shm when it exists (a memory file system:
// the figures then show CPU and system-call cost, not disk latency), else the system
// temporary directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/bench_util.h"
#include "isam/isam.h"
#include "platform/host.h"

namespace {

using bx::bench::BenchDir;
using bx::bench::KeyText;
using bx::bench::kMaxFinds;
using bx::bench::kKeyLength;
using bx::bench::Order;
using bx::bench::Report;
using bx::bench::Timer;

using bx::isam::Engine;
using bx::isam::IsamTable;
using bx::isam::KeySpec;

void Require(bool ok, const Engine& engine, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + " failed, status " +
                             std::to_string(engine.IsamStatus()));
}

// ---- The engine.

struct IsamSetup {
  int64_t n;
  bool largePool;
  bool journaled;
};

IsamSetup SetupOf(const benchmark::State& state) {
  return {state.range(0), state.range(1) != 0, state.range(2) != 0};
}

class IsamBench {
 public:
  explicit IsamBench(const IsamSetup& s) : setup_(s), engine_(bx::SystemHost()) {
    int32_t buffers = engine_.IsamStartup(bx::isam::NetNone, s.largePool ? 0 : 0x40000000);
    Require(engine_.IsamSucceeded(), engine_, "IsamStartup");
    buffers_ = buffers;
    name_ = dir_ / "BENCH";
    KeySpec specs[bx::isam::kMaxKeys] = {};
    specs[0] = {uint8_t(kKeyLength), false};
    engine_.IsamTableCreate(name_, 21, 1, specs);
    Require(engine_.IsamSucceeded(), engine_, "IsamTableCreate");
  }
  ~IsamBench() {
    if (table_) engine_.IsamTableClose(table_);
    engine_.IsamShutdown();
  }

  void Open(bool journaled) {
    engine_.IsamTableOpen(table_, name_, {.journaled = journaled});
    Require(engine_.IsamSucceeded(), engine_, "IsamTableOpen");
  }
  void Close() {
    engine_.IsamTableClose(table_);
    Require(engine_.IsamSucceeded(), engine_, "IsamTableClose");
  }
  void Add(const std::vector<uint32_t>& order) {
    for (uint32_t i : order) {
      engine_.KeyAdd(table_, 1, int32_t(i) + 1, KeyText(i));
      Require(engine_.IsamSucceeded(), engine_, "KeyAdd");
    }
  }
  // A table of n entries, built unjournaled in ascending order, then opened as set up.
  void Fill() {
    Open(false);
    Add(Order(setup_.n, false, 0));
    Close();
    Open(setup_.journaled);
  }

  Engine& engine() { return engine_; }
  IsamTable* table() { return table_; }
  int32_t buffers() const { return buffers_; }

 private:
  IsamSetup setup_;
  BenchDir dir_;
  Engine engine_;
  std::string name_;
  IsamTable* table_ = nullptr;
  int32_t buffers_ = 0;
};

void IsamAdd(benchmark::State& state, bool shuffled) {
  IsamSetup s = SetupOf(state);
  for (auto _ : state) {
    IsamBench b(s);
    std::vector<uint32_t> order = Order(s.n, shuffled, 7);
    b.Open(s.journaled);
    Timer t;
    b.Add(order);
    b.Close();  // the unjournaled engine writes its dirty pages back here
    Report(state, t.Seconds(), s.n);
    state.counters["buffers"] = b.buffers();
  }
}
void BM_IsamAddAscending(benchmark::State& state) { IsamAdd(state, false); }
void BM_IsamAddRandom(benchmark::State& state) { IsamAdd(state, true); }

void BM_IsamFindRandom(benchmark::State& state) {
  IsamSetup s = SetupOf(state);
  for (auto _ : state) {
    IsamBench b(s);
    b.Fill();
    std::vector<uint32_t> order = Order(s.n, true, 11);
    order.resize(size_t(std::min(s.n, kMaxFinds)));
    Timer t;
    int32_t record = 0;
    for (uint32_t i : order) {
      b.engine().KeyFind(b.table(), 1, record, KeyText(i));
      if (!b.engine().IsamSucceeded() || record != int32_t(i) + 1)
        throw std::runtime_error("KeyFind missed " + KeyText(i));
    }
    Report(state, t.Seconds(), int64_t(order.size()));
    state.counters["buffers"] = b.buffers();
  }
}

void BM_IsamScan(benchmark::State& state) {
  IsamSetup s = SetupOf(state);
  for (auto _ : state) {
    IsamBench b(s);
    b.Fill();
    Timer t;
    b.engine().KeyReset(b.table(), 1);
    int32_t record = 0;
    std::string key;
    int64_t seen = 0;
    for (;;) {
      b.engine().KeyNext(b.table(), 1, record, key);
      if (!b.engine().IsamSucceeded()) break;
      ++seen;
    }
    if (seen != s.n || b.engine().IsamStatus() != bx::isam::kEndOfIndex)
      throw std::runtime_error("scan saw " + std::to_string(seen) + " entries");
    Report(state, t.Seconds(), seen);
    state.counters["buffers"] = b.buffers();
  }
}

// N x pool x journal; journaled adds stop at 10^5 (a flush per operation).
void IsamAddArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000})
    for (int pool : {0, 1})
      for (int journal : {0, 1})
        if (!(journal && n > 100000)) b->Args({n, pool, journal});
  b->ArgNames({"n", "largepool", "journal"});
}
void IsamReadArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000})
    for (int pool : {0, 1})
      for (int journal : {0, 1}) b->Args({n, pool, journal});
  b->ArgNames({"n", "largepool", "journal"});
}

BULLETIX_BENCH(BM_IsamAddAscending, IsamAddArgs);
BULLETIX_BENCH(BM_IsamAddRandom, IsamAddArgs);
BULLETIX_BENCH(BM_IsamFindRandom, IsamReadArgs);
BULLETIX_BENCH(BM_IsamScan, IsamReadArgs);

}  // namespace

BENCHMARK_MAIN();
