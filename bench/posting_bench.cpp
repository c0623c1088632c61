// Whole posting runs of the built program, each beside the floor of the same file work measured
// in the same benchmark, right after the run.
//
//   AllUsers/users:N/net:K/second:S
//                       bulletix /I:NEWS.TXT /L:* on a home of N generated users (1,000, 10,000
//                       and 100,000), NetworkKind K: 0 an unshared home (no locks), 2 a networked
//                       home with the users table journaled (UserDbJournal 2), the set-up beside
//                       live nodes. S 0: the first posting into the conference, every message
//                       starts its addressee's ring (USERCONF.DAT entries made); S 1: the same
//                       run again after a first one (not timed), every ring extended. A base
//                       holds at most 65,534 messages, so at 100,000 users the first run fills
//                       it (the users past that are refused and not counted) and there is no
//                       second run.
//   MergeFile/10000     bulletix /M: with a merge file of 10,000 names (not looked up)
//   OneMessage          bulletix with one addressee: start-up, lookups, one message, shutdown
//   ProcessStart        the shell starting `true`: what any run costs before it begins
//   RawFloor/N/P/L      the floor alone on a fresh MSG0.IX/MSG0.DAT, 448-byte messages: P 0
//                       each transfer a Seek and a Read or Write, P 1 one positioned call
//                       (ReadAtOffset, WriteAtOffset); L 1 with the base's lock around each add
//
// The floor of a run is the bare file work of adding as many messages as the run added, of
// the run's mean stored size (header and text: what MSG0.DAT grew by, over the messages), on a
// fresh MSG0.IX/MSG0.DAT beside the home: per message read the 6-byte index header, append the
// 6-byte entry, append header and text in one write, write the index header, each transfer one
// positioned call as the program makes them; for a networked home with byte 0 of the index
// locked around it (the base's lock), for an unshared home without. Counters per run:
// us_per_msg (the run's wall time, process start-up included, over the messages added),
// floor_us_per_msg, ratio (the one over the other), messages, msg_bytes, and users, net and
// second repeated for the readers of the JSON output (scripts/bench_plot.py).
//
// Homes are made on the temporary directory's file system (TMPDIR, else /tmp) unless
// BULLETIX_BENCH_DIR names another place: the disk a BBS home stands on, its files in the page
// cache. Each size and kind of home is generated once per process and put back as made for
// every case and repetition. Runs go through std::system with the output to /dev/null. Each
// benchmark runs once per repetition and reports the run's wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_dir.h"
#include "platform/host.h"
#include "system/sharedio.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"
#include "wildcat/msgbase.h"

namespace {

using bx::bench::BenchDir;
using bx::bench::BenchPlace;
using Clock = std::chrono::steady_clock;

constexpr int64_t kUnshared = 0;
constexpr int64_t kNetworked = 2;  // DOS share: real region locks, the networked users table
constexpr int64_t kMostMessages = 65534;  // message numbers 1 to 65534

constexpr const char kText[] =
    "Dear @FIRST@,\r\n\r\nYour download limit is @MAXDL@ files a day (@MAXDK@ KB).\r\n"
    "The board has @TUSER@ users and @TMSG@ messages.\r\n\r\n@SYSOP@\r\n";
constexpr const char kAllUsers[] = "/I:NEWS.TXT /L:*";

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// A generated home: the sample home with `users` generated users (journaled when networked),
// the program copied into it and the bulletin to post. Its configuration names its
// directories by their full paths, so every case runs it where it was made, from a pristine
// copy put back before each case.
struct Template {
  BenchDir dir{"bulletix-home-", BenchPlace::kTemp};
  std::filesystem::path home = dir.Path() / "bbs";
  std::filesystem::path pristine = dir.Path() / "pristine";
  Template(int32_t users, int64_t kind) {
    bx::tools::SampleOptions options;
    options.networkKind = uint8_t(kind);
    options.journal = kind != kUnshared;
    bx::tools::SampleHome made;
    std::string error;
    Require(bx::tools::BuildSampleHome(bx::SystemHost(), home.string(), options, &made, &error), error);
    if (users > 0) {
      bx::tools::UsersJob job;
      job.generate = users;
      Require(bx::tools::BuildUsers(bx::SystemHost(), home.string(), job) == 0, "generating users");
    }
    std::filesystem::copy_file(BULLETIX_EXE, home / "bulletix");
    std::ofstream(home / "NEWS.TXT", std::ios::binary) << kText;
    std::filesystem::copy(home, pristine, std::filesystem::copy_options::recursive);
  }
};

// One home per size and kind for the whole process: generating 100,000 users takes longer than
// posting to them, and every case starts from the same bytes.
const Template& TemplateFor(int32_t users, int64_t kind) {
  static std::map<std::pair<int32_t, int64_t>, std::unique_ptr<Template>> made;
  auto& slot = made[{users, kind}];
  if (!slot) slot = std::make_unique<Template>(users, kind);
  return *slot;
}

// What conference 0's base holds: its index header's message count and its data file's size.
struct BaseSize {
  int64_t messages = 0;
  int64_t dataBytes = 0;
};

// A generated home put back as it was made, for one case, and a scratch directory beside it.
struct Home {
  BenchDir dir{"bulletix-posting-", BenchPlace::kTemp};
  std::filesystem::path home;
  explicit Home(const Template& from) : home(from.home) {
    std::filesystem::remove_all(home);
    std::filesystem::copy(from.pristine, home, std::filesystem::copy_options::recursive);
  }
  // Runs the program with the words; returns the wall time in seconds.
  double Run(const std::string& words) const {
    const std::string h = home.string();
    const std::string cmd = "cd '" + h + "' && WCHOME='" + h + "' WCNODEID=1 ./bulletix " + words + " >/dev/null 2>&1";
    const Clock::time_point t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = Since(t0);
    Require(rc == 0, "bulletix failed: " + words);
    return s;
  }
  BaseSize Base() const {
    const std::filesystem::path ix = home / "msgs" / "MSG0.IX";
    uint8_t unit[bx::wildcat::kIndexRecordSize] = {};
    std::ifstream in(ix, std::ios::binary);
    Require(bool(in.read(reinterpret_cast<char*>(unit), sizeof unit)), "reading " + ix.string());
    return {bx::wildcat::GetIndexHeader(unit).messageCount,
            int64_t(std::filesystem::file_size(home / "msgs" / "MSG0.DAT"))};
  }
};

// The bare file work of adding `count` messages of `bytes` bytes each to a fresh base in `dir`,
// through the same host calls the program uses; returns its time in seconds.
double FloorSeconds(const std::filesystem::path& dir, int64_t count, size_t bytes, bool locked, bool positioned) {
  bx::Host& host = bx::SystemHost();
  std::filesystem::create_directories(dir);
  bx::system::ScopedHandle ix(host), dat(host);
  Require(host.Create((dir / "MSG0.IX").string(), ix.Out()) == 0, "creating the floor's index");
  Require(host.Create((dir / "MSG0.DAT").string(), dat.Out()) == 0, "creating the floor's data file");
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
  uint8_t unit[bx::wildcat::kIndexRecordSize];
  bx::wildcat::PutIndexHeader(unit, {});
  Require(writeAt(ix.Get(), 0, unit, sizeof unit) == 0, "writing the floor's index header");
  const std::vector<uint8_t> message(bytes, 'x');
  int64_t dataEnd = 0;
  const Clock::time_point t0 = Clock::now();
  for (int64_t i = 0; i < count; ++i) {
    if (locked) Require(host.LockRegion(ix.Get(), 0, 1) == 0, "lock");
    readAt(ix.Get(), 0, unit, sizeof unit);
    bx::wildcat::MessageIndexHeader header = bx::wildcat::GetIndexHeader(unit);
    uint8_t entry[bx::wildcat::kIndexRecordSize];
    bx::wildcat::PutIndexEntry(entry, {header.nextMessageNumber, int32_t(dataEnd)});
    writeAt(ix.Get(), int64_t(bx::wildcat::kIndexRecordSize) * (int64_t(header.messageCount) + 1), entry,
            sizeof entry);
    writeAt(dat.Get(), dataEnd, message.data(), message.size());
    dataEnd += int64_t(message.size());
    ++header.messageCount;
    ++header.nextMessageNumber;
    bx::wildcat::PutIndexHeader(unit, header);
    writeAt(ix.Get(), 0, unit, sizeof unit);
    if (locked) host.UnlockRegion(ix.Get(), 0, 1);
  }
  return Since(t0);
}

void Report(benchmark::State& state, double seconds, int64_t messages) {
  state.SetIterationTime(seconds);
  state.counters["messages"] = double(messages);
  state.counters["us_per_msg"] = seconds * 1e6 / double(messages);
  state.counters["msgs_per_s"] = double(messages) / seconds;
}

// Runs the body, turning a failure into the benchmark's error (the other cases still run).
template <typename Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void AllUsers(benchmark::State& state) {
  const int32_t users = int32_t(state.range(0));
  const int64_t kind = state.range(1);
  const bool second = state.range(2) != 0;
  Guarded(state, [&] {
    const Template& from = TemplateFor(users, kind);
    for (auto _ : state) {
      Home h(from);
      if (second) h.Run(kAllUsers);
      const BaseSize before = h.Base();
      const double run = h.Run(kAllUsers);
      const BaseSize after = h.Base();
      const int64_t messages = after.messages - before.messages;
      Require(messages > 0, "the run added no message");
      const int64_t bytes = (after.dataBytes - before.dataBytes + messages / 2) / messages;
      const double floor = FloorSeconds(h.dir.Path() / "floor", messages, size_t(bytes), kind != kUnshared, true);
      Report(state, run, messages);
      state.counters["floor_us_per_msg"] = floor * 1e6 / double(messages);
      state.counters["ratio"] = run / floor;
      state.counters["msg_bytes"] = double(bytes);
      state.counters["users"] = double(users);
      state.counters["net"] = double(kind);
      state.counters["second"] = second ? 1 : 0;
    }
  });
}

void MergeFile(benchmark::State& state) {
  const int64_t n = state.range(0);
  Guarded(state, [&] {
    const Template& from = TemplateFor(100, kUnshared);
    for (auto _ : state) {
      Home h(from);
      std::ofstream names(h.home / "names.txt", std::ios::binary);
      for (int64_t i = 0; i < n; ++i) names << "Reader Number" << i << "\r\n";
      names.close();
      Report(state, h.Run("/I:NEWS.TXT /M:names.txt"), n);
    }
  });
}

void OneMessage(benchmark::State& state) {
  Guarded(state, [&] {
    const Template& from = TemplateFor(1000, kUnshared);
    for (auto _ : state) {
      Home h(from);
      Report(state, h.Run("/I:NEWS.TXT /T:ALL"), 1);
    }
  });
}

void ProcessStart(benchmark::State& state) {
  Guarded(state, [&] {
    for (auto _ : state) {
      const Clock::time_point t0 = Clock::now();
      Require(std::system("true") == 0, "true failed");
      Report(state, Since(t0), 1);
    }
  });
}

// The floor alone, at the size of the bulletin's stored messages in the first benchmarks
// (348-byte header, 100 bytes of text).
void RawFloor(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool positioned = state.range(1) != 0;
  const bool locked = state.range(2) != 0;
  Guarded(state, [&] {
    for (auto _ : state) {
      BenchDir dir{"bulletix-floor-", BenchPlace::kTemp};
      Report(state, FloorSeconds(dir.Path(), n, 348 + 100, locked, positioned), n);
    }
  });
}

void Configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void AllUsersCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"users", "net", "second"});
  for (int64_t kind : {kUnshared, kNetworked}) {
    for (int64_t users : {1000, 10000, 100000}) {
      b->Args({users, kind, 0});
      if (2 * users <= kMostMessages) b->Args({users, kind, 1});  // room for both runs
    }
  }
  Configure(b);
}

}  // namespace

BENCHMARK(AllUsers)->Apply(AllUsersCases);
BENCHMARK(MergeFile)->Arg(10000)->Apply(Configure);
BENCHMARK(OneMessage)->Apply(Configure);
BENCHMARK(ProcessStart)->Apply(Configure);
BENCHMARK(RawFloor)
    ->ArgsProduct({{10000, 60000}, {0, 1}, {1}})
    ->Args({10000, 1, 0})
    ->Args({60000, 1, 0})
    ->Apply(Configure);
