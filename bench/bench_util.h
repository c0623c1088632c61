// Helpers shared by the benchmarks of the table engine and of its SQLite peer: the keys, the
// orders they are added in, the timer and the figures each benchmark reports.
//
// Work measured, on one key of length 10 without duplicates, keys "%010u" of 0..N-1:
//   AddAscending  N adds in ascending order into an empty table
//   AddRandom     the same N keys in a fixed pseudo-random order
//   FindRandom    min(N, 100000) finds of existing keys in pseudo-random order
//   Scan          one pass over all N entries in key order
// Every benchmark runs once (Iterations(1)) and reports the time of the work alone (table
// building for finds and scans is not timed).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bx::bench {

constexpr int kKeyLength = 10;
constexpr int64_t kMaxFinds = 100000;

inline std::string KeyText(uint32_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010u", i);
  return std::string(buf, kKeyLength);
}

inline std::vector<uint32_t> Order(int64_t n, bool shuffled, uint32_t seed) {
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

inline void Report(benchmark::State& state, double seconds, int64_t ops) {
  state.SetIterationTime(seconds);
  state.SetItemsProcessed(ops);
  state.counters["us_per_op"] = seconds * 1e6 / double(ops);
}

}  // namespace bx::bench

#define BULLETIX_BENCH(fn, args) \
  BENCHMARK(fn)->Apply(args)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
