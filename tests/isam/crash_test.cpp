// A machine that stops in the middle of a journaled operation: for every n, the n-th write
// of a short operation sequence is the last to reach the disk. A fresh engine on the real
// host then opens the table (undoing the journal left behind), and the table's structure -
// data header, key headers, free chains, every tree page reached from a root - must be
// exactly that before the interrupted operation, or after it when its commit was written.
#include <gtest/gtest.h>

#include <functional>

#include "btree_fixture.h"

namespace bx::btreetest {
namespace {

using isam::KeySpec;

constexpr int32_t kRecordLength = 30;

std::vector<uint8_t> Record(char fill) { return std::vector<uint8_t>(kRecordLength, uint8_t(fill)); }

// Key 1 (length 5): a full root leaf of 62 entries with two pages waiting on its free chain
// (63 adds split the root, one remove merged the leaves and shrank the root again). Key 2
// (length 3, duplicates): a few entries. Data: 64 records; 9, then 5 deleted (chain 5, 9).
TableFixture::Saved BuildStart() {
  TableFixture f;
  EXPECT_EQ(f.Create({KeySpec{5, false}, KeySpec{3, true}}, kRecordLength), 0);
  EXPECT_EQ(f.Open(true), 0);
  for (int i = 0; i < 64; i++) {
    int32_t rec = 0;
    f.engine->RecordAdd(f.table, rec, Record(char('a' + i % 26)).data());
    EXPECT_EQ(f.Status(), 0);
  }
  for (int i = 0; i < 63; i++) EXPECT_EQ(f.Add(1, i + 1, NumberKey(2 * i)), 0);
  EXPECT_EQ(f.Remove(1, 1, NumberKey(0)), 0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(f.Add(2, 10 + i, i % 2 ? "DUP" : "KEY"), 0);
  f.engine->RecordDelete(f.table, 9);
  f.engine->RecordDelete(f.table, 5);
  EXPECT_EQ(f.Status(), 0);
  EXPECT_EQ(f.Key(1).freeCount, 2);
  EXPECT_EQ(f.Close(), 0);
  return f.SaveFiles();
}

// The operations, in order: a record add (from the deleted chain), a key add that splits
// the root leaf and grows a new root from two chain pages, a key remove that merges the two
// leaves and shrinks the root, and a record delete.
struct Sequence {
  int32_t added = 0;
  int16_t Run(TableFixture& f, int op) {
    switch (op) {
      case 0: {
        f.engine->RecordAdd(f.table, added, Record('Z').data());
        return f.Status();
      }
      case 1:
        return f.Add(1, added, NumberKey(41));
      case 2:
        return f.Remove(1, 2, NumberKey(2));
      default:
        f.engine->RecordDelete(f.table, added);
        return f.Status();
    }
  }
  static constexpr int kOperations = 4;
};

TEST(CrashTest, EveryStopLeavesTheStructureOfAnOperationBoundary) {
  const TableFixture::Saved start = BuildStart();
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The run without a stop: the structure at every boundary and the writes of each step.
  std::vector<TableStructure> boundary;
  std::vector<int> writesAfter;  // total writes at the end of each operation
  {
    TableFixture f;
    f.RestoreFiles(start);
    ASSERT_EQ(f.Open(true), 0);
    boundary.push_back(f.Structure());
    const int w0 = f.host.WriteCount();
    Sequence s;
    for (int op = 0; op < Sequence::kOperations; op++) {
      ASSERT_EQ(s.Run(f, op), 0) << op;
      writesAfter.push_back(f.host.WriteCount() - w0);
      boundary.push_back(f.Structure());
      ASSERT_NE(boundary[size_t(op)], boundary[size_t(op) + 1]) << op;
    }
    EXPECT_EQ(s.added, 5);  // the most recently deleted slot
    EXPECT_EQ(f.Key(1).freeCount, 2);  // two taken by the add, two freed by the remove
  }
  const int total = writesAfter.back();
  ASSERT_GT(total, 10);

  for (int n = 0; n <= total; n++) {
    SCOPED_TRACE("stop after write " + std::to_string(n));
    TableFixture f;
    f.RestoreFiles(start);
    ASSERT_EQ(f.Open(true), 0);
    f.host.CrashAfterWrites(n);
    Sequence s;
    for (int op = 0; op < Sequence::kOperations && !f.host.Crashed(); op++) s.Run(f, op);
    size_t committed = 0;
    while (committed < writesAfter.size() && writesAfter[committed] <= n) committed++;

    std::unique_ptr<isam::Engine> fresh;
    isam::Engine* e = nullptr;
    ASSERT_EQ(f.RestartAfterCrash(e, fresh), 0);
    TableStructure got = f.Structure();
    EXPECT_EQ(got, boundary[committed]) << "expected the state after " << committed
                                        << " operations\n"
                                        << DescribeDifference(boundary[committed], got);
    EXPECT_EQ(ReadWholeFile(f.DialogPath()).size(), 1u);
    TableCheck check = f.Check();
    EXPECT_TRUE(check.Sound()) << check.Report();
    e->IsamTableClose(f.table);
    EXPECT_EQ(e->IsamStatus(), 0);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace bx::btreetest
