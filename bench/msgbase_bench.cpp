// AddMessage against the raw cost of its own file operations, in the same run.
//
// Each benchmark builds a sample home (4 conferences, the given NetworkKind: 0 none, 2 DOS
// share with real region locks and the networked users table), fills conference 1 with a base
// of `base` messages through AddMessage (not timed), then times `kAdds` more adds, one per
// iteration:
//   All    to ALL: lock, index header, entry, header and text, index header, unlock
//   First  the first message of a user in the conference: the add creates the user's
//          USERCONF.DAT directory and group (the user record rewritten) and sets the ListHead
//   Tenth  the tenth message of a user whose nine earlier ones are spread through the base:
//          two lookups by number (the first probe where the number stands in a base
//          without gaps, as the add makes them) and two header rewrites in place
// Base sizes are 10^4 and 6 x 10^4: a base holds at most 65534 messages, so 6 x 10^4 is the
// largest round size that leaves room for the timed adds.
//
// Raw is measured right after in the same benchmark, on the same files, through the same host:
// per add, lock byte 0 of the index, read its 6 bytes, take the data file's size, append 6
// bytes to the index and the 348-byte header with the text to the data file, write the 6
// bytes at 0, unlock. Counters: add_us and raw_us (microseconds per add) and their ratio. For
// Tenth also raw_ring_us and ratio_ring: the raw operations plus, per add, two messages found
// by number (found as an add finds them, the 348-byte header read) and
// their headers written back in place - the file work of linking, without the users table.
//
// Texts are 512 bytes. The directory is $BULLETIX_BENCH_DIR, else /dev/shm when it exists
// (a memory file system: the figures show CPU and system-call cost, not disk latency).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "platform/host.h"
#include "system/runcontext.h"
#include "system/sharedio.h"
#include "tools/home_session.h"
#include "tools/sample_home.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"

namespace {

using bx::bench::BenchDir;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kConference = 1;
constexpr int kAdds = 1000;        // timed adds per benchmark
constexpr size_t kTextLength = 512;
constexpr int kEarlierPerUser = 9;  // messages each user has before the timed one (Tenth)

enum Case : int64_t { kAll, kFirst, kTenth };

std::string UserName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "USER %05d", i);
  return buf;
}
int32_t UserId(int i) { return 1000 + i; }

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A sample home with the users of the timed adds and conference 1 filled to `base` messages.
struct BenchHome {
  BenchDir dir;
  std::string home = dir / "bbs";
  std::unique_ptr<bx::tools::HomeSession> session;
  std::string text = std::string(kTextLength - 1, 'x') + "\r";

  BenchHome(Case c, int64_t base, uint8_t networkKind) {
    bx::tools::SampleOptions options;
    options.networkKind = networkKind;
    bx::tools::SampleHome made;
    std::string error;
    Require(bx::tools::BuildSampleHome(bx::SystemHost(), home, options, &made, &error), "BuildSampleHome");
    session = std::make_unique<bx::tools::HomeSession>(bx::SystemHost(), home);
    session->Open(kConference);
    if (c != kAll)
      for (int i = 0; i < kAdds; ++i) session->AddUser(UserName(i), UserId(i));
    // Tenth: nine rounds over the users, evenly spread through the base; the rest to ALL.
    const int64_t ringMessages = c == kTenth ? int64_t(kAdds) * kEarlierPerUser : 0;
    int64_t posted = 0, ringPosted = 0;
    while (posted < base) {
      if (ringPosted < ringMessages && (posted * ringMessages) / base >= ringPosted) {
        const int u = int(ringPosted % kAdds);
        Require(Post(UserId(u), UserName(u)) != 0, "filling the base");
        ++ringPosted;
      } else {
        Require(Post(0, "ALL") != 0, "filling the base");
      }
      ++posted;
    }
  }

  uint16_t Post(int32_t id, const std::string& name) { return session->Post(id, name, "Benchmark", text); }
};

// One message found by number the way an add finds it (a binary search reading one 6-byte
// entry at a time, its first probe where the number stands in a base without gaps, then the
// 348-byte header) and its header written back in place.
void RawFindAndRewrite(bx::Host& host, bx::FileHandle index, bx::FileHandle data, int64_t entries, uint16_t next,
                       uint16_t number) {
  uint8_t unit[bx::wildcat::kIndexRecordSize];
  bx::wildcat::MessageHeader header;
  int64_t lo = 1, hi = entries, found = 0;
  int64_t probe = entries + 1 - int64_t(next) + int64_t(number);
  while (lo <= hi && !found) {
    const int64_t mid = probe >= lo && probe <= hi ? probe : (lo + hi) / 2;
    probe = -1;
    Require(bx::system::ReadAt(host, index, mid * 6, unit, sizeof unit) == 0, "read entry");
    const uint16_t at = bx::wildcat::GetIndexEntry(unit).messageNumber;
    if (at == number)
      found = mid;
    else if (number < at)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  Require(found != 0, "raw search");
  const int32_t offset = bx::wildcat::GetIndexEntry(unit).headerOffset;
  Require(bx::system::ReadAt(host, data, offset, header.data(), header.bytes.size()) == 0, "read header");
  Require(bx::system::WriteAt(host, data, offset, header.data(), header.bytes.size()) == 0, "rewrite header");
}

// The raw file operations of `count` adds to ALL on the base's files; with `ring`, also the
// finding and rewriting of two ring neighbours per add, as the tenth message of a user does.
double RawAdds(const BenchHome& h, int count, bool ring) {
  bx::Host& host = bx::SystemHost();
  const std::string base = bx::wildcat::MessageBaseName(h.session->base.desc.MessageDir(), kConference);
  bx::system::ScopedHandle index(host), data(host);
  Require(host.Open(base + ".IX", bx::Access::kReadWrite, index.Out()) == 0, "open index");
  Require(host.Open(base + ".DAT", bx::Access::kReadWrite, data.Out()) == 0, "open data");
  bx::wildcat::MessageHeader header;
  header.SetHeaderMagic(bx::wildcat::kHeaderMagic);
  header.SetTextLength(uint16_t(kTextLength));
  std::vector<uint8_t> message(bx::wildcat::kMessageHeaderSize + h.text.size());
  std::memcpy(message.data(), header.data(), bx::wildcat::kMessageHeaderSize);
  std::memcpy(message.data() + bx::wildcat::kMessageHeaderSize, h.text.data(), h.text.size());
  uint8_t unit[bx::wildcat::kIndexRecordSize];
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    int64_t at = 0;
    size_t done = 0;
    Require(host.LockRegion(index.Get(), 0, 1) == 0, "lock");
    Require(host.Seek(index.Get(), 0, bx::Whence::kBegin, &at) == 0, "seek");
    Require(host.Read(index.Get(), unit, sizeof unit, &done) == 0 && done == sizeof unit, "read");
    bx::wildcat::MessageIndexHeader ih = bx::wildcat::GetIndexHeader(unit);
    if (ring) {
      const int64_t entries = ih.messageCount;
      const uint16_t next = ih.nextMessageNumber;
      RawFindAndRewrite(host, index.Get(), data.Get(), entries, next, uint16_t(1 + (i * 7919) % entries));
      RawFindAndRewrite(host, index.Get(), data.Get(), entries, next, uint16_t(1 + (i * 104729 + 17) % entries));
    }
    int64_t offset = 0;
    Require(host.Size(data.Get(), &offset) == 0, "size");
    bx::wildcat::PutIndexEntry(unit, {ih.nextMessageNumber, int32_t(offset)});
    Require(host.Seek(index.Get(), 0, bx::Whence::kEnd, &at) == 0, "seek");
    Require(host.Write(index.Get(), unit, sizeof unit, &done) == 0 && done == sizeof unit, "write entry");
    Require(host.Seek(data.Get(), offset, bx::Whence::kBegin, &at) == 0, "seek");
    Require(host.Write(data.Get(), message.data(), message.size(), &done) == 0 && done == message.size(), "write");
    ++ih.messageCount;
    ++ih.nextMessageNumber;
    bx::wildcat::PutIndexHeader(unit, ih);
    Require(host.Seek(index.Get(), 0, bx::Whence::kBegin, &at) == 0, "seek");
    Require(host.Write(index.Get(), unit, sizeof unit, &done) == 0 && done == sizeof unit, "write header");
    Require(host.UnlockRegion(index.Get(), 0, 1) == 0, "unlock");
  }
  return Since(start);
}

void BM_AddMessage(benchmark::State& state) {
  const Case c = Case(state.range(0));
  const int64_t base = state.range(1);
  const uint8_t networkKind = uint8_t(state.range(2));
  BenchHome h(c, base, networkKind);
  double added = 0;
  int i = 0;
  for (auto _ : state) {
    const int32_t id = c == kAll ? 0 : UserId(i);
    const std::string name = c == kAll ? "ALL" : UserName(i);
    const Clock::time_point start = Clock::now();
    const uint16_t number = h.Post(id, name);
    const double seconds = Since(start);
    Require(number != 0, "the timed add");
    state.SetIterationTime(seconds);
    added += seconds;
    ++i;
  }
  const double raw = RawAdds(h, i, false);
  state.counters["add_us"] = added / i * 1e6;
  state.counters["raw_us"] = raw / i * 1e6;
  state.counters["ratio"] = added / raw;
  if (c == kTenth) {
    const double rawRing = RawAdds(h, i, true);
    state.counters["raw_ring_us"] = rawRing / i * 1e6;
    state.counters["ratio_ring"] = added / rawRing;
  }
  state.SetLabel(std::string(c == kAll ? "ALL" : c == kFirst ? "first of a user" : "tenth of a user") +
                 ", base " + std::to_string(base) + ", NetworkKind " + std::to_string(networkKind));
}

BENCHMARK(BM_AddMessage)
    ->ArgNames({"case", "base", "net"})
    ->ArgsProduct({{kAll, kFirst, kTenth}, {10000, 60000}, {0, 2}})
    ->Iterations(kAdds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
