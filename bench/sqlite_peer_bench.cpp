// The SQLite peer of the table engine benchmarks: the same work (bench_util.h) on SQLite.
//
// CREATE TABLE t(r INTEGER PRIMARY KEY, k BLOB NOT NULL); CREATE UNIQUE INDEX on k;
// cache_size -2000 (2 MiB, SQLite's default). Two settings:
//   bulk     journal_mode OFF, synchronous OFF, all adds in one transaction  (peer of the
//            unjournaled engine, which writes pages back lazily and never flushes)
//   durable  journal_mode DELETE, synchronous FULL, one transaction per add  (peer of the
//            journaled engine, which journals and flushes every operation)
// Finds are one prepared SELECT per key, all inside one read transaction (the engine without
// a network takes no locks either); the scan is SELECT k, r ORDER BY k.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/bench_util.h"

namespace {

using bx::bench::BenchDir;
using bx::bench::KeyText;
using bx::bench::kMaxFinds;
using bx::bench::Order;
using bx::bench::Report;
using bx::bench::Timer;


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

BULLETIX_BENCH(BM_SqliteAddAscending, SqliteAddArgs);
BULLETIX_BENCH(BM_SqliteAddRandom, SqliteAddArgs);
BULLETIX_BENCH(BM_SqliteFindRandom, SqliteReadArgs);
BULLETIX_BENCH(BM_SqliteScan, SqliteReadArgs);

}  // namespace
