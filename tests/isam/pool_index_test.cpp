// The pool's bookkeeping (the index of held pages, the per-table page and dirty lists, the
// list of journaled buffers, the ring stamps, the free run) must never change what the pool
// does. A reference ring that follows the pool's rules literally - linear searches from the
// recent end, ring walks from the head - is driven in lockstep with the real pool through
// random gets, new pages, frees, writes, forgets and journal marks on two tables (one
// journaled), with failed reads and writes and with pages held twice (a damaged index can
// name a page beyond its key's allocation, which a later new page then takes as well), on a
// pool small enough to be searched (8 buffers) and on an indexed one (24). After every step
// the two must agree on the ring order, every buffer's fields and the index-file writes, in
// order; and the bookkeeping must be exact.
//
// A page held twice is also looked up step by step. And one random sequence of key additions
// and removals runs on pools of 8, 24 and 300 buffers: a pool only saves reads, so the files
// must come out alike - byte for byte for the journaled table, whose pages are all written
// at the end of every operation, and in every significant byte for the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core_support.h"
#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"
#include "testhost/faulty_host.h"
#include "support/tempdir.h"

namespace bx::isam {
using bx::testing::FaultyHost;
namespace {

using core_testing::FileBytes;

// A host whose flushes return at once (the random runs flush the dialog file often) and
// which records every write: handle, offset, length.
class RecordingHost : public FaultyHost {
 public:
  RecordingHost() : FaultyHost(SystemHost()) { SkipCommits(true); }
  struct WriteAt {
    FileHandle handle;
    int64_t offset;
    size_t length;
    bool operator==(const WriteAt&) const = default;
  };
  std::vector<WriteAt> writes;
  bool recording = false;

  int Write(FileHandle h, const void* buffer, size_t n, size_t* done) override {
    if (recording) {
      int64_t at = 0;
      Seek(h, 0, Whence::kCurrent, &at);
      writes.push_back({h, at, n});
    }
    return FaultyHost::Write(h, buffer, n, done);
  }
};

std::string Describe(const RecordingHost::WriteAt& w) {
  return "h" + std::to_string(w.handle) + "@" + std::to_string(w.offset) + "+" +
         std::to_string(w.length);
}

// Starts an engine with exactly `buffers` page buffers.
void StartWith(Engine& engine, FaultyHost& host, int buffers) {
  if (buffers > 8) host.FailAllocationAfter(buffers + 1);
  engine.IsamStartup(NetNone, buffers > 8 ? 0 : 0x40000000);
  host.ClearFaults();
  ASSERT_EQ(engine.BufferCount(), buffers);
}

void CreateTwoKeyTable(Engine& engine, const std::string& name) {
  KeySpec specs[kMaxKeys] = {};
  specs[0] = {10, false};
  specs[1] = {5, true};
  engine.IsamTableCreate(name, 32, 2, specs);
  ASSERT_EQ(engine.IsamStatus(), 0) << name;
}

// ---- The reference ring.

struct Held {
  IsamTable* owner = nullptr;
  int32_t page = 0;
  uint16_t key = 0;
  bool dirty = false;
  bool journaled = false;
};

class ReferencePool {
 public:
  // Takes over the real pool's present state.
  explicit ReferencePool(const EngineState& st) {
    Buffer* b = st.pool.head;
    do {
      ring.push_back(b);
      held[b] = {b->owner, b->pageNumber, b->keyNumber, b->dirty, b->journaled};
      b = b->next;
    } while (b != st.pool.head);
  }

  std::vector<Buffer*> ring;  // head (least recently used) first
  std::map<const Buffer*, Held> held;
  std::vector<RecordingHost::WriteAt> writes;  // index-file writes expected, in order
  int failingWrite = 0;  // the n-th page write from now fails (0: none)

  Buffer* Find(const IsamTable* t, int32_t page, uint16_t key) const {
    for (auto it = ring.rbegin(); it != ring.rend(); ++it) {
      const Held& h = held.at(*it);
      if (h.owner == t && h.page == page && h.key == key) return *it;
    }
    return nullptr;
  }
  void MakeMostRecent(Buffer* b) {
    ring.erase(std::find(ring.begin(), ring.end(), b));
    ring.push_back(b);
  }
  void Regroup() {
    std::stable_partition(ring.begin(), ring.end(),
                          [this](Buffer* b) { return held[b].owner == nullptr; });
  }
  // Writes a page as the pool does: write-ahead flush, then the page. False when the write
  // is the one armed to fail (the page then stays dirty).
  bool WritePage(Buffer* b) {
    Held& h = held[b];
    if (h.owner->journaled && h.journaled) {
      for (auto& [buffer, other] : held) other.journaled = false;
    }
    const int keyLength = h.owner->descriptors[h.key].keyLength;
    writes.push_back({h.owner->indexFile.handle, SlotPosition(*h.owner, h.key, h.page),
                      size_t(6 + b->page.itemCount * ItemLengthFor(keyLength))});
    if (failingWrite > 0 && --failingWrite == 0) return false;
    h.dirty = false;
    return true;
  }
  void Release(Buffer* b) {
    Held& h = held[b];
    h.owner = nullptr;
    h.page = 0;
    h.dirty = false;
    h.journaled = false;
  }
  void Forget(const IsamTable* t, int key) {  // key 0: every key
    for (auto& [b, h] : held) {
      if (h.owner != t || (key != 0 && h.key != key)) continue;
      h.owner = nullptr;
      h.dirty = false;
      h.journaled = false;
    }
  }
  void ClearJournaled() {
    for (auto& [b, h] : held) h.journaled = false;
  }
};

// The pool's buffers in ring order from the head: once round, or one more than the pool
// holds when the ring does not close.
std::vector<Buffer*> RingOf(const EngineState& st) {
  std::vector<Buffer*> ring;
  Buffer* b = st.pool.head;
  do {
    ring.push_back(b);
    b = b->next;
  } while (b != st.pool.head && ring.size() <= st.pool.buffers.size());
  return ring;
}

// "" when the real pool matches the reference, else what differs.
std::string Differences(const EngineState& st, const ReferencePool& ref) {
  std::ostringstream out;
  std::vector<Buffer*> ring = RingOf(st);
  if (ring != ref.ring) out << "ring order differs; ";
  for (Buffer* x : ring) {
    auto it = ref.held.find(x);
    if (it == ref.held.end()) continue;
    const Held& h = it->second;
    if (x->owner != h.owner || x->pageNumber != h.page || x->keyNumber != h.key ||
        x->dirty != h.dirty || x->journaled != h.journaled) {
      out << "buffer fields differ (page " << x->pageNumber << " key " << x->keyNumber
          << " dirty " << x->dirty << " journaled " << x->journaled << " vs page " << h.page
          << " key " << h.key << " dirty " << h.dirty << " journaled " << h.journaled
          << "); ";
    }
  }
  return out.str();
}

// "" when the bookkeeping is exact, else what is wrong.
std::string BookkeepingProblems(const EngineState& st, const std::vector<IsamTable*>& tables) {
  std::ostringstream out;
  std::vector<Buffer*> ring = RingOf(st);
  if (ring.size() > st.pool.buffers.size()) out << "the ring does not close; ";
  const Buffer* lastOwned = nullptr;  // stamps order the owned buffers as the ring does
  for (const Buffer* x : ring) {
    if (!x->owner) continue;
    if (lastOwned && lastOwned->ringStamp >= x->ringStamp) out << "stamps out of ring order; ";
    lastOwned = x;
  }
  // The index: every held page, its holder count, the most recent holder.
  std::map<std::tuple<const IsamTable*, uint16_t, int32_t>, std::vector<Buffer*>> holders;
  for (Buffer* x : ring) {  // least recent first, so back() is the most recent
    if (x->owner) holders[{x->owner, x->keyNumber, x->pageNumber}].push_back(x);
  }
  if (st.pool.indexed != (st.pool.buffers.size() > 16)) out << "index kept for the wrong size; ";
  if (!st.pool.indexed && !st.pool.index.empty()) out << "index kept for a searched pool; ";
  if (st.pool.indexed) {
    if (st.pool.index.size() != holders.size())
      out << "index size " << st.pool.index.size() << " for " << holders.size() << " pages; ";
    uint32_t duplicates = 0;
    for (auto& [id, list] : holders) {
      duplicates += uint32_t(list.size() - 1);
      auto it = st.pool.index.find(PageId{std::get<0>(id), std::get<2>(id), std::get<1>(id)});
      if (it == st.pool.index.end()) {
        out << "page " << std::get<2>(id) << " missing from the index; ";
      } else if (it->second.newest != list.back() || it->second.count != list.size()) {
        out << "page " << std::get<2>(id) << " indexed wrongly; ";
      }
    }
    if (st.pool.duplicates != duplicates) out << "duplicate count wrong; ";
  }
  // The tables' lists.
  for (IsamTable* t : tables) {
    for (int key = 0; key <= kMaxKeys; ++key) {
      std::set<Buffer*> listed, owned;
      Buffer* prev = nullptr;
      for (Buffer* x = t->pool.pages[key]; x; x = x->keyNext) {
        if (x->keyPrev != prev) out << "key list links broken; ";
        prev = x;
        listed.insert(x);
      }
      for (Buffer* x : ring)
        if (x->owner == t && x->keyNumber == key) owned.insert(x);
      if (listed != owned) out << "key list " << key << " inexact; ";
    }
    std::set<Buffer*> listed, dirty;
    Buffer* prev = nullptr;
    for (Buffer* x = t->pool.dirty; x; x = x->dirtyNext) {
      if (x->dirtyPrev != prev || !x->dirtyListed) out << "dirty list links broken; ";
      prev = x;
      listed.insert(x);
    }
    for (Buffer* x : ring)
      if (x->owner == t && x->dirty) dirty.insert(x);
    if (listed != dirty) out << "dirty list inexact; ";
  }
  if (st.pool.freeRunKnown) {  // the free buffers run from the head to freeRunLast
    size_t run = 0;
    while (run < ring.size() && !ring[run]->owner) ++run;
    if (st.pool.freeRunLast != (run ? ring[run - 1] : nullptr)) out << "free run ends elsewhere; ";
    for (size_t i = run; i < ring.size(); ++i)
      if (!ring[i]->owner) out << "free buffer outside the free run; ";
  }
  std::set<Buffer*> journaled(st.pool.journaledBuffers.begin(), st.pool.journaledBuffers.end());
  if (journaled.size() != st.pool.journaledBuffers.size()) out << "journaled list repeats; ";
  for (Buffer* x : ring) {
    if (x->journaledListed != (journaled.count(x) == 1)) out << "journaled mark wrong; ";
    if (x->journaled && !x->journaledListed) out << "journaled buffer not listed; ";
  }
  return out.str();
}

// ---- Lockstep runs.

struct LockstepCase {
  int buffers;
  uint32_t seed;
  int steps;
};

class PoolLockstep : public ::testing::TestWithParam<LockstepCase> {
 protected:
  void SetUp() override {
    host.SetInstantSleep(true);
    StartWith(engine, host, GetParam().buffers);
    CreateTwoKeyTable(engine, dir / "A");
    CreateTwoKeyTable(engine, dir / "B");
    engine.IsamTableOpen(a, dir / "A", {.journaled = true});
    engine.IsamTableOpen(b, dir / "B", {});
    ASSERT_EQ(engine.IsamStatus(), 0);
    // A few pages for every key, on disk, before the reference takes over.
    for (IsamTable* t : {a, b}) {
      for (uint16_t key = 1; key <= 2; ++key) {
        for (int i = 0; i < 4 + key; ++i) {
          int32_t page = 0;
          Buffer* x = PoolNewPage(St(), *t, key, &page);
          ASSERT_NE(x, nullptr);
          Fill(x, page);
        }
      }
      ASSERT_TRUE(PoolWriteTable(St(), *t, true));
    }
    ASSERT_TRUE(JournalCommit(St(), *a));
    JournalBegin(St());
    host.recording = true;
  }
  void TearDown() override {
    host.ClearFaults();
    host.recording = false;
    if (a) engine.IsamTableClose(a);
    if (b) engine.IsamTableClose(b);
  }

  EngineState& St() { return engine.State(); }
  void Fill(Buffer* x, int32_t tag) {
    x->page.itemCount = uint16_t(1 + rng() % 3);
    x->page.leftChild = 0;
    for (int i = 1; i <= x->page.itemCount; ++i) {
      x->page.items[i] = Item{};
      x->page.items[i].recordRef = tag;
      x->page.items[i].SetKey("K" + std::to_string(tag));
    }
    PoolMarkDirty(x);
  }
  int Pick(int n) { return int(rng() % uint32_t(n)); }
  Buffer* PickOwned() {
    std::vector<Buffer*> owned;
    for (auto& x : St().pool.buffers)
      if (x->owner) owned.push_back(x.get());
    return owned.empty() ? nullptr : owned[size_t(Pick(int(owned.size())))];
  }
  // Index-file writes since the last call, chain links and pages only (key headers, 26
  // bytes, are the allocator's, not the pool's).
  std::vector<RecordingHost::WriteAt> PoolWrites() {
    std::vector<RecordingHost::WriteAt> out;
    for (const auto& w : host.writes) {
      if ((w.handle == a->indexFile.handle || w.handle == b->indexFile.handle) &&
          w.length != size_t(kKeyHeaderLength))
        out.push_back(w);
    }
    host.writes.clear();
    return out;
  }

  void Step(ReferencePool& ref);

  RecordingHost host;
  Engine engine{host};
  testing::TempDir dir;
  IsamTable* a = nullptr;  // journaled
  IsamTable* b = nullptr;
  std::mt19937 rng{GetParam().seed};
};

void PoolLockstep::Step(ReferencePool& ref) {
  EngineState& st = St();
  IsamTable* t = Pick(2) ? a : b;
  const uint16_t key = uint16_t(1 + Pick(2));
  const bool armFailure = Pick(12) == 0;
  if (armFailure) {
    ref.failingWrite = 1;
    host.FailWriteAfter(1, kDosWriteFault, ".IX");
  }
  switch (Pick(13)) {
    case 0:
    case 1:
    case 2:
    case 3: {  // get a page: mostly allocated ones, now and then one past the key's count
      const int32_t limit = Pick(8) == 0 ? t->groupsAllocated + 1
                                          : std::max(1, t->descriptors[key].allocatedCount);
      const int32_t page = 1 + Pick(limit);
      const bool readFails = Pick(20) == 0;
      if (readFails) host.FailReadAfter(1, kDosReadFault, ".IX");
      Buffer* hit = ref.Find(t, page, key);
      Buffer* victim = ref.ring.front();
      bool evicted = true;
      if (!hit && ref.held[victim].dirty) evicted = ref.WritePage(victim);
      Buffer* got = PoolGetPage(st, *t, page, key);
      if (hit) {
        EXPECT_EQ(got, hit);
        ref.MakeMostRecent(hit);
      } else if (!got) {  // the read failed, or found no index page: the victim holds nothing
        if (evicted) {
          ref.held[victim].owner = nullptr;
          ref.held[victim].page = 0;
          ref.held[victim].journaled = false;
        }
        st.Clear();
      } else {
        EXPECT_EQ(got, victim);
        Held& h = ref.held[victim];
        h = {t, page, key, false, false};
        h.journaled = t->journaled &&
                      std::find(st.op.pages.begin(), st.op.pages.end(),
                                std::make_pair(key, page)) != st.op.pages.end();
        ref.MakeMostRecent(victim);
      }
      break;
    }
    case 4: {  // a new page (from the free chain or past the end)
      Buffer* victim = ref.ring.front();
      if (ref.held[victim].dirty) ref.WritePage(victim);  // a failure keeps it dirty
      int32_t page = 0;
      const int64_t newGroupAt = int64_t(t->groupsAllocated + 1) * t->groupLength;
      Buffer* got = PoolNewPage(st, *t, key, &page);
      // A page past the last group makes the allocator zero-fill a new group after the
      // eviction: those writes are not the pool's.
      while (!host.writes.empty() && host.writes.back().handle == t->indexFile.handle &&
             host.writes.back().offset >= newGroupAt)
        host.writes.pop_back();
      if (!got) {  // the eviction failed, or the chain was found damaged
        EXPECT_TRUE(armFailure || st.status == kChainDamaged) << st.status;
        t->descriptors[key].firstFree = -1;  // start the chain afresh
        st.Clear();
      } else {
        EXPECT_EQ(got, victim);
        ref.held[victim] = {t, page, key, false, false};
        ref.MakeMostRecent(victim);
        Fill(got, page);
        ref.held[victim].dirty = true;
      }
      break;
    }
    case 5: {  // mark a page dirty
      if (Buffer* x = PickOwned()) {
        PoolMarkDirty(x);
        ref.held[x].dirty = true;
      }
      break;
    }
    case 6: {  // journal a page of the journaled table
      Buffer* x = PickOwned();
      if (!x || x->owner != a) break;
      const auto id = std::make_pair(x->keyNumber, x->pageNumber);
      if (std::find(st.op.pages.begin(), st.op.pages.end(), id) == st.op.pages.end())
        ref.held[x].journaled = true;
      EXPECT_TRUE(JournalPage(st, *a, x));
      break;
    }
    case 7: {  // free or release a page
      Buffer* x = PickOwned();
      if (!x) break;
      if (Pick(3) == 0) {
        PoolReleaseBuffer(st, x);
      } else {
        const Held& h = ref.held[x];
        ref.writes.push_back({h.owner->indexFile.handle, SlotPosition(*h.owner, h.key, h.page),
                              4});
        if (ref.failingWrite > 0 && --ref.failingWrite == 0) {
          EXPECT_FALSE(PoolFreePage(st, *x->owner, x));
          st.Clear();
          break;
        }
        EXPECT_TRUE(PoolFreePage(st, *x->owner, x));
      }
      ref.Release(x);
      ref.Regroup();
      break;
    }
    case 8: {  // write one table's pages, discarding them or not
      const bool discard = Pick(2) == 0;
      bool pagesWritten = true;
      const std::vector<Buffer*> order = ref.ring;
      for (Buffer* x : order) {
        if (ref.held[x].owner != t) continue;
        if (ref.held[x].dirty && !ref.WritePage(x)) {
          pagesWritten = false;
          break;
        }
        if (discard) ref.Release(x);
      }
      if (discard) ref.Regroup();
      const bool written = PoolWriteTable(st, *t, discard);
      if (!armFailure) {
        EXPECT_TRUE(written);
      }
      if (!pagesWritten) {
        EXPECT_FALSE(written);
      }
      st.Clear();
      break;
    }
    case 9:  // forget one key's pages, or all of a table's
      if (Pick(3) == 0) {
        PoolForgetTable(st, *t);
        ref.Forget(t, 0);
      } else {
        PoolForgetKey(st, *t, key);
        ref.Forget(t, key);
      }
      break;
    case 10:  // the journal's pages are safe: the marks go
      PoolClearJournaled(st);
      ref.ClearJournaled();
      break;
    case 11:  // a new operation begins
      EXPECT_TRUE(JournalCommit(st, *a));
      JournalBegin(st);
      break;
    case 12: {  // any buffer, even the older holder of a page held twice, made most recent
      Buffer* x = st.pool.buffers[size_t(Pick(int(st.pool.buffers.size())))].get();
      PoolMakeMostRecent(st, x);
      ref.MakeMostRecent(x);
      break;
    }
  }
  host.ClearFaults();
  ref.failingWrite = 0;
}

TEST_P(PoolLockstep, RealPoolFollowsTheReferenceRing) {
  ReferencePool ref(St());
  bool heldTwice = false;
  for (int step = 0; step < GetParam().steps; ++step) {
    Step(ref);
    std::set<std::tuple<IsamTable*, uint16_t, int32_t>> pages;
    for (auto& x : St().pool.buffers)
      if (x->owner && !pages.insert({x->owner, x->keyNumber, x->pageNumber}).second)
        heldTwice = true;
    ASSERT_EQ(Differences(St(), ref), "") << "step " << step;
    std::vector<RecordingHost::WriteAt> real = PoolWrites();
    if (real != ref.writes) {
      std::string want, got;
      for (const auto& w : ref.writes) want += Describe(w) + " ";
      for (const auto& w : real) got += Describe(w) + " ";
      FAIL() << "step " << step << ": writes " << got << "expected " << want;
    }
    ref.writes.clear();
    ASSERT_EQ(BookkeepingProblems(St(), {a, b}), "") << "step " << step;
  }
  EXPECT_TRUE(heldTwice) << "the run never held a page twice";
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolLockstep,
                         ::testing::Values(LockstepCase{8, 1, 3000}, LockstepCase{8, 2, 3000},
                                           LockstepCase{24, 3, 3000},
                                           LockstepCase{24, 4, 3000}),
                         [](const auto& param) {
                           return std::to_string(param.param.buffers) + "Buffers_Seed" +
                                  std::to_string(param.param.seed);
                         });

// ---- A page held twice.

class PoolHeldTwice : public ::testing::TestWithParam<int> {};

// Key 2 has pages 1 to 3, key 1 none: page 1 of key 1 reads as an empty page (a damaged tree
// could point there), and the next new page of key 1 is page 1 as well. Both a searched and
// an indexed pool find the holder a search of the ring from its recent end finds.
TEST_P(PoolHeldTwice, LookupFindsTheMostRecentHolder) {
  RecordingHost host;
  testing::TempDir dir;
  Engine engine(host);
  StartWith(engine, host, GetParam());
  CreateTwoKeyTable(engine, dir / "T");
  IsamTable* table = nullptr;
  engine.IsamTableOpen(table, dir / "T", {});
  ASSERT_EQ(engine.IsamStatus(), 0);
  EngineState& st = engine.State();
  int32_t page = 0;
  for (int i = 0; i < 3; ++i) ASSERT_NE(PoolNewPage(st, *table, 2, &page), nullptr);
  ASSERT_TRUE(PoolWriteTable(st, *table, true));
  Buffer* older = PoolGetPage(st, *table, 1, 1);
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->page.itemCount, 0);
  Buffer* newer = PoolNewPage(st, *table, 1, &page);
  ASSERT_EQ(page, 1);
  ASSERT_NE(newer, older);
  ASSERT_NE(PoolGetPage(st, *table, 2, 2), nullptr);  // neither holder is the most recent
  EXPECT_EQ(PoolGetPage(st, *table, 1, 1), newer);
  ASSERT_NE(PoolGetPage(st, *table, 2, 2), nullptr);
  PoolMakeMostRecent(st, older);
  ASSERT_NE(PoolGetPage(st, *table, 3, 2), nullptr);
  EXPECT_EQ(PoolGetPage(st, *table, 1, 1), older);
  PoolReleaseBuffer(st, older);  // the other holder is found again
  ASSERT_NE(PoolGetPage(st, *table, 2, 2), nullptr);
  EXPECT_EQ(PoolGetPage(st, *table, 1, 1), newer);
  EXPECT_EQ(st.pool.duplicates, 0u);
  PoolForgetKey(st, *table, 1);
  EXPECT_EQ(table->pool.pages[1], nullptr);
  EXPECT_EQ(BookkeepingProblems(st, {table}), "");
  engine.IsamTableClose(table);
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolHeldTwice, ::testing::Values(8, 24),
                         [](const auto& param) {
                           return std::to_string(param.param) + "Buffers";
                         });

// ---- Pool size changes no byte.

// What an index file of a two-key table (key lengths 10 and 5) means: the key headers, each
// page's items and each free page's chain link. A page is written only up to its last item,
// so the bytes behind it keep whatever an earlier, longer state of the page left there - and
// whether that state was ever written depends on when the pool evicted the page.
std::vector<uint8_t> SignificantIndexBytes(const std::vector<uint8_t>& file) {
  const int32_t pageLength[3] = {0, PageLengthFor(10), PageLengthFor(5)};
  const int32_t headerPos[3] = {0, 0, pageLength[1]};
  const int32_t group = pageLength[1] + pageLength[2];
  std::vector<uint8_t> out;
  auto take = [&](int64_t at, int64_t n) {
    if (at + n > int64_t(file.size())) n = std::max<int64_t>(0, int64_t(file.size()) - at);
    out.insert(out.end(), file.begin() + at, file.begin() + at + n);
  };
  for (int key = 1; key <= 2; ++key) {
    if (file.size() < size_t(group)) break;
    take(headerPos[key], kKeyHeaderLength);
    const int32_t firstFree = GetI32(&file[size_t(headerPos[key])]);
    const int32_t allocated = GetI32(&file[size_t(headerPos[key] + 8)]);
    std::set<int32_t> free;
    for (int32_t p = firstFree; p > 0 && p <= allocated && free.insert(p).second;) {
      p = GetI32(&file[size_t(int64_t(p) * group + headerPos[key])]);
    }
    for (int32_t p = 1; p <= allocated; ++p) {
      const int64_t at = int64_t(p) * group + headerPos[key];
      if (at + 6 > int64_t(file.size())) break;
      const int count = GetU16(&file[size_t(at)]);
      take(at, free.count(p) ? 4 : 6 + std::min(count, kMaxItems) * ItemLengthFor(key == 1 ? 10 : 5));
    }
  }
  return out;
}

std::vector<std::vector<uint8_t>> RunKeyWorkload(int buffers) {
  RecordingHost host;
  host.SetInstantSleep(true);
  testing::TempDir dir;
  std::vector<std::vector<uint8_t>> files;
  {
    Engine engine(host);
    StartWith(engine, host, buffers);
    CreateTwoKeyTable(engine, dir / "J");
    CreateTwoKeyTable(engine, dir / "P");
    IsamTable* journaled = nullptr;
    IsamTable* plain = nullptr;
    engine.IsamTableOpen(journaled, dir / "J", {.journaled = true});
    engine.IsamTableOpen(plain, dir / "P", {});
    EXPECT_EQ(engine.IsamStatus(), 0);
    std::mt19937 rng(99);
    std::vector<std::pair<int32_t, std::string>> present[2];
    int32_t nextRecord = 1;
    for (int step = 0; step < 6000; ++step) {
      const int which = int(rng() % 2);
      IsamTable* t = which ? journaled : plain;
      auto& entries = present[which];
      const bool remove = !entries.empty() && rng() % 5 < (step < 3000 ? 1u : 3u);
      if (remove) {
        size_t i = rng() % entries.size();
        auto [record, text] = entries[i];
        entries.erase(entries.begin() + int64_t(i));
        engine.KeyRemove(t, 1, record, text);
        EXPECT_EQ(engine.IsamStatus(), 0) << "remove key 1, step " << step;
        engine.KeyRemove(t, 2, record, text.substr(0, 3));
        EXPECT_EQ(engine.IsamStatus(), 0) << "remove key 2, step " << step;
      } else {
        const int32_t record = nextRecord++;
        const std::string text = std::to_string(rng() % 1000000);
        engine.KeyAdd(t, 1, record, text);
        if (engine.IsamStatus() == kDuplicateEntry) continue;
        EXPECT_EQ(engine.IsamStatus(), 0) << "add key 1, step " << step;
        engine.KeyAdd(t, 2, record, text.substr(0, 3));
        EXPECT_EQ(engine.IsamStatus(), 0) << "add key 2, step " << step;
        entries.emplace_back(record, text);
      }
    }
    engine.IsamTableClose(journaled);
    engine.IsamTableClose(plain);
    EXPECT_EQ(engine.IsamStatus(), 0);
  }
  for (const char* file : {"J.DAT", "J.IX", "P.DAT"}) files.push_back(FileBytes(dir / file));
  files.push_back(SignificantIndexBytes(FileBytes(dir / "P.IX")));
  return files;
}

TEST(PoolSize, ChangesNoByteOfTheFiles) {
  const std::vector<std::vector<uint8_t>> eight = RunKeyWorkload(8);
  ASSERT_GT(eight[1].size(), 20000u);  // the trees grew to a few levels
  EXPECT_EQ(RunKeyWorkload(24), eight);
  EXPECT_EQ(RunKeyWorkload(300), eight);
}

}  // namespace
}  // namespace bx::isam
