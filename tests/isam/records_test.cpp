// Records and the slot allocator: numbering, the deleted chain, refusals, and failures that
// leave the allocator (and a journaled table's header) as before.
#include "core_support.h"

namespace bx::isam {
namespace {

using namespace core_testing;

constexpr int32_t kLength = 32;

class RecordsTest : public CoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Start();
    Create("T", kLength, {});
    Open("T", Journaled());
  }
  bool Journaled() const { return GetParam(); }
  std::vector<uint8_t> Read(int32_t n) {
    std::vector<uint8_t> r(kLength, 0xEE);
    engine.RecordRead(table, n, r.data(), false);
    return r;
  }
  void Delete(int32_t n) {
    engine.RecordDelete(table, n);
    ASSERT_EQ(Status(), 0) << "delete " << n;
  }
  // Closes and reopens, so that what is on disk is what counts.
  void Reopen() {
    engine.IsamTableClose(table);
    ASSERT_EQ(Status(), 0);
    Open("T", Journaled());
  }
  const KeyDescriptor& Header() { return table->descriptors[0]; }
};

INSTANTIATE_TEST_SUITE_P(PlainAndJournaled, RecordsTest, ::testing::Bool());

TEST_P(RecordsTest, AddsNumberFromOneAndReuseDeletedSlotsLastInFirstOut) {
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(Add('b'), 2);
  EXPECT_EQ(Add('c'), 3);
  Delete(2);
  EXPECT_EQ(Add('d'), 2);
  EXPECT_EQ(Add('e'), 4);
  Delete(1);
  Delete(3);
  // The chain is 3 -> 1 -> -1: the links are in the slots' first 4 bytes.
  Reopen();
  EXPECT_EQ(Header().firstFree, 3);
  EXPECT_EQ(Header().freeCount, 2);
  EXPECT_EQ(Header().allocatedCount, 4);
  EXPECT_EQ(PeekI32(Data(), 3 * kLength), 1);
  EXPECT_EQ(PeekI32(Data(), 1 * kLength), -1);
  std::vector<uint8_t> deleted = Read(3);
  EXPECT_EQ(GetI32(deleted.data()), 1);
  EXPECT_EQ(deleted[4], 'c');  // the rest of a deleted slot keeps its contents
  EXPECT_EQ(Add('f'), 3);
  EXPECT_EQ(Add('g'), 1);
  EXPECT_EQ(Add('h'), 5);
  EXPECT_EQ(Read(5), std::vector<uint8_t>(kLength, 'h'));
  EXPECT_EQ(Read(2), std::vector<uint8_t>(kLength, 'd'));
}

TEST_P(RecordsTest, RefusalsBeforeAnyFileAccess) {
  EXPECT_EQ(Add('a'), 1);
  int writes = host.WriteCount();
  for (int32_t bad : {0, 2, -1}) {
    engine.RecordDelete(table, bad);
    EXPECT_EQ(Status(), kDeleteOutOfRange) << bad;
  }
  std::vector<uint8_t> r(kLength, 'z');
  engine.RecordWrite(table, 0, r.data(), false);
  EXPECT_EQ(Status(), kWriteRecordZero);
  EXPECT_EQ(host.WriteCount(), writes);
  EXPECT_EQ(FileBytes(Dialog()).size(), Journaled() ? 1u : 0u);
}

TEST_P(RecordsTest, ReadOfSlotZeroIsTheHeaderSlotAndPastTheEndIs10070) {
  std::vector<uint8_t> header = Read(0);
  EXPECT_EQ(GetI32(header.data()), -1);
  EXPECT_EQ(GetI32(header.data() + 12), kLength);
  Read(1);
  EXPECT_EQ(Status(), kReadPastEnd);
}

TEST_P(RecordsTest, WriteOverwritesInPlaceWithoutMarkingModified) {
  EXPECT_EQ(Add('a'), 1);
  Reopen();
  std::vector<uint8_t> r(kLength, 'w');
  engine.RecordWrite(table, 1, r.data(), false);
  EXPECT_EQ(Status(), 0);
  EXPECT_FALSE(table->modified);
  EXPECT_EQ(FileBytes(Data())[20], 0);
  EXPECT_EQ(Read(1), r);
}

// A part of a record is written where it stands in the slot and nowhere else; a part that
// does not lie within the slot, and record 0, are refused with nothing written.
TEST_P(RecordsTest, WritePartChangesOnlyThoseBytes) {
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(Add('b'), 2);
  Reopen();
  const uint8_t part[3] = {'x', 'y', 'z'};
  engine.RecordWritePart(table, 1, kLength - 3, part, 3, false);
  EXPECT_EQ(Status(), 0);
  std::vector<uint8_t> want(kLength, 'a');
  std::copy_n(part, 3, want.end() - 3);
  EXPECT_EQ(Read(1), want);
  EXPECT_EQ(Read(2), std::vector<uint8_t>(kLength, 'b'));
  const std::vector<uint8_t> before = FileBytes(Data());
  const struct {
    int32_t record, offset, length;
    int16_t status;
  } refused[] = {{1, kLength - 2, 3, kRecordTooShort}, {1, -1, 1, kRecordTooShort}, {0, 0, 1, kWriteRecordZero}};
  for (const auto& c : refused) {
    engine.RecordWritePart(table, c.record, c.offset, part, c.length, false);
    EXPECT_EQ(Status(), c.status) << c.record << " " << c.offset;
  }
  EXPECT_EQ(FileBytes(Data()), before);
}

TEST_P(RecordsTest, DeletingADeletedSlotIsRefusedWith10136) {
  for (char c : {'a', 'b', 'c'}) Add(c);
  Delete(2);
  std::vector<uint8_t> before = FileBytes(Data());
  engine.RecordDelete(table, 2);
  EXPECT_EQ(Status(), kAlreadyDeleted);
  EXPECT_EQ(StatusClass(Status()), 4);
  // Found again after a reopen, where the set is built by walking the chain on disk.
  Reopen();
  before = FileBytes(Data());
  engine.RecordDelete(table, 2);
  EXPECT_EQ(Status(), kAlreadyDeleted);
  EXPECT_EQ(FileBytes(Data()), before);
  Delete(3);
  engine.RecordDelete(table, 3);
  EXPECT_EQ(Status(), kAlreadyDeleted);
  // A slot taken back by an add may be deleted again.
  EXPECT_EQ(Add('d'), 3);
  Delete(3);
  EXPECT_EQ(Header().freeCount, 2);
}

TEST_P(RecordsTest, DamagedChainIs10170AndChangesNothing) {
  for (char c : {'a', 'b', 'c'}) Add(c);
  Delete(2);
  Reopen();
  for (int32_t link : {0, -2, 4}) {
    PokeI32(Data(), 2 * kLength, link);
    std::vector<uint8_t> before = FileBytes(Data());
    int32_t n = -7;
    std::vector<uint8_t> r(kLength, 'x');
    engine.RecordAdd(table, n, r.data());
    // A journaled add that fails is undone from its journal, and says so.
    EXPECT_EQ(Status(), Journaled() ? kRecordAddUndone : kChainDamaged) << link;
    EXPECT_EQ(n, -7);
    EXPECT_EQ(Header().firstFree, 2);
    EXPECT_EQ(Header().freeCount, 1);
    EXPECT_EQ(Header().allocatedCount, 3);
    // The walk of the chain for a delete finds the damage before anything changes.
    engine.RecordDelete(table, 1);
    EXPECT_EQ(Status(), kChainDamaged) << link;
    std::vector<uint8_t> after = FileBytes(Data());
    after[20] = before[20];  // a plain table marks itself changed at its first change
    EXPECT_EQ(after, before) << link;
  }
  // A chain head out of range.
  PokeI32(Data(), 2 * kLength, -1);
  table->descriptors[0].firstFree = 9;
  int32_t n = 0;
  std::vector<uint8_t> r(kLength, 'x');
  engine.RecordAdd(table, n, r.data());
  EXPECT_EQ(Status(), Journaled() ? kRecordAddUndone : kChainDamaged);
  table->descriptors[0].firstFree = 2;
}

TEST_P(RecordsTest, FailedAddLeavesTheAllocatorAsBefore) {
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(Add('b'), 2);
  Delete(1);
  for (int round = 0; round < 2; ++round) {  // from the chain, then appended
    KeyDescriptor before = Header();
    std::vector<uint8_t> headerBefore = FileBytes(Data());
    headerBefore.resize(20);
    host.FailWriteAfter(1, kDosWriteFault, ".DAT");
    int32_t n = -7;
    std::vector<uint8_t> r(kLength, 'x');
    engine.RecordAdd(table, n, r.data());
    EXPECT_EQ(Status(), Journaled() ? kRecordAddUndone : kDosFailure);
    EXPECT_EQ(Header().firstFree, before.firstFree);
    EXPECT_EQ(Header().freeCount, before.freeCount);
    EXPECT_EQ(Header().allocatedCount, before.allocatedCount);
    if (Journaled()) {
      std::vector<uint8_t> headerAfter = FileBytes(Data());
      headerAfter.resize(20);
      EXPECT_EQ(headerAfter, headerBefore);
      EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
    }
    EXPECT_EQ(Add('c'), round == 0 ? 1 : 3);
  }
}

TEST_P(RecordsTest, AddOnAFullDiskIsUndone) {
  EXPECT_EQ(Add('a'), 1);
  std::vector<uint8_t> before = FileBytes(Data());
  host.DiskFullAfterBytes(kLength / 2 + (Journaled() ? 34 : 0));  // the journal entry still fits
  int32_t n = -7;
  std::vector<uint8_t> r(kLength, 'x');
  engine.RecordAdd(table, n, r.data());
  if (Journaled()) {
    // The header image was journaled, the record write fell short, the undo put the header
    // back: class 3.
    EXPECT_EQ(Status(), kRecordAddUndone);
    EXPECT_EQ(StatusClass(Status()), 3);
    std::vector<uint8_t> after = FileBytes(Data());
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + kLength),
              std::vector<uint8_t>(before.begin(), before.begin() + kLength));
    EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
  } else {
    EXPECT_EQ(Status(), kDiskFull);
  }
  EXPECT_EQ(Header().allocatedCount, 1);
  host.ClearFaults();
  EXPECT_EQ(Add('b'), 2);
}

TEST_P(RecordsTest, AddOnADiskThatTakesNoMoreWritesKeepsTheAllocator) {
  EXPECT_EQ(Add('a'), 1);
  host.DiskFullAfterBytes(kLength / 2, ".DAT");
  // The disk then fails outright: not even the header can be put back by the undo.
  if (Journaled()) host.FailWriteAfter(2, kDosWriteFault, ".DAT");
  int32_t n = -7;
  std::vector<uint8_t> r(kLength, 'x');
  engine.RecordAdd(table, n, r.data());
  // The undo's own failure is reported, not a success and not "undone".
  EXPECT_EQ(Status(), Journaled() ? kDosFailure : kDiskFull);
  EXPECT_EQ(Header().allocatedCount, 1);
  EXPECT_EQ(n, -7);
  if (Journaled()) {
    EXPECT_GT(FileBytes(Dialog()).size(), 1u);  // left for the next open
  }
  host.ClearFaults();
  engine.IsamTableClose(table);
  Open("T", Journaled());
  EXPECT_EQ(Add('b'), 2);
}

TEST_P(RecordsTest, JournaledChangesWriteTheHeaderAtOncePlainOnesAtClose) {
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(Add('b'), 2);
  Delete(1);
  std::vector<uint8_t> data = FileBytes(Data());
  if (Journaled()) {
    EXPECT_EQ(data[20], 0);  // a journaled table never marks UpdateOpen
    EXPECT_EQ(GetI32(&data[0]), 1);
    EXPECT_EQ(GetI32(&data[8]), 2);
    EXPECT_EQ(FileBytes(Dialog()).size(), 1u);  // every operation committed
  } else {
    EXPECT_EQ(data[20], 1);
    EXPECT_EQ(GetI32(&data[0]), -1);
    EXPECT_EQ(GetI32(&data[8]), 0);
  }
  engine.IsamTableClose(table);
  data = FileBytes(Data());
  EXPECT_EQ(data[20], 0);
  EXPECT_EQ(GetI32(&data[0]), 1);
  EXPECT_EQ(GetI32(&data[4]), 1);
  EXPECT_EQ(GetI32(&data[8]), 2);
}

TEST_P(RecordsTest, DeleteWhoseLinkCannotBeWrittenIsUndone) {
  EXPECT_EQ(Add('a'), 1);
  host.FailWriteAfter(1, kDosWriteFault, ".DAT");
  engine.RecordDelete(table, 1);
  EXPECT_EQ(Status(), Journaled() ? kRecordDeleteUndone : kDosFailure);
  EXPECT_EQ(Header().firstFree, -1);
  EXPECT_EQ(Header().freeCount, 0);
  Delete(1);
}

TEST_P(RecordsTest, UpdateOpenThatCannotBeWrittenIsTriedAgain) {
  if (Journaled()) GTEST_SKIP() << "a journaled table never marks UpdateOpen";
  host.FailWriteAfter(1, kDosWriteFault, ".DAT");  // the UpdateOpen byte
  int32_t n = -7;
  std::vector<uint8_t> r(kLength, 'x');
  engine.RecordAdd(table, n, r.data());
  EXPECT_EQ(Status(), kDosFailure);
  EXPECT_FALSE(table->modified);
  EXPECT_EQ(Header().allocatedCount, 0);
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(FileBytes(Data())[20], 1);
}

}  // namespace
}  // namespace bx::isam
