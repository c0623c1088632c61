// Engine benchmarks against SQLite as the peer.
//
// Work measured, on one key of length 10 without duplicates, keys "%010u" of 0..N-1:
//   AddAscending  N KeyAdds in ascending order into an empty table
//   AddRandom     the same N keys in a fixed pseudo-random order
//   FindRandom    min(N, 100000) KeyFinds of existing keys in pseudo-random order
//   Scan          KeyReset and KeyNext over all N entries
// for N = 10^4, 10^5, 10^6, with the 8-buffer pool (IsamStartup bufferMemory 0x40000000) and
// with the large pool (bufferMemory 0: as many buffers as the host budget allows), each
// journaled and not. Journaled adds flush the dialog file and the index file on every
// operation, so they run only up to 10^5 entries.
//
// SQLite peer: CREATE TABLE t(r INTEGER PRIMARY KEY, k BLOB NOT NULL); CREATE UNIQUE INDEX
// on k; cache_size -2000 (2 MiB, SQLite's default). Two settings:
//   bulk     journal_mode OFF, synchronous OFF, all adds in one transaction  (peer of the
//            unjournaled engine, which writes pages back lazily and never flushes)
//   durable  journal_mode DELETE, synchronous FULL, one transaction per add  (peer of the
//            journaled engine, which journals and flushes every operation)
// Finds are one prepared SELECT per key, all inside one read transaction (the engine without
// a network takes no locks either); the scan is SELECT k, r ORDER BY k.
//
// Every benchmark runs once (Iterations(1)) and reports the time of the work alone (table
// building for finds and scans is not timed). The directory is $BULLETIX_BENCH_DIR, else
// /dev/shm when it exists (a memory file system: the figures then show CPU and system-call
// cost, not disk latency), else the system temporary directory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "isam/isam.h"
#include "platform/host.h"

namespace {

using bx::bench::BenchDir;

using bx::isam::Engine;
using bx::isam::IsamTable;
using bx::isam::KeySpec;

constexpr int kKeyLength = 10;
constexpr int64_t kMaxFinds = 100000;


std::string KeyText(uint32_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010u", i);
  return std::string(buf, kKeyLength);
}

std::vector<uint32_t> Order(int64_t n, bool shuffled, uint32_t seed) {
  std::vector<uint32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0u);
  if (shuffled) {
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
  }
  return v;
}

struct Timer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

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
    engine_.IsamTableOpen(table_, name_, false, false, journaled, false);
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

void Report(benchmark::State& state, double seconds, int64_t ops) {
  state.SetIterationTime(seconds);
  state.SetItemsProcessed(ops);
  state.counters["us_per_op"] = seconds * 1e6 / double(ops);
}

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

// ---- SQLite.

class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA cache_size=-2000");
    Exec("CREATE TABLE t(r INTEGER PRIMARY KEY, k BLOB NOT NULL)");
    Exec("CREATE UNIQUE INDEX tk ON t(k)");
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(std::string(sql) + ": " + text);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare ") + sql);
    statements_.push_back(s);
    return s;
  }
  void Insert(const std::vector<uint32_t>& order) {
    sqlite3_stmt* ins = Prepare("INSERT INTO t(r, k) VALUES(?, ?)");
    for (uint32_t i : order) {
      std::string k = KeyText(i);
      sqlite3_bind_int64(ins, 1, int64_t(i) + 1);
      sqlite3_bind_blob(ins, 2, k.data(), int(k.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(ins);
    }
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

void SetBulk(Sqlite& db) {
  db.Exec("PRAGMA journal_mode=OFF");
  db.Exec("PRAGMA synchronous=OFF");
}
void SetDurable(Sqlite& db) {
  db.Exec("PRAGMA journal_mode=DELETE");
  db.Exec("PRAGMA synchronous=FULL");
}

void SqliteAdd(benchmark::State& state, bool shuffled) {
  int64_t n = state.range(0);
  bool durable = state.range(1) != 0;
  for (auto _ : state) {
    BenchDir dir;
    Sqlite db(dir / "bench.db");
    if (durable)
      SetDurable(db);
    else
      SetBulk(db);
    std::vector<uint32_t> order = Order(n, shuffled, 7);
    Timer t;
    if (!durable) db.Exec("BEGIN");
    db.Insert(order);
    if (!durable) db.Exec("COMMIT");
    Report(state, t.Seconds(), n);
  }
}
void BM_SqliteAddAscending(benchmark::State& state) { SqliteAdd(state, false); }
void BM_SqliteAddRandom(benchmark::State& state) { SqliteAdd(state, true); }

void SqliteFill(Sqlite& db, int64_t n) {
  SetBulk(db);
  db.Exec("BEGIN");
  db.Insert(Order(n, false, 0));
  db.Exec("COMMIT");
}

void BM_SqliteFindRandom(benchmark::State& state) {
  int64_t n = state.range(0);
  for (auto _ : state) {
    BenchDir dir;
    Sqlite db(dir / "bench.db");
    SqliteFill(db, n);
    sqlite3_stmt* find = db.Prepare("SELECT r FROM t WHERE k = ?");
    std::vector<uint32_t> order = Order(n, true, 11);
    order.resize(size_t(std::min(n, kMaxFinds)));
    Timer t;
    db.Exec("BEGIN");  // one read transaction: the engine without a network takes no locks
    for (uint32_t i : order) {
      std::string k = KeyText(i);
      sqlite3_bind_blob(find, 1, k.data(), int(k.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int64(find, 0) != int64_t(i) + 1)
        throw std::runtime_error("sqlite find missed " + k);
      sqlite3_reset(find);
    }
    db.Exec("COMMIT");
    Report(state, t.Seconds(), int64_t(order.size()));
  }
}

void BM_SqliteScan(benchmark::State& state) {
  int64_t n = state.range(0);
  for (auto _ : state) {
    BenchDir dir;
    Sqlite db(dir / "bench.db");
    SqliteFill(db, n);
    sqlite3_stmt* scan = db.Prepare("SELECT k, r FROM t ORDER BY k");
    Timer t;
    int64_t seen = 0;
    int64_t bytes = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      bytes += sqlite3_column_bytes(scan, 0);
      ++seen;
    }
    benchmark::DoNotOptimize(bytes);
    if (seen != n) throw std::runtime_error("sqlite scan saw " + std::to_string(seen));
    Report(state, t.Seconds(), seen);
  }
}

void SqliteAddArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000})
    for (int durable : {0, 1})
      if (!(durable && n > 100000)) b->Args({n, durable});
  b->ArgNames({"n", "durable"});
}
void SqliteReadArgs(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000}) b->Args({n});
  b->ArgNames({"n"});
}

#define BULLETIX_BENCH(fn, args) \
  BENCHMARK(fn)->Apply(args)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)

BULLETIX_BENCH(BM_IsamAddAscending, IsamAddArgs);
BULLETIX_BENCH(BM_IsamAddRandom, IsamAddArgs);
BULLETIX_BENCH(BM_IsamFindRandom, IsamReadArgs);
BULLETIX_BENCH(BM_IsamScan, IsamReadArgs);
BULLETIX_BENCH(BM_SqliteAddAscending, SqliteAddArgs);
BULLETIX_BENCH(BM_SqliteAddRandom, SqliteAddArgs);
BULLETIX_BENCH(BM_SqliteFindRandom, SqliteReadArgs);
BULLETIX_BENCH(BM_SqliteScan, SqliteReadArgs);

}  // namespace

BENCHMARK_MAIN();
