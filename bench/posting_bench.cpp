// Whole posting runs of the built program, beside the floor of the same file work.
//
//   AllUsers/N/0        bulletix /L:* on a home of N generated users, first posting into the
//                       conference: every message starts a ring (USERCONF.DAT entries made)
//   AllUsers/N/1        the same run again on the same home: every ring is extended
//   MergeFile/10000     bulletix /M: with a merge file of 10,000 names (not looked up)
//   OneMessage          bulletix with one addressee: start-up, lookups, one message, shutdown
//   ProcessStart        the shell starting `true`: what any run costs before it begins
//   RawFloor/N/0        per message, straight through the host on a fresh MSG0.IX/MSG0.DAT:
//                       lock byte 0 of the index, read the index header, append the entry,
//                       append header and text, write the index header, unlock; each transfer
//                       a Seek and a Read or Write
//   RawFloor/N/1        the same, each transfer one positioned call (ReadAtOffset and
//                       WriteAtOffset, as the program now makes them)
//
// Runs go through std::system with the output to /dev/null, in a scratch directory on
// /dev/shm (BULLETIX_BENCH_DIR to change it), so the files stay in the page cache. Each
// benchmark runs once and reports its wall time; us_per_msg divides it by the messages
// written (for the runs, the process start-up is part of it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"

namespace {

using bx::bench::BenchDir;
using Clock = std::chrono::steady_clock;

constexpr int64_t kMostMessages = 65534;  // message numbers 1 to 65534

constexpr const char kText[] =
    "Dear @FIRST@,\r\n\r\nYour download limit is @MAXDL@ files a day (@MAXDK@ KB).\r\n"
    "The board has @TUSER@ users and @TMSG@ messages.\r\n\r\n@SYSOP@\r\n";

// A sample home with n generated users and the program copied into it.
struct Home {
  BenchDir dir{"bulletix-posting-"};
  std::string home = dir / "bbs";
  explicit Home(int32_t users) {
    bx::tools::SampleHome made;
    std::string error;
    if (!bx::tools::BuildSampleHome(bx::SystemHost(), home, bx::tools::SampleOptions{}, &made, &error)) {
      throw std::runtime_error(error);
    }
    if (users > 0) {
      bx::tools::UsersJob job;
      job.generate = users;
      if (bx::tools::BuildUsers(bx::SystemHost(), home, job) != 0) throw std::runtime_error("users");
    }
    std::filesystem::copy_file(BULLETIX_EXE, home + "/bulletix");
    std::ofstream(home + "/NEWS.TXT", std::ios::binary) << kText;
  }
  // Runs the program with the words; returns the wall time in seconds.
  double Run(const std::string& words) {
    std::string cmd = "cd '" + home + "' && WCHOME='" + home + "' WCNODEID=1 ./bulletix " + words + " >/dev/null 2>&1";
    auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0) throw std::runtime_error("bulletix failed: " + words);
    return s;
  }
};

void Report(benchmark::State& state, double seconds, int64_t messages) {
  state.SetIterationTime(seconds);
  state.counters["messages"] = double(messages);
  state.counters["us_per_msg"] = seconds * 1e6 / double(messages);
  state.counters["msgs_per_s"] = double(messages) / seconds;
}

void AllUsers(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const bool second = state.range(1) != 0;
  for (auto _ : state) {
    Home h(n);
    if (second) h.Run("/I:NEWS.TXT /L:*");
    Report(state, h.Run("/I:NEWS.TXT /L:*"), std::min<int64_t>(n, kMostMessages));
  }
}

void MergeFile(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    Home h(100);
    std::ofstream names(h.home + "/names.txt", std::ios::binary);
    for (int64_t i = 0; i < n; ++i) names << "Reader Number" << i << "\r\n";
    names.close();
    Report(state, h.Run("/I:NEWS.TXT /M:names.txt"), n);
  }
}

void OneMessage(benchmark::State& state) {
  for (auto _ : state) {
    Home h(1000);
    Report(state, h.Run("/I:NEWS.TXT /T:ALL"), 1);
  }
}

void ProcessStart(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (std::system("true") != 0) throw std::runtime_error("true failed");
    Report(state, std::chrono::duration<double>(Clock::now() - t0).count(), 1);
  }
}

// The file work of adding one message and nothing else, through the same host calls.
void RawFloor(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool positioned = state.range(1) != 0;
  bx::Host& host = bx::SystemHost();
  int64_t pos = 0;
  size_t done = 0;
  auto readAt = [&](bx::FileHandle h, int64_t at, void* p, size_t size) {
    if (positioned) return host.ReadAtOffset(h, at, p, size, &done);
    host.Seek(h, at, bx::Whence::kBegin, &pos);
    return host.Read(h, p, size, &done);
  };
  auto writeAt = [&](bx::FileHandle h, int64_t at, const void* p, size_t size) {
    if (positioned) return host.WriteAtOffset(h, at, p, size, &done);
    host.Seek(h, at, bx::Whence::kBegin, &pos);
    return host.Write(h, p, size, &done);
  };
  for (auto _ : state) {
    BenchDir dir{"bulletix-floor-"};
    bx::FileHandle ix = bx::kNoHandle, dat = bx::kNoHandle;
    if (host.Create(dir / "MSG0.IX", &ix) != 0 || host.Create(dir / "MSG0.DAT", &dat) != 0) {
      throw std::runtime_error("create");
    }
    uint8_t unit0[6] = {6, 0, 0, 0, 1, 0};
    host.Write(ix, unit0, 6, &done);
    std::vector<uint8_t> message(348 + 100, 'x');
    int64_t datEnd = 0;
    auto t0 = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      if (host.LockRegion(ix, 0, 1) != 0) throw std::runtime_error("lock");
      readAt(ix, 0, unit0, 6);
      uint16_t count = bx::GetU16(unit0 + 2), next = bx::GetU16(unit0 + 4);
      uint8_t entry[6];
      bx::PutU16(entry, next);
      bx::PutI32(entry + 2, int32_t(datEnd));
      writeAt(ix, 6 * (int64_t(count) + 1), entry, 6);
      writeAt(dat, datEnd, message.data(), message.size());
      datEnd += int64_t(message.size());
      bx::PutU16(unit0 + 2, uint16_t(count + 1));
      bx::PutU16(unit0 + 4, uint16_t(next + 1));
      writeAt(ix, 0, unit0, 6);
      host.UnlockRegion(ix, 0, 1);
    }
    Report(state, std::chrono::duration<double>(Clock::now() - t0).count(), n);
    host.Close(ix);
    host.Close(dat);
  }
}

void Configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

// A conference holds at most 65,534 messages, so a second run to 100,000 users finds the
// base full: at that size only the first run is measured (the last 34,466 users' messages
// are refused by the full base and not counted in us_per_msg's divisor).
BENCHMARK(AllUsers)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Apply(Configure);
BENCHMARK(MergeFile)->Arg(10000)->Apply(Configure);
BENCHMARK(OneMessage)->Apply(Configure);
BENCHMARK(ProcessStart)->Apply(Configure);
BENCHMARK(RawFloor)->Args({10000, 0})->Args({60000, 0})->Args({10000, 1})->Args({60000, 1})->Apply(Configure);
