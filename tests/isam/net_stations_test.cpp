// Network stations in one process: two (or more) engines on their own fault-injecting hosts
// over the same files. Each engine opens its own handles, and the host's region locks belong
// to a handle, so the stations exclude each other exactly as two processes would.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "btree_check.h"
#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"
#include "isam/isam.h"
#include "platform/bytes.h"
#include "testhost/faulty_host.h"
#include "support/tempdir.h"

namespace bx::isam {
using bx::testing::FaultyHost;
namespace {

using bx::testing::TempDir;

constexpr int32_t kRecordLength = 64;
constexpr int32_t kAreaStart = 3;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PokeI32(const std::string& path, int64_t offset, int32_t value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t b[4];
  PutI32(b, value);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(b), 4);
}

// One station: its own host wrapper (so that locks and writes are counted per station) and
// its own engine.
struct Station {
  explicit Station(NetKind kind = NetDosShare) : host(SystemHost()), engine(host) {
    host.SetInstantSleep(true);
    engine.IsamStartup(kind, 0x40000000);
  }
  ~Station() {
    if (table) engine.IsamTableClose(table);
  }
  void Open(const std::string& name, bool journaled, bool readOnly = false,
            bool noLocks = false) {
    engine.IsamTableOpen(table, name, {.readOnly = readOnly, .noLocks = noLocks, .journaled = journaled, .networked = true});
  }
  int Status() const { return engine.IsamStatus(); }
  NetState& Net() { return *table->netState; }
  int StationNumber() { return Net().stationNumber; }

  // A user-style add: one record, one entry per key, all under the write lock.
  void AddUnderLock(const std::string& text, int32_t* record = nullptr,
                    const std::vector<int>& keys = {1, 2}) {
    engine.IsamTableLock(table);
    ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
    std::vector<uint8_t> rec(kRecordLength, 'r');
    int32_t n = 0;
    engine.RecordAdd(table, n, rec.data());
    ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
    for (int k : keys) {
      engine.KeyAdd(table, k, n, text);
      ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
    }
    engine.IsamTableUnlock(table);
    ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
    if (record) *record = n;
  }
  bool Find(int key, const std::string& text, int32_t* record = nullptr) {
    int32_t n = 0;
    engine.KeyFind(table, key, n, text);
    if (record) *record = n;
    return engine.IsamSucceeded();
  }

  FaultyHost host;
  Engine engine;
  IsamTable* table = nullptr;
};

class NetStations : public ::testing::Test {
 protected:
  // A table with `keys` keys of length 20 (key 2 with duplicates).
  std::string MakeTable(int keys = 2) {
    Station maker(NetNone);
    KeySpec specs[kMaxKeys] = {};
    for (int i = 0; i < keys; ++i) specs[i] = {20, i == 1};
    maker.engine.IsamTableCreate(name_, kRecordLength, int16_t(keys), specs);
    EXPECT_TRUE(maker.engine.IsamSucceeded()) << maker.engine.IsamStatus();
    return name_;
  }
  // Makes a table of two keys and opens it at both stations.
  void OpenAtBoth(Station& a, Station& b, bool journaled = false) {
    MakeTable(2);
    a.Open(name_, journaled);
    b.Open(name_, journaled);
  }
  std::string Dialog() const { return name_ + ".DIA"; }
  std::string Index() const { return name_ + ".IX"; }
  std::vector<uint8_t> Bitmap(int station, int bitmapLength) const {
    std::vector<uint8_t> d = ReadAll(Dialog());
    size_t at = size_t(kAreaStart + station * bitmapLength);
    if (d.size() < at + size_t(bitmapLength)) return {};
    return {d.begin() + std::ptrdiff_t(at), d.begin() + std::ptrdiff_t(at) + bitmapLength};
  }
  // Offset of key k's EntryCount in group 0 of a table whose keys all have length 20.
  static int64_t EntryCountOffset(int key) { return (key - 1) * PageLengthFor(20) + 22; }

  TempDir dir_;
  std::string name_ = dir_ / "T";
};

// ---- Dialog file in station form.

TEST_F(NetStations, FreshOpenWritesTheStationFormOfTheRightLength) {
  struct Case { int keys; size_t length; };
  const Case cases[] = {{0, 254}, {3, 254}, {6, 254}, {7, 505}, {10, 505}};
  for (const Case& c : cases) {
    TempDir d;
    name_ = d / "T";
    MakeTable(c.keys);
    Station a;
    a.Open(name_, false);
    ASSERT_TRUE(a.engine.IsamSucceeded()) << c.keys << ": " << a.Status();
    std::vector<uint8_t> dia = ReadAll(Dialog());
    ASSERT_EQ(dia.size(), c.length) << c.keys;
    EXPECT_EQ(GetU16(dia.data() + 1), 2000);
    const int B = BitmapLengthFor(c.keys);
    // Every other station is told that everything changed; the opener itself is current.
    for (int s = 1; s <= kMaxStations; ++s) {
      uint8_t want = s == a.StationNumber() ? 0 : 0xFF;
      for (int i = 0; i < B; ++i)
        ASSERT_EQ(dia[size_t(kAreaStart + s * B + i)], want) << c.keys << " station " << s;
    }
  }
}

// ---- Change propagation.

TEST_F(NetStations, ChangeByOneStationIsSeenWithExactlyTheChangedHeadersReread) {
  Station a, b;
  OpenAtBoth(a, b);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  a.AddUnderLock("ALPHA");
  // B catches up and builds a position in key 1 and cached pages of both keys.
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  ASSERT_TRUE(b.Find(2, "ALPHA"));
  ASSERT_TRUE(b.table->descriptors[1].positionValid);

  // A changes key 2 only (no record, no key 1).
  a.engine.IsamTableLock(a.table);
  a.engine.KeyAdd(a.table, 2, 1, "BETA");
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  a.engine.IsamTableUnlock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();

  const int B = b.Net().bitmapLength;
  ASSERT_EQ(B, 1);
  // Any-change bit (3) and key 2 (bit 2): neither the data header nor key 1.
  EXPECT_EQ(Bitmap(b.StationNumber(), B), std::vector<uint8_t>{0x0C});
  EXPECT_EQ(Bitmap(a.StationNumber(), B), std::vector<uint8_t>{0x00});

  // A header B must not reread: a false entry count for key 1 in the file.
  const int32_t key1Count = b.engine.EntryCount(b.table, 1);
  PokeI32(Index(), EntryCountOffset(1), 999);

  ASSERT_TRUE(b.Find(2, "BETA"));
  EXPECT_EQ(b.engine.EntryCount(b.table, 2), 2);
  EXPECT_EQ(b.engine.EntryCount(b.table, 1), key1Count);  // not reread
  EXPECT_TRUE(b.table->descriptors[1].positionValid);     // key 1 untouched
  EXPECT_EQ(Bitmap(b.StationNumber(), B), std::vector<uint8_t>{0x00});
  PokeI32(Index(), EntryCountOffset(1), key1Count);
}

// A change set of some headers is ORed into every other bitmap, two bytes wide here (8
// keys); slot 0 keeps what it holds, the writer's own bitmap is cleared.
TEST_F(NetStations, APartialChangeSetIsOredIntoEveryOtherBitmapOfTwoBytes) {
  MakeTable(8);
  Station a, b;
  a.Open(name_, false);
  b.Open(name_, false);
  a.AddUnderLock("ALPHA", nullptr, {8});
  ASSERT_TRUE(b.Find(8, "ALPHA"));  // B takes it in
  int other = 1;  // a slot nobody holds
  while (other == a.StationNumber() || other == b.StationNumber()) ++other;
  std::vector<uint8_t> dia = ReadAll(Dialog());
  ASSERT_EQ(dia.size(), 505u);
  dia[kAreaStart + 0] = 0x5A;  // slot 0
  dia[kAreaStart + 1] = 0xA5;
  dia[size_t(kAreaStart + b.StationNumber() * 2)] = 0x01;  // B: the data header, say
  dia[size_t(kAreaStart + other * 2)] = 0x40;
  dia[size_t(kAreaStart + other * 2 + 1)] = 0x00;
  std::ofstream(Dialog(), std::ios::binary).write(reinterpret_cast<const char*>(dia.data()), std::streamsize(dia.size()));

  a.engine.IsamTableLock(a.table);
  a.engine.KeyAdd(a.table, 8, 1, "BETA");  // key 8 (bit 8) and the any-change bit (9)
  a.engine.IsamTableUnlock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  dia = ReadAll(Dialog());
  EXPECT_EQ(dia[kAreaStart + 0], 0x5A);
  EXPECT_EQ(dia[kAreaStart + 1], 0xA5);
  EXPECT_EQ(Bitmap(b.StationNumber(), 2), (std::vector<uint8_t>{0x01, 0x03}));
  EXPECT_EQ(Bitmap(other, 2), (std::vector<uint8_t>{0x40, 0x03}));
  EXPECT_EQ(Bitmap(a.StationNumber(), 2), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST_F(NetStations, ClearAnyChangeBitRereadsNothingAndWritesNothing) {
  Station a, b;
  OpenAtBoth(a, b);
  a.AddUnderLock("ALPHA");
  ASSERT_TRUE(b.Find(1, "ALPHA"));  // consumes the announcement
  PokeI32(Index(), EntryCountOffset(1), 999);
  PokeI32(Index(), EntryCountOffset(2), 999);
  const int writes = b.host.WriteCount();
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  ASSERT_TRUE(b.Find(2, "ALPHA"));
  EXPECT_EQ(b.engine.EntryCount(b.table, 1), 1);
  EXPECT_EQ(b.engine.EntryCount(b.table, 2), 1);
  EXPECT_EQ(b.host.WriteCount(), writes);
  PokeI32(Index(), EntryCountOffset(1), 1);
  PokeI32(Index(), EntryCountOffset(2), 1);
}

TEST_F(NetStations, RecordChangesAnnounceTheDataHeader) {
  Station a, b;
  OpenAtBoth(a, b);
  ASSERT_TRUE(b.Find(1, "NONE") == false);
  int32_t n = 0;
  a.AddUnderLock("ALPHA", &n, {});  // a record and no key
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), std::vector<uint8_t>{0x09});  // data header + any
  // B's next add takes the next slot, so it saw A's allocation.
  int32_t m = 0;
  b.AddUnderLock("BRAVO", &m);
  EXPECT_EQ(m, n + 1);
  ASSERT_TRUE(a.Find(1, "BRAVO"));
}

TEST_F(NetStations, UnlockWithoutChangesOfAPlainTableWritesNothing) {
  Station a, b;
  OpenAtBoth(a, b);
  EXPECT_FALSE(a.Find(1, "X"));  // takes in B's announcement first
  const std::vector<uint8_t> before = ReadAll(Dialog());
  const int writes = a.host.WriteCount();
  a.engine.IsamTableLock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  a.engine.IsamTableUnlock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  EXPECT_EQ(a.host.WriteCount(), writes);
  EXPECT_EQ(ReadAll(Dialog()), before);
}

TEST_F(NetStations, JournaledUnlockRestoresTheStationFormAndAnnouncesEverything) {
  Station a, b;
  OpenAtBoth(a, b, true);
  ASSERT_TRUE(b.Find(1, "X") == false);  // B is current
  const std::vector<uint8_t> stationForm = ReadAll(Dialog());
  a.engine.IsamTableLock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  // Taking the lock leaves the station form (an empty journal) as it stands; the hold's
  // first journaled change cuts it back to the filler byte, and its commit leaves it so.
  EXPECT_EQ(ReadAll(Dialog()), stationForm);
  int32_t n = 0;
  std::vector<uint8_t> rec(kRecordLength, 'r');
  a.engine.RecordAdd(a.table, n, rec.data());
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  EXPECT_EQ(ReadAll(Dialog()).size(), 1u);
  a.engine.IsamTableUnlock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  std::vector<uint8_t> dia = ReadAll(Dialog());
  ASSERT_EQ(dia.size(), 254u);
  EXPECT_EQ(GetU16(dia.data() + 1), 2000);
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Bitmap(a.StationNumber(), 1), std::vector<uint8_t>{0x00});

  a.AddUnderLock("ALPHA");
  ASSERT_TRUE(b.Find(2, "ALPHA"));
  EXPECT_EQ(b.engine.EntryCount(b.table, 1), 1);
}

TEST_F(NetStations, JournaledHoldThatOnlyRewritesRecordsChangesNoSize) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, true);
  b.Open(name_, true);
  int32_t n = 0;
  a.AddUnderLock("ALPHA", &n);
  ASSERT_TRUE(b.Find(1, "ALPHA"));  // B is current, its bitmap clear
  const std::vector<uint8_t> before = ReadAll(Dialog());
  a.engine.IsamTableLock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  std::vector<uint8_t> rec(kRecordLength, 's');
  a.engine.RecordWrite(a.table, n, rec.data(), false);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  EXPECT_EQ(ReadAll(Dialog()), before);
  a.engine.IsamTableUnlock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  // The unlock announces as ever: B rereads every header and reads the new record.
  EXPECT_EQ(ReadAll(Dialog()).size(), 254u);
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), std::vector<uint8_t>{0xFF});
  std::vector<uint8_t> got(kRecordLength, 0);
  b.engine.RecordRead(b.table, n, got.data(), false);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(got, rec);
}

// UpdateOpen at the end of a hold: a table that is not journaled set it at the hold's first
// change and puts it back to 0; a journaled one never sets it and leaves it as it is, so the
// mark of a station that stopped in the middle of its changes (here: put there by hand) stays
// for the next open to find.
TEST_F(NetStations, OnlyATableThatSetUpdateOpenPutsItBack) {
  for (const bool journaled : {false, true}) {
    TempDir d;
    name_ = d / "T";
    MakeTable(2);
    Station a;
    a.Open(name_, journaled);
    int32_t n = 0;
    a.AddUnderLock("ALPHA", &n);
    const std::string data = name_ + ".DAT";
    EXPECT_EQ(ReadAll(data)[20], 0) << journaled;
    std::vector<uint8_t> rec(kRecordLength, 's');
    a.engine.IsamTableLock(a.table);
    a.engine.KeyAdd(a.table, 2, n, "BETA");
    EXPECT_EQ(ReadAll(data)[20], journaled ? 0 : 1);
    a.engine.IsamTableUnlock(a.table);
    ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
    EXPECT_EQ(ReadAll(data)[20], 0) << journaled;

    PokeI32(data, 20, 1);  // UpdateOpen 1 and the three bytes after it, which are 0
    a.engine.IsamTableLock(a.table);
    a.engine.RecordWrite(a.table, n, rec.data(), false);
    a.engine.IsamTableUnlock(a.table);
    ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
    EXPECT_EQ(ReadAll(data)[20], 1) << journaled;  // a rewrite alone changes nothing there
    a.engine.IsamTableLock(a.table);
    a.engine.KeyAdd(a.table, 2, n, "GAMMA");
    a.engine.IsamTableUnlock(a.table);
    ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
    EXPECT_EQ(ReadAll(data)[20], journaled ? 1 : 0) << journaled;
  }
}

// An announcement that is on file already (every other station told, none has looked
// since) is not written again; once a station has taken it in, the next one is.
TEST_F(NetStations, AnAnnouncementAlreadyOnFileIsNotWrittenAgain) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, true);
  b.Open(name_, true);
  int32_t n = 0;
  a.AddUnderLock("ALPHA", &n);
  const std::vector<uint8_t> announced = ReadAll(Dialog());
  std::vector<uint8_t> rec(kRecordLength, 's');
  auto rewriteHold = [&] {
    a.engine.IsamTableLock(a.table);
    a.engine.RecordWrite(a.table, n, rec.data(), false);
    a.engine.IsamTableUnlock(a.table);
    ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  };
  int writes = a.host.WriteCount();
  rewriteHold();
  EXPECT_EQ(a.host.WriteCount() - writes, 1);  // the record alone
  EXPECT_EQ(ReadAll(Dialog()), announced);
  ASSERT_TRUE(b.Find(1, "ALPHA"));  // B takes it in: its bitmap is clear
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), std::vector<uint8_t>{0x00});
  writes = a.host.WriteCount();
  rewriteHold();
  EXPECT_EQ(a.host.WriteCount() - writes, 2);  // the record and the announcement
  EXPECT_EQ(ReadAll(Dialog()), announced);
  // A failed announcement is written in full at the next try.
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  a.engine.IsamTableLock(a.table);
  a.host.FailWriteAfter(1, kDosWriteFault, ".DIA");
  a.engine.IsamTableUnlock(a.table);
  EXPECT_FALSE(a.engine.IsamSucceeded());
  EXPECT_TRUE(a.Net().writeLocked);
  a.host.ClearFaults();
  a.engine.IsamTableUnlock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  EXPECT_EQ(ReadAll(Dialog()), announced);
}

// A journaled writer stops at every write of two holds: one that only rewrites a record
// (it journals nothing) and one that adds a record and its keys. The next station to open
// finds every operation done or undone, the record whole, and leaves the dialog file in
// clean station form.
TEST_F(NetStations, JournaledWriterStoppedAtAnyWriteLeavesWholeOperations) {
  MakeTable(2);
  int32_t first = 0;
  {
    Station a;
    a.Open(name_, true);
    a.AddUnderLock("ALPHA", &first);
  }
  const std::vector<std::string> files = {name_ + ".DAT", Index(), Dialog()};
  std::vector<std::vector<uint8_t>> start;
  for (const std::string& f : files) start.push_back(ReadAll(f));
  auto restore = [&] {
    for (size_t i = 0; i < files.size(); ++i) {
      std::ofstream(files[i], std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(start[i].data()), std::streamsize(start[i].size()));
    }
  };
  const std::vector<uint8_t> rewritten(kRecordLength, 'w');
  // The two holds, step by step; a station that has stopped takes no further step.
  auto holds = [&](Station& a) {
    Engine& e = a.engine;
    int32_t added = 0;
    const std::vector<uint8_t> rec(kRecordLength, 'r');
    const std::function<void()> steps[] = {
        [&] { e.IsamTableLock(a.table); },
        [&] { e.RecordWrite(a.table, first, rewritten.data(), false); },
        [&] { e.IsamTableUnlock(a.table); },
        // The second hold's first journaled change is a key add, whose page only the
        // journal can take back; then a record and its keys.
        [&] { e.IsamTableLock(a.table); },
        [&] { e.KeyAdd(a.table, 1, first, "BRAVO"); },
        [&] { e.RecordAdd(a.table, added, rec.data()); },
        [&] { e.KeyAdd(a.table, 1, added, "CHARLIE"); },
        [&] { e.KeyAdd(a.table, 2, added, "CHARLIE"); },
        [&] { e.IsamTableUnlock(a.table); },
    };
    for (const auto& step : steps) {
      if (a.host.Crashed()) return;
      step();
      ASSERT_TRUE(e.IsamSucceeded() || a.host.Crashed()) << e.IsamStatus();
    }
  };
  int total = 0;
  {
    Station a;
    a.Open(name_, true);
    const int w0 = a.host.WriteCount();
    holds(a);
    total = a.host.WriteCount() - w0;
  }
  ASSERT_GT(total, 6);
  for (int n = 0; n <= total; ++n) {
    SCOPED_TRACE("stop after write " + std::to_string(n));
    restore();
    {
      Station a;
      a.Open(name_, true);
      ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
      a.host.CrashAfterWrites(n);
      holds(a);
    }  // the handles close: the locks go with them, as with a process that stopped
    Station b;
    b.Open(name_, true);
    ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
    ASSERT_TRUE(b.Find(1, "ALPHA"));
    std::vector<uint8_t> got(kRecordLength, 0);
    b.engine.RecordRead(b.table, first, got.data(), false);
    EXPECT_TRUE(got == rewritten || got == std::vector<uint8_t>(kRecordLength, 'r'));
    // Each operation is whole: the key add, the record add and each of its key adds
    // commit on their own.
    const int32_t slots = b.engine.AllocatedSlots(b.table);
    const bool bravo = b.Find(1, "BRAVO");
    const bool key1 = b.Find(1, "CHARLIE"), key2 = b.Find(2, "CHARLIE");
    EXPECT_TRUE(bravo || (slots == 1 && !key1));
    EXPECT_TRUE(slots == 2 || !key1);
    EXPECT_TRUE(key1 || !key2);
    EXPECT_EQ(b.engine.EntryCount(b.table, 1), 1 + int(bravo) + int(key1));
    EXPECT_EQ(b.engine.EntryCount(b.table, 2), key2 ? 2 : 1);
    const btreetest::TableCheck check = btreetest::CheckTableFiles(name_ + ".DAT", Index());
    EXPECT_TRUE(check.Sound()) << check.Report();
    // B's next hold can add as ever.
    b.AddUnderLock("DELTA");
    ASSERT_TRUE(b.Find(2, "DELTA"));
    const std::vector<uint8_t> dia = ReadAll(Dialog());
    ASSERT_EQ(dia.size(), 254u);
    EXPECT_EQ(GetU16(dia.data() + 1), 2000);
    if (HasFailure()) break;
  }
}

TEST_F(NetStations, ManyAlternatingWritersAgree) {
  Station a, b;
  OpenAtBoth(a, b);
  for (int i = 0; i < 200; ++i) {
    Station& w = i % 2 ? a : b;
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", (i * 7919) % 1000);
    w.AddUnderLock(text);
  }
  EXPECT_EQ(a.engine.EntryCount(a.table, 1), 200);
  ASSERT_TRUE(a.Find(1, "K00000"));  // refresh brings A's in-memory headers up to date
  ASSERT_TRUE(b.Find(1, "K00000"));
  for (Station* s : {&a, &b}) {
    std::string key;
    int32_t n = 0;
    int count = 0;
    s->engine.KeyReset(s->table, 1);
    std::string last;
    for (;;) {
      s->engine.KeyNext(s->table, 1, n, key);
      if (!s->engine.IsamSucceeded()) break;
      EXPECT_LT(last, key);
      last = key;
      ++count;
    }
    EXPECT_EQ(s->Status(), kEndOfIndex);
    EXPECT_EQ(count, 200);
    EXPECT_EQ(s->engine.EntryCount(s->table, 2), 200);
  }
}

// ---- Locks.

TEST_F(NetStations, ReadOnlyNoLocksNeverLocksOrRefreshes) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, false);
  a.AddUnderLock("ALPHA");
  b.Open(name_, false, true, true);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(b.StationNumber(), 0);
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  a.AddUnderLock("BRAVO");
  b.Find(2, "BRAVO");
  EXPECT_EQ(b.engine.EntryCount(b.table, 2), 1);  // never refreshed: still the old header
  b.engine.IsamTableLock(b.table);           // nothing to do without locks
  EXPECT_TRUE(b.engine.IsamSucceeded());
  EXPECT_FALSE(b.table->netState->writeLocked);
  b.engine.IsamTableClose(b.table);
  EXPECT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(b.host.LockCount(), 0);
}

TEST_F(NetStations, ReadOnlyStationLocksAndRefreshesButNeverWrites) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, false);
  b.Open(name_, false, true);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_NE(b.StationNumber(), 0);
  a.AddUnderLock("ALPHA");
  const int writes = b.host.WriteCount();
  const std::vector<uint8_t> bitmap = Bitmap(b.StationNumber(), 1);
  EXPECT_EQ(bitmap, std::vector<uint8_t>{0x0F});
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  EXPECT_EQ(b.engine.EntryCount(b.table, 2), 1);
  EXPECT_EQ(b.host.WriteCount(), writes);
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), bitmap);  // left as it was
  std::vector<uint8_t> rec(kRecordLength, 0);
  int32_t n = 0;
  b.engine.RecordAdd(b.table, n, rec.data());
  EXPECT_EQ(b.Status(), kReadOnlyTable);
}

TEST_F(NetStations, ClaimsTakeFreeSlotsDownwardsAndThe251stFails) {
  MakeTable(1);
  // 249 other stations, played by one raw handle holding their claim bytes; station 17 and
  // station 250 stay free.
  Station other;
  FileHandle h = kNoHandle;
  {
    Station a;  // creates the dialog file
    a.Open(name_, false);
    ASSERT_TRUE(a.engine.IsamSucceeded());
  }
  ASSERT_EQ(other.host.Open(Dialog(), Access::kReadWrite, &h), 0);
  for (int s = 1; s <= kMaxStations; ++s) {
    if (s == 17 || s == 250) continue;
    ASSERT_EQ(other.host.LockRegion(h, uint32_t(2147483647 - s), 1), 0) << s;
  }
  Station a, b, c;
  a.Open(name_, false);
  b.Open(name_, false);
  ASSERT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(std::min(a.StationNumber(), b.StationNumber()), 17);
  EXPECT_EQ(std::max(a.StationNumber(), b.StationNumber()), 250);
  c.Open(name_, false);
  EXPECT_FALSE(c.engine.IsamSucceeded());
  EXPECT_EQ(c.Status(), kNoStationSlot);
  EXPECT_EQ(c.engine.IsamStatusClass(), 2);
  EXPECT_EQ(c.table, nullptr);
  // A closed station's slot is free again.
  a.engine.IsamTableClose(a.table);
  c.Open(name_, false);
  ASSERT_TRUE(c.engine.IsamSucceeded()) << c.Status();
  other.host.Close(h);
}

TEST_F(NetStations, HeldWriteLockMakesAnOpenWaitThenFailBusy) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, false);
  a.engine.IsamTableLock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded());
  b.Open(name_, false);
  EXPECT_EQ(b.Status(), kTableBusy);
  EXPECT_EQ(b.engine.IsamStatusClass(), 2);
  EXPECT_EQ(b.table, nullptr);
  EXPECT_GE(b.host.TotalSleptMs(), 3000u);  // the 3072 ms wait, on the virtual clock
  a.engine.IsamTableUnlock(a.table);
  b.Open(name_, false);
  EXPECT_TRUE(b.engine.IsamSucceeded()) << b.Status();
}

TEST_F(NetStations, HeldWriteLockMakesAReadWaitThenReportBusy) {
  Station a, b;
  OpenAtBoth(a, b);
  a.engine.IsamTableLock(a.table);
  const uint64_t slept = b.host.TotalSleptMs();
  EXPECT_FALSE(b.Find(1, "X"));
  EXPECT_EQ(b.Status(), kReadLockFailed);
  EXPECT_EQ(b.engine.IsamStatusClass(), 2);
  EXPECT_EQ(b.host.TotalSleptMs() - slept, 11u * 64);  // 768 ms: 12 attempts, 11 pauses
  // B may not write without the lock, and may not take it while A holds it.
  int32_t n = 0;
  std::vector<uint8_t> rec(kRecordLength, 0);
  b.engine.RecordAdd(b.table, n, rec.data());
  EXPECT_EQ(b.Status(), kNeedsWriteLock);
  b.engine.IsamTableLock(b.table);
  EXPECT_EQ(b.Status(), kLockNotObtained);
  a.engine.IsamTableUnlock(a.table);
  EXPECT_FALSE(b.Find(1, "X"));
  EXPECT_EQ(b.Status(), kKeyNotFound);
}

TEST_F(NetStations, ReadersShareAndTheTemporaryReadLockIsReleased) {
  Station a, b;
  OpenAtBoth(a, b);
  a.AddUnderLock("ALPHA");
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  ASSERT_TRUE(a.Find(1, "ALPHA"));
  EXPECT_FALSE(b.Net().temporaryReadLock);
  // No read lock is left behind: A can take the write lock at once.
  const uint64_t slept = a.host.TotalSleptMs();
  a.engine.IsamTableLock(a.table);
  EXPECT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  EXPECT_EQ(a.host.TotalSleptMs(), slept);
  a.engine.IsamTableUnlock(a.table);
}

// ---- Read holds.

TEST_F(NetStations, AReadHoldLocksAndRefreshesOnceForItsReads) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, false);
  b.Open(name_, false);
  int32_t n = 0;
  a.AddUnderLock("ALPHA", &n);
  a.AddUnderLock("BRAVO");
  const int locks = b.host.LockCount();
  b.engine.ReadHoldBegin(b.table);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(b.engine.EntryCount(b.table, 1), 2);  // A's adds seen at the hold's refresh
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), std::vector<uint8_t>{0x00});
  int32_t r = 0;
  std::string key;
  b.engine.KeyNext(b.table, 1, r, key);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(key, "ALPHA");
  std::vector<uint8_t> rec(kRecordLength, 0);
  b.engine.RecordRead(b.table, r, rec.data(), false);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_EQ(b.host.LockCount() - locks, 1);
  // A writer waits for the hold and gets the lock once it ends.
  a.engine.IsamTableLock(a.table);
  EXPECT_EQ(a.Status(), kLockNotObtained);
  b.engine.ReadHoldEnd(b.table);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  a.engine.IsamTableLock(a.table);
  EXPECT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  a.engine.IsamTableUnlock(a.table);
  // Ending again, or a hold on a write-locked table, does nothing.
  b.engine.ReadHoldEnd(b.table);
  EXPECT_TRUE(b.engine.IsamSucceeded());
  b.engine.IsamTableLock(b.table);
  const int held = b.host.LockCount();
  b.engine.ReadHoldBegin(b.table);
  EXPECT_TRUE(b.engine.IsamSucceeded());
  EXPECT_EQ(b.host.LockCount(), held);
  b.engine.IsamTableUnlock(b.table);
  EXPECT_TRUE(b.engine.IsamSucceeded());
}

TEST_F(NetStations, TheWriteLockAndTheCloseEndAReadHold) {
  MakeTable(2);
  Station a, b;
  a.Open(name_, true);
  b.Open(name_, true);
  b.engine.ReadHoldBegin(b.table);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  b.AddUnderLock("ALPHA");  // the lock ends the hold; its unlock leaves no read lock behind
  EXPECT_FALSE(b.Net().readHeld);
  a.AddUnderLock("BRAVO");
  b.engine.ReadHoldBegin(b.table);
  ASSERT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  EXPECT_TRUE(b.Find(1, "BRAVO"));
  b.engine.IsamTableClose(b.table);
  EXPECT_TRUE(b.engine.IsamSucceeded()) << b.Status();
  a.AddUnderLock("CHARLIE");
}

TEST_F(NetStations, AReadHoldRefusedIsBusyAndHoldsNothing) {
  MakeTable(2);
  Station a;
  a.Open(name_, false);
  a.host.RefuseLocks(-1);
  a.engine.ReadHoldBegin(a.table);
  EXPECT_EQ(a.Status(), kReadLockFailed);
  EXPECT_EQ(a.engine.IsamStatusClass(), 2);
  EXPECT_FALSE(a.Net().readHeld);
  a.host.ClearFaults();
  a.engine.ReadHoldBegin(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded());
  a.host.RefuseUnlocks(1);
  a.engine.ReadHoldEnd(a.table);
  EXPECT_EQ(a.Status(), kUnlockFailed);
  EXPECT_FALSE(a.Net().readHeld);
}

TEST_F(NetStations, LockFailuresMapToTheirStatuses) {
  MakeTable(2);
  Station a;
  a.Open(name_, false);
  ASSERT_TRUE(a.engine.IsamSucceeded());
  // A refused temporary read lock: busy, try again.
  a.host.RefuseLocks(-1);
  EXPECT_FALSE(a.Find(1, "X"));
  EXPECT_EQ(a.Status(), kReadLockFailed);
  a.engine.IsamTableLock(a.table);
  EXPECT_EQ(a.Status(), kLockNotObtained);
  EXPECT_FALSE(a.Net().writeLocked);
  a.host.ClearFaults();
  // A write lock that cannot be released stays held.
  a.engine.IsamTableLock(a.table);
  ASSERT_TRUE(a.engine.IsamSucceeded());
  a.host.RefuseUnlocks(1);
  a.engine.IsamTableUnlock(a.table);
  EXPECT_EQ(a.Status(), kTableLockFailed);
  EXPECT_TRUE(a.Net().writeLocked);
  a.engine.IsamTableUnlock(a.table);
  EXPECT_TRUE(a.engine.IsamSucceeded()) << a.Status();
  EXPECT_FALSE(a.Net().writeLocked);
  // A temporary read lock that cannot be released (it then stays with the handle).
  a.host.RefuseUnlocks(1);
  EXPECT_FALSE(a.Find(1, "X"));
  EXPECT_EQ(a.Status(), kUnlockFailed);
  a.host.ClearFaults();
  // A claim that cannot be released: the table is closed all the same.
  a.host.RefuseUnlocks(-1);
  a.engine.IsamTableClose(a.table);
  EXPECT_EQ(a.Status(), kCloseFailed);
  EXPECT_EQ(a.table, nullptr);
}

TEST_F(NetStations, FailedHeaderRereadMakesTheNextRefreshRereadEverything) {
  Station a, b;
  OpenAtBoth(a, b);
  ASSERT_FALSE(b.Find(1, "X"));
  a.AddUnderLock("ALPHA");
  b.host.FailReadAfter(2, kDosGeneralFailure, ".IX");  // the second header of the refresh
  EXPECT_FALSE(b.Find(1, "ALPHA"));
  EXPECT_EQ(b.Status(), kReadLockFailed);
  EXPECT_EQ(b.engine.IsamStatusClass(), 2);
  EXPECT_TRUE(b.Net().refreshIncomplete);
  b.host.ClearFaults();
  // The bitmap was already cleared; the retry still rereads every header.
  ASSERT_TRUE(b.Find(2, "ALPHA"));
  EXPECT_FALSE(b.Net().refreshIncomplete);
  EXPECT_EQ(b.engine.EntryCount(b.table, 1), 1);
  EXPECT_EQ(b.engine.EntryCount(b.table, 2), 1);
}

// ---- Repair of a dialog file a writer left unfinished.

TEST_F(NetStations, ReaderRepairsAnUnfinishedDialogFileAndAnnouncesEverything) {
  MakeTable(2);
  Station a, b, c;
  a.Open(name_, false);
  b.Open(name_, false);
  c.Open(name_, false);
  a.AddUnderLock("ALPHA");
  ASSERT_TRUE(b.Find(1, "ALPHA"));
  ASSERT_TRUE(c.Find(1, "ALPHA"));
  // A journaled writer that stopped right after taking the lock leaves the empty journal.
  std::ofstream(Dialog(), std::ios::binary | std::ios::trunc).put('\0');
  ASSERT_TRUE(b.Find(2, "ALPHA")) << b.Status();
  std::vector<uint8_t> dia = ReadAll(Dialog());
  ASSERT_EQ(dia.size(), 254u);
  EXPECT_EQ(GetU16(dia.data() + 1), 2000);
  EXPECT_EQ(Bitmap(b.StationNumber(), 1), std::vector<uint8_t>{0x00});
  EXPECT_EQ(Bitmap(a.StationNumber(), 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Bitmap(c.StationNumber(), 1), std::vector<uint8_t>{0xFF});
  ASSERT_TRUE(c.Find(2, "ALPHA"));
  EXPECT_EQ(Bitmap(c.StationNumber(), 1), std::vector<uint8_t>{0x00});
}

TEST_F(NetStations, RepairWaitsForNoOneAndReportsBusyWhileAnotherReaderIsInside) {
  Station a, b;
  OpenAtBoth(a, b);
  // The dialog file is left as a journal would leave it (one byte), while another station
  // is inside a read (played by a raw handle holding that station's read lock).
  std::ofstream(Dialog(), std::ios::binary | std::ios::trunc).put('\0');
  FileHandle h = kNoHandle;
  ASSERT_EQ(a.host.Open(Dialog(), Access::kReadWrite, &h), 0);
  const int other = a.StationNumber();
  ASSERT_EQ(a.host.LockRegion(h, uint32_t(kAreaStart + other), 1), 0);
  const uint64_t slept = b.host.TotalSleptMs();
  EXPECT_FALSE(b.Find(1, "X"));
  EXPECT_EQ(b.Status(), kLockNotObtained);
  EXPECT_EQ(b.host.TotalSleptMs(), slept);  // the others-lock does not wait
  EXPECT_FALSE(b.Net().temporaryReadLock);
  EXPECT_EQ(ReadAll(Dialog()).size(), 1u);  // nothing repaired
  a.host.Close(h);
  EXPECT_FALSE(b.Find(1, "X"));
  EXPECT_EQ(b.Status(), kKeyNotFound);
  EXPECT_EQ(ReadAll(Dialog()).size(), 254u);
}

// ---- Drivers.

struct DriverCase {
  NetKind kind;
  int32_t timeoutMs, delayMs;
  int attempts;
  uint64_t sleptMs;
};
const DriverCase kDriverCases[] = {
    {NetDosShare, 3072, 64, 48, 47 * 64},
    {NetDosShare, 768, 64, 12, 11 * 64},
    {NetDosShare, 0, 64, 1, 0},
    {NetDosShare, 1, 1, 1, 0},
    {NetDosShare, 100, 0, 100, 0},  // a zero delay still ends
    {NetNetWare, 3072, 64, 1 + 55 + 48, 55 * 55 + 48 * 64},
    {NetNetWare, 768, 64, 1 + 13 + 12, 13 * 55 + 12 * 64},
    {NetNetWare, 0, 64, 1, 0},
    {NetNetWare, 1, 1, 2, 1},
};

TEST(NetDrivers, RefusedLockRetriesAsEachDriverDoes) {
  TempDir dir;
  for (const DriverCase& c : kDriverCases) {
    Station s(c.kind);
    ASSERT_TRUE(s.engine.IsamSucceeded()) << s.Status();
    FileHandle h = kNoHandle;
    ASSERT_EQ(s.host.Create(dir / "F", &h), 0);
    s.host.RefuseLocks(-1);
    const int locks = s.host.LockCount();
    const uint64_t slept = s.host.TotalSleptMs();
    EXPECT_FALSE(s.engine.RegionLock(0, 1, h, c.timeoutMs, c.delayMs));
    EXPECT_EQ(s.host.LockCount() - locks, c.attempts) << c.kind << " " << c.timeoutMs;
    EXPECT_EQ(s.host.TotalSleptMs() - slept, c.sleptMs) << c.kind << " " << c.timeoutMs;
    s.host.ClearFaults();
    EXPECT_TRUE(s.engine.RegionLock(0, 1, h, c.timeoutMs, c.delayMs));
    EXPECT_TRUE(s.engine.RegionUnlock(0, 1, h));
    s.host.Close(h);
  }
}

TEST(NetDrivers, LockSucceedsOnceTheHolderLetsGo) {
  TempDir dir;
  Station a, b;
  FileHandle ha = kNoHandle, hb = kNoHandle;
  ASSERT_EQ(a.host.Create(dir / "F", &ha), 0);
  ASSERT_EQ(b.host.Open(dir / "F", Access::kReadWrite, &hb), 0);
  ASSERT_TRUE(a.engine.RegionLock(10, 5, ha, 1, 1));
  EXPECT_FALSE(b.engine.RegionLock(14, 1, hb, 1, 1));  // overlaps
  EXPECT_TRUE(b.engine.RegionLock(15, 1, hb, 1, 1));   // beside it
  EXPECT_TRUE(a.engine.RegionUnlock(10, 5, ha));
  EXPECT_TRUE(b.engine.RegionLock(10, 1, hb, 1, 1));
  a.host.Close(ha);
  b.host.Close(hb);
}

TEST(NetDrivers, NoneGrantsEveryLockWithoutAskingTheHost) {
  Station s(NetNone);
  ASSERT_TRUE(s.engine.IsamSucceeded());
  s.host.RefuseLocks(-1);
  s.host.RefuseUnlocks(-1);
  EXPECT_TRUE(s.engine.RegionLock(0, 1, 12345, 3072, 64));
  EXPECT_TRUE(s.engine.RegionUnlock(0, 1, 12345));
  EXPECT_EQ(s.host.LockCount(), 0);
}

TEST(NetDrivers, StartNeedsRegionLocksForTheNetworkKinds) {
  for (NetKind kind : {NetNetWare, NetDosShare}) {
    FaultyHost host(SystemHost());
    host.SetRegionLocksSupported(false);
    Engine engine(host);
    engine.IsamStartup(kind, 0x40000000);
    EXPECT_EQ(engine.IsamStatus(), kNoNetDriver) << kind;
    engine.IsamShutdown();
    EXPECT_EQ(engine.IsamStatus(), kNotStarted);
  }
  FaultyHost host(SystemHost());
  host.SetRegionLocksSupported(false);
  Engine engine(host);
  EXPECT_EQ(engine.IsamStartup(NetNone, 0x40000000), 8);
  EXPECT_TRUE(engine.IsamSucceeded());
  Engine other(host);
  other.IsamStartup(NetKind(3), 0x40000000);
  EXPECT_EQ(other.IsamStatus(), kNoNetDriver);
}

TEST(NetDrivers, PausesAreCutToOneHour) {
  FaultyHost host(SystemHost());
  host.SetInstantSleep(true);
  Engine engine(host);
  PauseMs(engine.State(), 5u * 3600 * 1000);
  EXPECT_EQ(host.TotalSleptMs(), 3600u * 1000);
  PauseMs(engine.State(), 250);
  EXPECT_EQ(host.TotalSleptMs(), 3600u * 1000 + 250);
}

}  // namespace
}  // namespace bx::isam
