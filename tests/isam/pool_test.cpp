// The page buffer pool: the ring, eviction, write-ahead, freeing and sharing, page packing.
#include <set>

#include "core_support.h"

namespace bx::isam {
namespace {

using core_testing::CoreTest;
using core_testing::FileBytes;
using core_testing::Poke;

constexpr int kKeyLength = 10;

class PoolTest : public CoreTest {
 protected:
  void SetUp() override {
    Start();
    Create("T", 32, {kKeyLength, 35});
  }
  // A new page of key 1 holding one item whose record number is `tag`.
  Buffer* NewPage(int32_t tag, int32_t* page, IsamTable* t = nullptr, uint16_t key = 1) {
    Buffer* b = PoolNewPage(St(), t ? *t : *table, key, page);
    EXPECT_NE(b, nullptr);
    if (!b) return nullptr;
    b->page.itemCount = 1;
    b->page.leftChild = 0;
    b->page.items[1] = Item{};
    b->page.items[1].recordRef = tag;
    b->page.items[1].SetKey("K" + std::to_string(tag));
    PoolMarkDirty(b);
    return b;
  }
  int32_t StoredTag(int32_t page, IsamTable* t = nullptr, uint16_t key = 1) {
    std::vector<uint8_t> index = FileBytes(Index());
    size_t at = size_t(SlotPosition(t ? *t : *table, key, page));
    if (index.size() < at + 10) return -1;
    return GetU16(&index[at]) == 1 ? GetI32(&index[at + 6]) : 0;
  }
  std::vector<Buffer*> Ring() {
    std::vector<Buffer*> order;
    Buffer* b = St().pool.head;
    do {
      order.push_back(b);
      b = b->next;
    } while (b != St().pool.head);
    return order;
  }
};

TEST_F(PoolTest, RingKeepsLeastRecentlyUsedAtTheHead) {
  Open("T", false);
  std::vector<Buffer*> ring = Ring();
  ASSERT_EQ(ring.size(), 8u);
  for (Buffer* b : ring) {  // doubly linked both ways
    EXPECT_EQ(b->next->prev, b);
    EXPECT_EQ(b->prev->next, b);
  }
  EngineState& st = St();
  Buffer* head = st.pool.head;
  PoolMakeMostRecent(st, head);  // the head becomes most recent by moving the head on
  EXPECT_EQ(st.pool.head, ring[1]);
  EXPECT_EQ(st.pool.head->prev, head);
  Buffer* middle = ring[4];
  PoolMakeMostRecent(st, middle);
  EXPECT_EQ(st.pool.head->prev, middle);
  EXPECT_EQ(Ring().size(), 8u);
  PoolMakeMostRecent(st, middle);  // already most recent: nothing changes
  EXPECT_EQ(st.pool.head->prev, middle);
  EXPECT_EQ(st.pool.head, ring[1]);
}

TEST_F(PoolTest, NinthPageEvictsTheLeastRecentlyUsedWritingItFirst) {
  Open("T", false);
  EngineState& st = St();
  std::vector<Buffer*> buffers;
  int32_t page = 0;
  for (int32_t tag = 1; tag <= 8; ++tag) {
    buffers.push_back(NewPage(100 + tag, &page));
    EXPECT_EQ(page, tag);
  }
  EXPECT_EQ(StoredTag(1), 0);  // all still in memory only
  EXPECT_EQ(PoolGetPage(st, *table, 1, 1), buffers[0]);  // a hit: page 1 most recent
  Buffer* ninth = NewPage(109, &page);
  EXPECT_EQ(page, 9);
  EXPECT_EQ(ninth, buffers[1]);  // page 2's buffer was the least recently used
  EXPECT_EQ(StoredTag(2), 102);  // and was written before reuse
  EXPECT_EQ(StoredTag(3), 0);
  // Reading page 2 back evicts page 3 (written) and reads page 2 from the file.
  Buffer* again = PoolGetPage(st, *table, 2, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, buffers[2]);
  EXPECT_EQ(StoredTag(3), 103);
  EXPECT_EQ(again->page.items[1].recordRef, 102);
  EXPECT_EQ(again->page.items[1].Key(), "K102");
  EXPECT_FALSE(again->dirty);
  EXPECT_EQ(PoolGetPage(st, *table, 1, 1), buffers[0]);
}

TEST_F(PoolTest, FailedWriteOfAnEvictedPageKeepsItDirty) {
  Open("T", false);
  int32_t page = 0;
  std::vector<Buffer*> buffers;
  for (int32_t tag = 1; tag <= 8; ++tag) buffers.push_back(NewPage(tag, &page));
  host.FailWriteAfter(1, kDosWriteFault, ".IX");
  EXPECT_EQ(PoolNewPage(St(), *table, 1, &page), nullptr);
  EXPECT_EQ(Status(), kDosFailure);
  EXPECT_TRUE(buffers[0]->dirty);
  EXPECT_EQ(buffers[0]->owner, table);
  St().Clear();
  int32_t tagAfterClose = 0;
  {
    size_t at = size_t(SlotPosition(*table, 1, 1));
    engine.IsamTableClose(table);
    EXPECT_EQ(Status(), 0);
    tagAfterClose = GetI32(&FileBytes(Index())[at + 6]);
  }
  EXPECT_EQ(tagAfterClose, 1);
}

TEST_F(PoolTest, FreedPageGoesToTheChainAndItsBufferIsReusedFirst) {
  Open("T", false);
  EngineState& st = St();
  int32_t page = 0;
  for (int32_t tag = 1; tag <= 8; ++tag) NewPage(tag, &page);  // every buffer in use
  Buffer* b = PoolGetPage(st, *table, 2, 1);
  ASSERT_TRUE(PoolFreePage(st, *table, b));
  EXPECT_EQ(b->owner, nullptr);
  EXPECT_EQ(b->pageNumber, 0);
  EXPECT_FALSE(b->dirty);
  EXPECT_EQ(table->descriptors[1].firstFree, 2);
  EXPECT_EQ(table->descriptors[1].freeCount, 1);
  EXPECT_EQ(st.pool.head, b);  // free buffers gather at the reuse end
  // The link is on disk at once; the next new page takes the freed page and its buffer.
  EXPECT_EQ(core_testing::PeekI32(Index(), SlotPosition(*table, 1, 2)), -1);
  Buffer* next = PoolNewPage(st, *table, 1, &page);
  EXPECT_EQ(next, b);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(table->descriptors[1].firstFree, -1);
}

TEST_F(PoolTest, JournaledPageReachesTheIndexOnlyAfterTheDialogFlush) {
  Open("T", true);
  EngineState& st = St();
  int32_t page = 0;
  NewPage(1, &page);
  ASSERT_TRUE(PoolWriteTable(st, *table, true));  // page 1 on disk, pool empty again
  ASSERT_TRUE(JournalCommit(st, *table));

  JournalBegin(st);
  Buffer* b = PoolGetPage(st, *table, 1, 1);
  ASSERT_TRUE(JournalPage(st, *table, b));
  b->page.items[1].recordRef = 2;
  PoolMarkDirty(b);
  // The flush fails: the page must not be written.
  host.FailCommit(kDosWriteFault, 1);
  int writes = host.WriteCount();
  EXPECT_FALSE(PoolWritePage(st, b, false));
  EXPECT_EQ(host.WriteCount(), writes);
  EXPECT_EQ(StoredTag(1), 1);
  EXPECT_TRUE(b->journaled);
  St().Clear();
  // With the flush done, the page is written and every journaled mark is cleared.
  EXPECT_TRUE(PoolWritePage(st, b, false));
  EXPECT_EQ(StoredTag(1), 2);
  EXPECT_FALSE(b->journaled);
  ASSERT_TRUE(JournalCommit(st, *table));
}

TEST_F(PoolTest, JournaledPageReadBackKeepsTheWriteAheadRule) {
  Open("T", true);
  EngineState& st = St();
  int32_t page = 0;
  for (int32_t tag = 1; tag <= 9; ++tag) NewPage(tag, &page);
  ASSERT_TRUE(PoolWriteTable(st, *table, true));
  JournalBegin(st);
  Buffer* b = PoolGetPage(st, *table, 1, 1);
  ASSERT_TRUE(JournalPage(st, *table, b));  // journaled, then evicted unchanged
  for (int32_t p = 2; p <= 9; ++p) ASSERT_NE(PoolGetPage(st, *table, p, 1), nullptr);
  b = PoolGetPage(st, *table, 1, 1);
  EXPECT_TRUE(b->journaled);  // its image is not flushed yet
  b->page.items[1].recordRef = 77;
  PoolMarkDirty(b);
  host.FailCommit(kDosWriteFault, 1);
  EXPECT_FALSE(PoolWritePage(st, b, false));
  EXPECT_EQ(StoredTag(1), 1);
  St().Clear();
  ASSERT_TRUE(JournalCommit(st, *table));
}

TEST_F(PoolTest, PlainTablePagesNeedNoFlush) {
  Open("T", false);
  int32_t page = 0;
  Buffer* b = NewPage(5, &page);
  b->journaled = true;  // meaningless without a journal
  host.FailCommit(kDosWriteFault, -1);
  EXPECT_TRUE(PoolWritePage(St(), b, false));
  EXPECT_EQ(StoredTag(1), 5);
}

TEST_F(PoolTest, TwoTablesShareTheEightBuffers) {
  Create("U", 32, {kKeyLength});
  Open("T", false);
  IsamTable* u = nullptr;
  Open("U", false, &u);
  EngineState& st = St();
  int32_t page = 0;
  for (int32_t tag = 1; tag <= 4; ++tag) NewPage(tag, &page);
  for (int32_t tag = 1; tag <= 4; ++tag) NewPage(50 + tag, &page, u);
  std::set<IsamTable*> owners;
  for (auto& b : st.pool.buffers) owners.insert(b->owner);
  EXPECT_EQ(owners, (std::set<IsamTable*>{table, u}));
  // Page 1 of U is page 1 of T in number only.
  Buffer* t1 = PoolGetPage(st, *table, 1, 1);
  Buffer* u1 = PoolGetPage(st, *u, 1, 1);
  EXPECT_NE(t1, u1);
  EXPECT_EQ(u1->page.items[1].recordRef, 51);
  NewPage(5, &page);  // evicts T's page 2, the least recently used
  EXPECT_EQ(StoredTag(2), 2);
  // Forgetting one table's pages leaves the other's.
  PoolForgetTable(st, *u);
  for (auto& b : st.pool.buffers) EXPECT_NE(b->owner, u);
  EXPECT_EQ(PoolGetPage(st, *table, 1, 1), t1);
  engine.IsamTableClose(u);
  EXPECT_EQ(Status(), 0);
}

TEST_F(PoolTest, ForgettingOneKeyLeavesTheOthers) {
  Open("T", false);
  EngineState& st = St();
  int32_t page = 0;
  Buffer* a = NewPage(1, &page, nullptr, 1);
  Buffer* b = NewPage(2, &page, nullptr, 2);
  PoolForgetKey(st, *table, 1);
  EXPECT_EQ(a->owner, nullptr);
  EXPECT_FALSE(a->dirty);
  EXPECT_EQ(b->owner, table);
  EXPECT_TRUE(b->dirty);
}

TEST_F(PoolTest, PagesThatAreNoIndexPagesAreRefused) {
  Open("T", false);
  int32_t page = 0;
  NewPage(1, &page);
  ASSERT_TRUE(PoolWriteTable(St(), *table, true));
  uint8_t count[2];
  PutU16(count, 63);
  Poke(Index(), SlotPosition(*table, 1, 1), {count[0], count[1]});
  EXPECT_EQ(PoolGetPage(St(), *table, 1, 1), nullptr);
  EXPECT_EQ(Status(), kBadPageLength);
}

TEST(PackPage, StoredFormAndRoundTrip) {
  Page p;
  p.itemCount = 3;
  p.leftChild = 0x11223344;
  for (int i = 1; i <= 3; ++i) {
    p.items[i].recordRef = -i;
    p.items[i].rightChild = 1000 + i;
    p.items[i].SetKey(std::string(12, char('a' + i)));
  }
  std::vector<uint8_t> out(size_t(PageLengthFor(35)), 0xCC);
  EXPECT_EQ(PackPage(p, 35, out.data()), 138);
  EXPECT_EQ(GetU16(&out[0]), 3);
  EXPECT_EQ(GetI32(&out[2]), 0x11223344);
  EXPECT_EQ(GetI32(&out[6 + 44]), -2);
  EXPECT_EQ(GetI32(&out[6 + 44 + 4]), 1002);
  EXPECT_EQ(out[6 + 44 + 8], 12);
  EXPECT_EQ(out[6 + 44 + 9 + 34], 0);  // characters past the key's length are zeros
  EXPECT_EQ(out[138], 0xCC);
  Page back;
  UnpackPage(out.data(), 35, &back);
  ASSERT_EQ(back.itemCount, 3);
  EXPECT_EQ(back.leftChild, p.leftChild);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(back.items[i].recordRef, p.items[i].recordRef);
    EXPECT_EQ(back.items[i].rightChild, p.items[i].rightChild);
    EXPECT_EQ(back.items[i].Key(), p.items[i].Key());
  }
  // A damaged length byte is cut to the key length.
  out[6 + 8] = 200;
  UnpackPage(out.data(), 35, &back);
  EXPECT_EQ(back.items[1].length, 35);
}

}  // namespace
}  // namespace bx::isam
