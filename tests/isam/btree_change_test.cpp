// Insertion and removal of one key's index: the page shapes they leave (split, rotation,
// borrow, merge, root growth and shrink), their statuses, and their undo from the journal.
//
// The tables are journaled, so that every page and header is on disk after each operation
// and the pages can be read back from the index file. Keys are NumberKey(n); the builders
// lay out a root of one item over two leaves (pages 1 and 2, root page 3) from the numbers
// 4i, leaving the numbers 4i + 1 and 4i + 2 free for filling a chosen leaf.
#include <gtest/gtest.h>

#include "btree_fixture.h"

namespace bx::btreetest {
namespace {

using isam::KeySpec;

void AddNumbers(TableFixture& f, int from, int to, int step, int offset) {
  for (int i = from; i <= to; i++) {
    int n = step * i + offset;
    ASSERT_EQ(f.Add(1, n + 1, NumberKey(n)), 0) << n;
  }
}

// Root (page 3) of one item over leaf 1 (numbers 0..120 step 4) and leaf 2 (128..248).
void BuildTwoLeaves(TableFixture& f) {
  ASSERT_EQ(f.CreateAndOpen({KeySpec{5, false}}, true), 0);
  AddNumbers(f, 0, 62, 4, 0);
}

std::vector<int> Counts(const TableFixture& f, std::vector<int32_t> pages) {
  std::vector<int> counts;
  for (int32_t p : pages) counts.push_back(f.Page(1, p).itemCount);
  return counts;
}

void ExpectSound(const TableFixture& f, size_t entries) {
  TableCheck c = f.Check();
  EXPECT_TRUE(c.Sound()) << c.Report();
  EXPECT_EQ(c.entries[1].size(), entries);
  EXPECT_EQ(f.Key(1).entryCount, int32_t(entries));
  EXPECT_EQ(ReadWholeFile(f.DialogPath()).size(), 1u) << "journal not committed";
}

TEST(BtreeAdd, The63rdKeySplitsTheRootIntoTwoLeavesUnderANewRoot) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{5, false}}, true), 0);
  AddNumbers(f, 0, 61, 1, 0);
  EXPECT_EQ(f.Key(1).rootPage, 1);
  EXPECT_EQ(Counts(f, {1}), std::vector<int>{62});
  ASSERT_EQ(f.Add(1, 63, NumberKey(62)), 0);
  EXPECT_EQ(f.Key(1).rootPage, 3);
  EXPECT_EQ(f.Key(1).allocatedCount, 3);
  PageInfo root = f.Page(1, 3);
  ASSERT_EQ(root.itemCount, 1);
  EXPECT_EQ(root.leftChild, 1);
  EXPECT_EQ(root.items[0], (Entry{NumberKey(31), 32}));
  EXPECT_EQ(root.rightChildren[0], 2);
  EXPECT_EQ(Counts(f, {1, 2}), (std::vector<int>{31, 31}));
  EXPECT_EQ(f.Page(1, 1).items.back().first, NumberKey(30));
  EXPECT_EQ(f.Page(1, 2).items.front().first, NumberKey(32));
  ExpectSound(f, 63);
}

TEST(BtreeAdd, AFullLeafRotatesIntoARightNeighbourOf40) {
  TableFixture f;
  BuildTwoLeaves(f);
  AddNumbers(f, 63, 71, 4, 0);  // leaf 2: 40 items
  AddNumbers(f, 0, 30, 4, 1);   // leaf 1: 62 items
  EXPECT_EQ(Counts(f, {1, 2}), (std::vector<int>{62, 40}));
  ASSERT_EQ(f.Add(1, 43, NumberKey(42)), 0);
  // 63 + 40 = 103 items around the separator: 52 stay, 51 go right, no new page.
  EXPECT_EQ(Counts(f, {1, 2, 3}), (std::vector<int>{52, 51, 1}));
  EXPECT_EQ(f.Key(1).allocatedCount, 3);
  TableCheck c = f.Check();
  EXPECT_EQ(f.Page(1, 3).items[0], c.entries[1][52]);
  ExpectSound(f, 63 + 9 + 31 + 1);
}

// Root (page 3) of one item over two full leaves: the next add into leaf 2, the last child,
// meets a full left neighbour and splits.
void BuildSplitWithFullLeftNeighbour(TableFixture& f) {
  BuildTwoLeaves(f);
  AddNumbers(f, 0, 30, 4, 1);
  AddNumbers(f, 32, 62, 4, 1);
  ASSERT_EQ(Counts(f, {1, 2}), (std::vector<int>{62, 62}));
  ASSERT_EQ(f.Add(1, 163, NumberKey(162)), 0);
}

TEST(BtreeAdd, ALastChildWithAFullLeftNeighbourSplits3131) {
  TableFixture f;
  BuildSplitWithFullLeftNeighbour(f);
  EXPECT_EQ(f.Key(1).allocatedCount, 4);
  PageInfo root = f.Page(1, 3);
  EXPECT_EQ(root.rightChildren, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(Counts(f, {1, 2, 4}), (std::vector<int>{62, 31, 31}));
  ExpectSound(f, 63 + 62 + 1);
}

TEST(BtreeRemove, A30LeafMergesWithARightNeighbourOf31AndTheParentLosesAnItem) {
  TableFixture f;
  BuildSplitWithFullLeftNeighbour(f);
  ASSERT_EQ(f.Remove(1, 129, NumberKey(128)), 0);  // the first item of leaf 2
  EXPECT_EQ(Counts(f, {2}), std::vector<int>{62});  // 30 + 1 + 31
  PageInfo root = f.Page(1, 3);
  EXPECT_EQ(root.rightChildren, std::vector<int32_t>{2});
  EXPECT_EQ(f.Key(1).firstFree, 4);
  EXPECT_EQ(f.Key(1).freeCount, 1);
  ExpectSound(f, 63 + 62);
}

struct BorrowCase {
  const char* name;
  int fillFrom, fillTo, fillOffset;  // 9 more items into one leaf
  int removed;                       // then remove from the other leaf
};
const BorrowCase kBorrowCases[] = {
    {"from a right neighbour", 63, 71, 0, 0},
    {"from a left neighbour", 0, 8, 1, 248},
};

TEST(BtreeRemove, A30LeafBorrowsFiveFromANeighbourOf40) {
  for (const auto& bc : kBorrowCases) {
    SCOPED_TRACE(bc.name);
    TableFixture f;
    BuildTwoLeaves(f);
    AddNumbers(f, bc.fillFrom, bc.fillTo, 4, bc.fillOffset);
    ASSERT_EQ(f.Remove(1, bc.removed + 1, NumberKey(bc.removed)), 0);
    EXPECT_EQ(Counts(f, {1, 2, 3}), (std::vector<int>{35, 35, 1}));  // k = (40 - 30) div 2
    EXPECT_EQ(f.Key(1).freeCount, 0);
    TableCheck c = f.Check();
    EXPECT_EQ(f.Page(1, 3).items[0], c.entries[1][35]);
    ExpectSound(f, 63 + 9 - 1);
  }
}

// Borrowing one level up: an interior page that is the last child of the root falls to 30
// items and takes 8 from its left neighbour of 47; the leaf that crosses over becomes its
// LeftChild.
TEST(BtreeRemove, AnInteriorLastChildBorrowsFromItsLeftNeighbour) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{6, false}}, true), 0);
  int n = 0, depth = 0;
  int32_t root = 0;
  while (depth < 3) {  // ascending: full leaves, then a root of one item over two halves
    ASSERT_EQ(f.Add(1, n + 1, NumberKey(10 * n, 6)), 0);
    if (f.Key(1).rootPage != root) {
      root = f.Key(1).rootPage;
      depth++;
    }
    n++;
  }
  const PageInfo top = f.Page(1, root);
  ASSERT_EQ(top.itemCount, 1);
  const int32_t left = top.leftChild, right = top.rightChildren[0];
  // One key into every 62nd stretch of the left half splits one full leaf after another.
  for (int m = 0; f.Page(1, left).itemCount < 47; m++) {
    int k = 10 * (62 * m + 30) + 5;
    ASSERT_LT(Entry(NumberKey(k, 6), 0), top.items[0]);
    ASSERT_EQ(f.Add(1, k + 1, NumberKey(k, 6)), 0);
  }
  ASSERT_EQ(f.Page(1, right).itemCount, 31);
  // Removing from the end merges two leaves of the right half: it falls to 30 and borrows.
  while (f.Page(1, left).itemCount == 47) {
    n--;
    ASSERT_EQ(f.Remove(1, n + 1, NumberKey(10 * n, 6)), 0);
  }
  EXPECT_EQ(Counts(f, {left, right}), (std::vector<int>{39, 38}));
  EXPECT_EQ(f.Key(1).rootPage, root);
  TableCheck c = f.Check();
  EXPECT_TRUE(c.Sound()) << c.Report();
  EXPECT_EQ(c.shapes[1].depth, 3);
}

TEST(BtreeRemove, TheOnlyEntryFreesTheRootPageAndTheNextAddTakesItBack) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{5, false}}, true), 0);
  ASSERT_EQ(f.Add(1, 1, "A"), 0);
  ASSERT_EQ(f.Remove(1, 1, "A"), 0);
  const isam::KeyDescriptor& d = f.Key(1);
  EXPECT_EQ(d.rootPage, 0);
  EXPECT_EQ(d.firstFree, 1);
  EXPECT_EQ(d.freeCount, 1);
  EXPECT_EQ(d.allocatedCount, 1);
  ExpectSound(f, 0);
  ASSERT_EQ(f.Add(1, 2, "B"), 0);
  EXPECT_EQ(d.rootPage, 1);
  EXPECT_EQ(d.firstFree, -1);
  EXPECT_EQ(d.freeCount, 0);
  EXPECT_EQ(d.allocatedCount, 1);
  ExpectSound(f, 1);
}

TEST(BtreeRemove, TheRootShrinksWhenItsTwoChildrenMerge) {
  TableFixture f;
  BuildTwoLeaves(f);
  ASSERT_EQ(f.Remove(1, 1, NumberKey(0)), 0);
  // 30 + 1 + 31 on page 1, which becomes the root; pages 2 (merged away) then 3 (the old
  // root) go onto the chain.
  EXPECT_EQ(f.Key(1).rootPage, 1);
  EXPECT_EQ(Counts(f, {1}), std::vector<int>{62});
  EXPECT_EQ(f.Structure().keyChains[0], (std::vector<int32_t>{3, 2}));
  ExpectSound(f, 62);
}

TEST(BtreeChange, StatusesOfRefusedChanges) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{10, false}, KeySpec{10, true}, KeySpec{25, false},
                             KeySpec{35, false}},
                            true),
            0);
  // Without duplicates a key string is stored once, whatever the record number.
  ASSERT_EQ(f.Add(1, 1, "ANN"), 0);
  EXPECT_EQ(f.Add(1, 2, "ANN"), isam::kDuplicateEntry);
  EXPECT_EQ(f.engine->IsamStatusClass(), 1);
  EXPECT_EQ(f.Key(1).entryCount, 1);
  EXPECT_EQ(ReadWholeFile(f.DialogPath()).size(), 1u);
  ASSERT_EQ(f.Remove(1, 99, "ANN"), 0);
  EXPECT_EQ(f.Remove(1, 1, "ANN"), isam::kRemoveNotFound);
  EXPECT_EQ(f.Key(1).entryCount, 0);
  // With duplicates the pair is unique.
  ASSERT_EQ(f.Add(2, 7, "SMITH"), 0);
  EXPECT_EQ(f.Add(2, 7, "SMITH"), isam::kDuplicateEntry);
  ASSERT_EQ(f.Add(2, 12, "SMITH"), 0);
  EXPECT_EQ(f.Key(2).entryCount, 2);
  // Keys are cut to 35 characters before the length check.
  EXPECT_EQ(f.Add(3, 1, std::string(30, 'K')), isam::kKeyTooLong);
  EXPECT_EQ(f.Key(3).entryCount, 0);
  ASSERT_EQ(f.Add(4, 1, std::string(35, 'L') + "XYZ"), 0);
  int32_t rec = 0;
  ASSERT_EQ(f.Find(4, std::string(35, 'L'), &rec), 0);
  EXPECT_EQ(f.Add(4, 2, std::string(35, 'L') + "Q"), isam::kDuplicateEntry);
  // Key number checks belong to the frame.
  EXPECT_EQ(f.Add(0, 1, "X"), isam::kBadKeyNumber);
  EXPECT_EQ(f.Add(5, 1, "X"), isam::kBadKeyNumber);
  ASSERT_EQ(f.Close(), 0);
  TableCheck c = f.Check();
  EXPECT_TRUE(c.Sound()) << c.Report();
}

// Runs `change` once to count its writes, puts the files back, and runs it again with the
// last write before its commit failing. Returns the second run's status.
template <typename Change>
int16_t FailTheLastWriteBeforeCommit(TableFixture& f, Change change) {
  TableFixture::Saved saved = f.SaveFiles();
  const int before = f.host.WriteCount();
  EXPECT_EQ(change(), 0);
  const int writes = f.host.WriteCount() - before;
  EXPECT_EQ(f.Close(), 0);
  f.RestoreFiles(saved);
  EXPECT_EQ(f.Open(true), 0);
  f.host.FailWriteAfter(writes - 1, kDosWriteFault);
  int16_t status = change();
  f.host.ClearFaults();
  return status;
}

// Ascending adds fill the leaves through rotations; grows the tree until it has three
// levels, then removes the newest entry: the two newest leaves merge, then the two interior
// pages, and the root shrinks. Returns the number for the next add, which then splits a
// leaf and the full root and grows a new root, taking the three freed pages again.
int BuildThreeFreedPagesBeforeATwoLevelSplit(TableFixture& f) {
  EXPECT_EQ(f.CreateAndOpen({KeySpec{5, false}}, true), 0);
  int n = 0, depth = 0;
  int32_t root = 0;
  while (depth < 3) {
    EXPECT_EQ(f.Add(1, n + 1, NumberKey(n)), 0);
    if (f.Key(1).rootPage != root) {
      root = f.Key(1).rootPage;
      depth++;
    }
    n++;
  }
  n--;
  EXPECT_EQ(f.Remove(1, n + 1, NumberKey(n)), 0);
  EXPECT_EQ(f.Key(1).freeCount, 3);
  EXPECT_EQ(f.Check().shapes[1].depth, 2);
  EXPECT_EQ(f.Page(1, f.Key(1).rootPage).itemCount, 62);
  return n;
}

TEST(BtreeJournal, AnAddTakingThreePagesFromTheChainIsUndoneWithTheChain) {
  TableFixture f;
  const int n = BuildThreeFreedPagesBeforeATwoLevelSplit(f);
  const TableStructure before = f.Structure();
  const isam::KeyDescriptor memoryBefore = f.Key(1);
  auto add = [&] { return f.Add(1, n + 1, NumberKey(n)); };

  EXPECT_EQ(FailTheLastWriteBeforeCommit(f, add), isam::kKeyAddUndone);
  EXPECT_EQ(f.engine->IsamStatusClass(), 3);
  TableStructure after = f.Structure();
  EXPECT_EQ(after, before) << DescribeDifference(before, after);
  EXPECT_EQ(f.Key(1).firstFree, memoryBefore.firstFree);
  EXPECT_EQ(f.Key(1).freeCount, 3);
  EXPECT_EQ(f.Key(1).rootPage, memoryBefore.rootPage);
  EXPECT_EQ(ReadWholeFile(f.DialogPath()).size(), 1u);

  // The table carries on as though the failed add had never run.
  ASSERT_EQ(add(), 0);
  EXPECT_EQ(f.Key(1).freeCount, 0);
  EXPECT_EQ(f.Key(1).allocatedCount, memoryBefore.allocatedCount);
  EXPECT_EQ(f.Check().shapes[1].depth, 3);
  ExpectSound(f, size_t(memoryBefore.entryCount + 1));
}

TEST(BtreeJournal, AStopBeforeTheCommitOfAThreeTakeAddIsUndoneAtTheNextOpen) {
  TableFixture f;
  const int n = BuildThreeFreedPagesBeforeATwoLevelSplit(f);
  const TableStructure before = f.Structure();
  TableFixture::Saved saved = f.SaveFiles();
  const int w0 = f.host.WriteCount();
  ASSERT_EQ(f.Add(1, n + 1, NumberKey(n)), 0);
  const int writes = f.host.WriteCount() - w0;
  ASSERT_EQ(f.Close(), 0);
  f.RestoreFiles(saved);
  ASSERT_EQ(f.Open(true), 0);
  f.host.CrashAfterWrites(writes - 1);  // everything but the commit reaches the disk
  f.Add(1, n + 1, NumberKey(n));
  EXPECT_GT(ReadWholeFile(f.DialogPath()).size(), 1u);
  std::unique_ptr<isam::Engine> fresh;
  isam::Engine* e = nullptr;
  ASSERT_EQ(f.RestartAfterCrash(e, fresh), 0);
  TableStructure after = f.Structure();
  EXPECT_EQ(after, before) << DescribeDifference(before, after);
  e->IsamTableClose(f.table);
}

// The add's journal writes: the leaf's image, the header image at the first take (leaf
// split), the root's image, then an entry pair at each further take (root split, new root).
// A failure of any of the take's entries leaves nothing that needs the page: the undo and
// the allocator put the chain back.
// A pair (68 bytes) cut after its first entry must not end the journal with that entry.
TEST(BtreeJournal, AFailedJournalEntryForATakeLeavesTheChainAsItWas) {
  for (int failing : {2, 4, 5, 0}) {
    SCOPED_TRACE(failing ? "journal write " + std::to_string(failing) : "pair cut in half");
    TableFixture f;
    const int n = BuildThreeFreedPagesBeforeATwoLevelSplit(f);
    const TableStructure before = f.Structure();
    const isam::KeyDescriptor memoryBefore = f.Key(1);
    if (failing) {
      f.host.FailWriteAfter(failing, kDosWriteFault, ".DIA");
    } else {
      f.host.CutNextWriteOf(68, 34);
    }
    EXPECT_EQ(f.Add(1, n + 1, NumberKey(n)), isam::kKeyAddUndone);
    f.host.ClearFaults();
    EXPECT_EQ(f.Key(1).firstFree, memoryBefore.firstFree);
    EXPECT_EQ(f.Key(1).freeCount, memoryBefore.freeCount);
    EXPECT_EQ(f.Key(1).allocatedCount, memoryBefore.allocatedCount);
    TableStructure after = f.Structure();
    EXPECT_EQ(after, before) << DescribeDifference(before, after);
    ASSERT_EQ(f.Add(1, n + 1, NumberKey(n)), 0);
    EXPECT_EQ(f.Key(1).freeCount, 0);
    ExpectSound(f, size_t(memoryBefore.entryCount + 1));
  }
}

TEST(BtreeJournal, ARemoveThatMergesIsUndoneAfterAFailure) {
  TableFixture f;
  BuildSplitWithFullLeftNeighbour(f);
  const TableStructure before = f.Structure();
  auto remove = [&] { return f.Remove(1, 129, NumberKey(128)); };
  EXPECT_EQ(FailTheLastWriteBeforeCommit(f, remove), isam::kKeyRemoveUndone);
  TableStructure after = f.Structure();
  EXPECT_EQ(after, before) << DescribeDifference(before, after);
  EXPECT_EQ(f.Key(1).freeCount, 0);
  EXPECT_EQ(f.Key(1).entryCount, 63 + 62 + 1);
  ASSERT_EQ(remove(), 0);
  ExpectSound(f, 63 + 62);
}

// A failure in the middle of an add on a table without journal leaves it as far as the
// add got, but the engine goes on reporting the failure rather than success.
TEST(BtreeChange, AReadFailureEndsTheOperationWithItsStatus) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{5, false}}, false), 0);
  AddNumbers(f, 0, 99, 1, 0);
  ASSERT_EQ(f.Reopen(), 0);  // an empty pool: the next add must read its pages
  f.host.FailReadAfter(1, kDosReadFault, ".IX");
  EXPECT_EQ(f.Add(1, 1000, NumberKey(1000)), isam::kDosFailure);
  f.host.ClearFaults();
  EXPECT_EQ(f.Key(1).entryCount, 100);
  int32_t rec = 0;
  EXPECT_EQ(f.Find(1, NumberKey(1000), &rec), isam::kKeyNotFound);
}

}  // namespace
}  // namespace bx::btreetest
