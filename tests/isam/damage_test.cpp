// Damaged tables, as a crashed node or a slip with an editor would leave them: the engine
// refuses them with a damage status (class 4, never busy) before it writes anything, and a
// sound table beside them is unaffected.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "btree_check.h"
#include "isam/isam.h"
#include "isam/layout.h"
#include "testhost/faulty_host.h"
#include "support/tempdir.h"

namespace bx::isam {
using bx::testing::FaultyHost;
namespace {

using btreetest::ReadWholeFile;
using btreetest::WriteWholeFile;

constexpr int32_t kRecordLength = 40;
constexpr int kKeyLength = 10;
constexpr int kUsers = 200;  // enough for a tree of two levels

// A table of one key holding kUsers records, built and closed; then damaged by `damage`,
// which edits the files' bytes.
struct DamagedTable {
  bx::testing::TempDir dir;
  std::string name = dir / "T";
  FaultyHost host{SystemHost()};
  Engine engine{host};

  DamagedTable() {
    host.SetInstantSleep(true);
    engine.IsamStartup(NetNone, 0x40000000);
    KeySpec specs[kMaxKeys] = {};
    specs[0] = {kKeyLength, false};
    engine.IsamTableCreate(name, kRecordLength, 1, specs);
    IsamTable* t = nullptr;
    engine.IsamTableOpen(t, name, {});
    std::vector<uint8_t> record(kRecordLength, 'r');
    for (int i = 0; i < kUsers; ++i) {
      int32_t n = 0;
      engine.RecordAdd(t, n, record.data());
      engine.KeyAdd(t, 1, n, "K" + std::to_string(1000 + i));
    }
    engine.IsamTableClose(t);
    EXPECT_EQ(engine.IsamStatus(), 0);
  }
  std::vector<uint8_t> data() const { return ReadWholeFile(name + ".DAT"); }
  std::vector<uint8_t> index() const { return ReadWholeFile(name + ".IX"); }
  void EditDataHeader(const std::function<void(DataHeader&)>& edit) {
    std::vector<uint8_t> d = data();
    DataHeader h = DecodeDataHeader(d.data());
    edit(h);
    EncodeDataHeader(h, d.data());
    WriteWholeFile(name + ".DAT", d);
  }
  void EditKeyHeader(const std::function<void(KeyHeader&)>& edit) {
    std::vector<uint8_t> x = index();
    KeyHeader h = DecodeKeyHeader(x.data());
    edit(h);
    EncodeKeyHeader(h, x.data());
    WriteWholeFile(name + ".IX", x);
  }
  KeyHeader Key() const { return DecodeKeyHeader(index().data()); }
};

struct DamageCase {
  const char* what;
  std::function<void(DamagedTable&)> damage;
  int openStatus;  // the status of the open (0: the open succeeds, the add then fails)
  int addStatus;   // the status of the add after a successful open
};

const DamageCase kCases[] = {
    {"AllocatedSlots beyond the data file",
     [](DamagedTable& t) { t.EditDataHeader([](DataHeader& h) { h.allocatedSlots = 5000; }); },
     kHeaderDamaged, 0},
    {"AllocatedSlots at the largest count",
     [](DamagedTable& t) { t.EditDataHeader([](DataHeader& h) { h.allocatedSlots = INT32_MAX; }); },
     kHeaderDamaged, 0},
    {"negative FreeSlotCount",
     [](DamagedTable& t) { t.EditDataHeader([](DataHeader& h) { h.freeSlotCount = -1; }); },
     kHeaderDamaged, 0},
    {"FirstFreeSlot past the slots",
     [](DamagedTable& t) { t.EditDataHeader([](DataHeader& h) { h.firstFreeSlot = kUsers + 1; h.freeSlotCount = 1; }); },
     kHeaderDamaged, 0},
    {"EntryCount at the largest count",
     [](DamagedTable& t) { t.EditKeyHeader([](KeyHeader& h) { h.entryCount = INT32_MAX; }); },
     kHeaderDamaged, 0},
    {"RootPage 0 over counted entries",
     [](DamagedTable& t) { t.EditKeyHeader([](KeyHeader& h) { h.rootPage = 0; }); },
     kHeaderDamaged, 0},
    {"RootPage past AllocatedPages",
     [](DamagedTable& t) { t.EditKeyHeader([](KeyHeader& h) { h.rootPage = h.allocatedPages + 1; }); },
     kHeaderDamaged, 0},
    {"AllocatedPages beyond the index file",
     [](DamagedTable& t) { t.EditKeyHeader([](KeyHeader& h) { h.allocatedPages = 5000; }); },
     kHeaderDamaged, 0},
    {"PageLength at the smallest integer",
     [](DamagedTable& t) { t.EditKeyHeader([](KeyHeader& h) { h.pageLength = INT32_MIN; }); },
     kBadPageLength, 0},
    {"a child link past AllocatedPages",
     [](DamagedTable& t) {
       std::vector<uint8_t> x = t.index();
       KeyHeader h = t.Key();
       // The root's LeftChild (the tree has two levels) names a page that does not exist.
       PutI32(x.data() + int64_t(h.rootPage) * h.pageLength + 2, h.allocatedPages + 7);
       WriteWholeFile(t.name + ".IX", x);
     },
     0, kIndexDamaged},
};

TEST(DamagedTables, AreRefusedWithADamageStatusAndNothingIsWritten) {
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    DamagedTable t;
    ASSERT_GE(t.Key().rootPage, 1);
    c.damage(t);
    const std::vector<uint8_t> data = t.data(), index = t.index();
    IsamTable* table = nullptr;
    t.engine.IsamTableOpen(table, t.name, {});
    EXPECT_EQ(t.engine.IsamStatus(), c.openStatus);
    if (c.openStatus == 0) {
      std::vector<uint8_t> record(kRecordLength, 'n');
      int32_t n = 0;
      t.engine.RecordAdd(table, n, record.data());
      t.engine.KeyAdd(table, 1, n, "K0500");  // sorts before every entry: down the left side
      EXPECT_EQ(t.engine.IsamStatus(), c.addStatus);
      EXPECT_EQ(t.engine.IsamStatusClass(), 4);
      t.engine.KeyFind(table, 1, n, "K0500");
      EXPECT_EQ(t.engine.IsamStatus(), c.addStatus);
      t.engine.RecordDelete(table, n);  // the record add went through: take it back
      t.engine.IsamTableClose(table);
      std::vector<uint8_t> after = t.index();
      EXPECT_EQ(after, index) << "the index was written through a damaged link";
    } else {
      EXPECT_EQ(StatusClass(c.openStatus), 4);
      EXPECT_EQ(table, nullptr);
      EXPECT_EQ(t.data(), data);
      EXPECT_EQ(t.index(), index);
    }
  }
}

// A link that leads the walk into a page it has already passed (here the root's LeftChild
// made to name the same leaf as its first item's RightChild) would hand out that page's
// entries again, and a link back up the tree would hand them out forever: a walk over all
// users would send their messages twice, or never end. Every step must hand out an entry
// beyond the last one, so a walk hands out no entry twice and ends: from the start it stops
// at the damage; a networked station opened read-only finds its place anew at every step
// (by the entry it was given) and there goes on past it, to the end.
TEST(DamagedTables, AWalkIntoAPageAlreadyPassedHandsOutNoEntryTwice) {
  struct Way {
    const char* what;
    bool forward;
    OpenOptions options;
    NetKind net;
    int endStatus;  // how the walk ends
  };
  const Way ways[] = {
      {"forward", true, {}, NetNone, kChainDamaged},
      {"backward", false, {}, NetNone, kChainDamaged},
      {"forward, networked, read-only", true, {.readOnly = true, .networked = true}, NetDosShare, kEndOfIndex},
      {"backward, networked, read-only", false, {.readOnly = true, .networked = true}, NetDosShare, kChainDamaged}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    DamagedTable t;
    if (way.options.networked) {
      // The dialog file in station form, with every station's bitmap saying that every
      // header changed: a read-only station never clears its own, so each of its steps
      // reads the headers again and finds its place anew.
      Engine station(t.host);
      station.IsamStartup(NetDosShare, 0x40000000);
      IsamTable* opened = nullptr;
      station.IsamTableOpen(opened, t.name, {.networked = true});
      ASSERT_EQ(station.IsamStatus(), 0);
      station.IsamTableClose(opened);
      station.IsamShutdown();
      std::vector<uint8_t> dialog = ReadWholeFile(t.name + ".DIA");
      ASSERT_GT(dialog.size(), 3u);
      std::fill(dialog.begin() + 3, dialog.end(), uint8_t(0xFF));
      WriteWholeFile(t.name + ".DIA", dialog);
    }
    std::vector<uint8_t> x = t.index();
    const KeyHeader h = t.Key();
    uint8_t* root = x.data() + int64_t(h.rootPage) * h.pageLength;
    ASSERT_GE(PageItemCount(root), 1);
    PutI32(root + 2, ItemRightChild(PageItem(root, kKeyLength, 1)));
    WriteWholeFile(t.name + ".IX", x);

    Engine engine(t.host);
    engine.IsamStartup(way.net, 0x40000000);
    IsamTable* table = nullptr;
    engine.IsamTableOpen(table, t.name, way.options);
    ASSERT_EQ(engine.IsamStatus(), 0);
    engine.KeyReset(table, 1);
    int32_t r = 0;
    std::string key;
    std::set<std::string> seen;
    for (int steps = 0; steps <= 2 * kUsers; ++steps) {
      if (way.forward) {
        engine.KeyNext(table, 1, r, key);
      } else {
        engine.KeyPrev(table, 1, r, key);
      }
      if (!engine.IsamSucceeded()) break;
      EXPECT_TRUE(seen.insert(key).second) << key << " handed out twice";
    }
    EXPECT_EQ(engine.IsamStatus(), way.endStatus);
    engine.IsamTableClose(table);
    engine.IsamShutdown();
  }
}

TEST(DamagedTables, DamageStatusesSayDamaged) {
  for (int status : {kChainDamaged, kHeaderDamaged, kIndexDamaged}) {
    EXPECT_TRUE(IsDamageStatus(status)) << status;
    EXPECT_EQ(StatusClass(status), 4) << status;
  }
  EXPECT_NE(std::string(StatusMeaning(kHeaderDamaged)).find("damaged"), std::string::npos);
  EXPECT_NE(std::string(StatusMeaning(kIndexDamaged)).find("damaged"), std::string::npos);
  EXPECT_FALSE(IsDamageStatus(kTableBusy));
}

}  // namespace
}  // namespace bx::isam
