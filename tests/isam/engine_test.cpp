// The engine's start and stop, status classes and the checks of the operation frame.
#include "core_support.h"

namespace bx::isam {
namespace {

using namespace core_testing;

// Checks how statuses are classed, how the engine starts and stops, and which calls it refuses
// before doing any work. The tests make a call on CoreTest's engine and then look at its status,
// its state or the bytes on disk. A status belongs to the latest call, so it is read before the
// next one. Faults are armed on the host just before the call meant to meet them.
struct ClassCase {
  int status;
  int cls;
};

// The classes do not follow plain number ranges: 10000 is class 4 but 10001 is class 3, and 10300
// is class 4 while 10306 is class 2.
const ClassCase kClassCases[] = {
    {0, 0},      {9903, 1},  {10200, 1}, {10250, 1}, {10299, 1}, {10410, 1}, {9900, 2},
    {10065, 2},  {10110, 2}, {10306, 2}, {10330, 2}, {10332, 2}, {10335, 2}, {10355, 2},
    {10397, 2},  {10399, 2}, {10001, 3}, {10002, 3}, {10009, 3}, {10010, 4}, {10170, 4},
    {10136, 4},  {9901, 4},  {10300, 4}, {10000, 4}, {10455, 4},
};

TEST(StatusClass, Cases) {
  for (const ClassCase& c : kClassCases) EXPECT_EQ(StatusClass(c.status), c.cls) << c.status;
}

using EngineTest = CoreTest;

TEST_F(EngineTest, EveryOperationBeforeStartupFailsWith10455) {
  int32_t n = 0;
  std::string key;
  uint8_t record[32] = {};
  IsamTable* t = nullptr;
  KeySpec specs[kMaxKeys] = {};
  engine.IsamTableCreate(Name(), 32, 0, specs);
  EXPECT_EQ(Status(), kNotStarted);
  EXPECT_FALSE(engine.IsamSucceeded());
  EXPECT_FALSE(Exists(Data()));
  engine.IsamTableOpen(t, Name(), {});
  EXPECT_EQ(Status(), kNotStarted);
  // The table is null here, yet the status is kNotStarted: the check for a started engine comes
  // before the check of the table.
  engine.RecordAdd(t, n, record);
  EXPECT_EQ(Status(), kNotStarted);
  engine.KeyNext(t, 1, n, key);
  EXPECT_EQ(Status(), kNotStarted);
  EXPECT_FALSE(engine.RegionLock(0, 1, 0, 0, 0));
  EXPECT_EQ(Status(), kNotStarted);
  engine.IsamShutdown();
  EXPECT_EQ(Status(), kNotStarted);
}

TEST_F(EngineTest, SecondStartupFailsWith10450AndChangesNothing) {
  Start();
  // Asks for another network kind than the first start, so a refused call that still stored its
  // arguments would show in netKind.
  EXPECT_EQ(engine.IsamStartup(NetDosShare, 0x40000000), 0);
  EXPECT_EQ(Status(), kAlreadyStarted);
  EXPECT_EQ(St().netKind, NetNone);
  EXPECT_EQ(engine.BufferCount(), 8);
  EXPECT_TRUE(St().started);
}

TEST_F(EngineTest, StartupRefusesUnknownNetworkKind) {
  EXPECT_EQ(engine.IsamStartup(NetKind(3), 0x40000000), 0);
  EXPECT_EQ(Status(), kNoNetDriver);
  EXPECT_FALSE(St().started);
}

TEST_F(EngineTest, PoolSizeFollowsBufferMemory) {
  // 0x40000000 or more: exactly eight buffers.
  EXPECT_EQ(engine.IsamStartup(NetNone, 0x7FFFFFFF), 8);
  engine.IsamShutdown();
  EXPECT_EQ(Status(), 0);
  // Smaller values: as many as the heap budget gives while keeping bufferMemory free.
  int64_t budget = int64_t(host.LargestFreeBlock());
  // Leaves 55780 bytes above keep: 20 times 2784 is 55680, and the last 100 are too few for
  // another buffer.
  int32_t keep = int32_t(budget - 20 * 2784 - 100);
  EXPECT_EQ(engine.IsamStartup(NetNone, keep), 20);
  engine.IsamShutdown();
  // Leaves 19488 bytes, room for seven buffers by the same measure; the start fails instead of
  // running with seven.
  EXPECT_EQ(engine.IsamStartup(NetNone, int32_t(budget - 7 * 2784)), 0);
  EXPECT_EQ(Status(), kTooFewBuffers);
  EXPECT_FALSE(St().started);
}

TEST_F(EngineTest, BufferShortageFailsStartupWith10000) {
  host.FailAllocationAfter(5);  // the fifth buffer cannot be had
  EXPECT_EQ(engine.IsamStartup(NetNone, 0x40000000), 0);
  EXPECT_EQ(Status(), kTooFewBuffers);
  EXPECT_FALSE(St().started);
  // The four buffers obtained before the failure are not kept.
  EXPECT_EQ(engine.BufferCount(), 0);
  // After the shortage the engine starts normally.
  Start();
}

TEST_F(EngineTest, ShutdownClosesTablesAndStopsTheEngine) {
  Start();
  Create("A", 40, {});
  Create("B", 40, {5});
  IsamTable* a = nullptr;
  IsamTable* b = nullptr;
  // The two tables cover both ways of opening, plain and journaled, and one shutdown has to close
  // them both.
  Open("A", false, &a);
  Open("B", true, &b);
  EXPECT_EQ(Add('x', a), 1);
  engine.IsamShutdown();
  EXPECT_EQ(Status(), 0);
  EXPECT_FALSE(St().started);
  EXPECT_TRUE(St().openList.empty());
  EXPECT_EQ(PeekI32(Data("A"), 8), 1);      // the header went to disk at close
  EXPECT_EQ(FileBytes(Data("A"))[20], 0);  // UpdateOpen 0
  int32_t n = 0;
  // The variable still holds the old reference and the record is null; the stopped engine refuses
  // the call before either matters.
  engine.RecordAdd(a, n, nullptr);
  EXPECT_EQ(Status(), kNotStarted);
}

TEST_F(EngineTest, FailedShutdownKeepsTheEngineStartedWithTheTableOpen) {
  Start();
  Create("A", 40, {});
  Open("A", false);
  EXPECT_EQ(Add('x'), 1);
  host.FailWriteAfter(1, kDosWriteFault);  // the header write-back at close
  engine.IsamShutdown();
  EXPECT_EQ(Status(), kDosFailure);
  // The failed close keeps the table in the open list, so the shutdown can be tried again. The
  // injected fault strikes once, and the second attempt succeeds.
  EXPECT_TRUE(St().started);
  EXPECT_EQ(St().openList.size(), 1u);
  engine.IsamShutdown();
  EXPECT_EQ(Status(), 0);
  EXPECT_FALSE(St().started);
  // The shutdown closed the table without touching this variable, so the old reference is cleared
  // by hand.
  table = nullptr;
}

TEST_F(EngineTest, FrameChecksComeBeforeAnyFileAccess) {
  Start();
  Create("T", 40, {10, 10});
  Open("T", false);
  int32_t n = 0;
  std::string key;
  // Counted after the open, so that only writes made by the refused calls could change it.
  int writes = host.WriteCount();
  // The table has two keys, so 1 and 2 are valid; 0 and 3 lie just outside.
  for (int keyNumber : {0, 3, -1, 256}) {
    engine.KeyAdd(table, keyNumber, 1, "ABC");
    EXPECT_EQ(Status(), kBadKeyNumber) << keyNumber;
    engine.KeyFind(table, keyNumber, n, "ABC");
    EXPECT_EQ(Status(), kBadKeyNumber) << keyNumber;
  }
  EXPECT_EQ(host.WriteCount(), writes);

  // A reference that is no open table: never read through.
  IsamTable stranger;
  // With the right signature in place, only the engine's own record of open tables can tell this
  // object from a real one.
  stranger.signature = kSignature;
  engine.RecordRead(&stranger, 1, nullptr, false);
  EXPECT_EQ(Status(), kNotATable);
  engine.KeyNext(nullptr, 1, n, key);
  EXPECT_EQ(Status(), kNotATable);
}

TEST_F(EngineTest, ClosedReferenceIs10445) {
  Start();
  Create("T", 40, {});
  Open("T", false);
  // Closing sets the variable it is given to null, so a copy is needed to try the old address
  // afterwards.
  IsamTable* copy = table;
  engine.IsamTableClose(table);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(table, nullptr);
  engine.IsamTableClose(table);
  EXPECT_EQ(Status(), kNotATable);
  uint8_t record[40];
  engine.RecordRead(copy, 0, record, false);  // freed: refused without being read
  EXPECT_EQ(Status(), kNotATable);
  // Closing a stale reference has its own status, kCloseNotOpen, while closing a null one above
  // gives kNotATable.
  engine.IsamTableClose(copy);
  EXPECT_EQ(Status(), kCloseNotOpen);
}

TEST_F(EngineTest, ReadOnlyTableRefusesChangesAndMapsDosErrors) {
  Start();
  Create("T", 40, {});
  engine.IsamTableOpen(table, Name(), {.readOnly = true});
  ASSERT_EQ(Status(), 0);
  int32_t n = 0;
  uint8_t record[40] = {};
  engine.RecordAdd(table, n, record);
  EXPECT_EQ(Status(), kReadOnlyTable);
  // No record 1 exists, so the read-only refusal comes ahead of any complaint about the record
  // number.
  engine.RecordWrite(table, 1, record, false);
  EXPECT_EQ(Status(), kReadOnlyTable);
  engine.RecordDelete(table, 1);
  EXPECT_EQ(Status(), kReadOnlyTable);
  // A DOS failure on a read-only table is of the busy class (10397).
  host.FailReadAfter(1, kDosLockViolation);
  // Record 0 is read from the file even though no record was added, so the call meets the injected
  // failure.
  engine.RecordRead(table, 0, record, false);
  EXPECT_EQ(Status(), kNetDosError);
  // A drive that is not ready: 10110.
  host.FailReadAfter(1, kDosNotReady);
  engine.RecordRead(table, 0, record, false);
  EXPECT_EQ(Status(), kDriveNotReady);
}

TEST_F(EngineTest, RegionLocksUnderNetNoneSucceedAtOnce) {
  Start();
  EXPECT_TRUE(engine.RegionLock(0, 1, 0, 1000, 64));
  EXPECT_TRUE(engine.RegionUnlock(0, 1, 0));
  EXPECT_EQ(Status(), 0);
}

TEST_F(EngineTest, TwoEnginesInOneProcessAreIndependent) {
  Start();
  Engine other(host);
  EXPECT_EQ(other.IsamStartup(NetNone, 0x40000000), 8);
  Create("T", 40, {});
  Open("T", false);
  EXPECT_EQ(other.IsamStatus(), 0);
  int32_t n = 0;
  uint8_t record[40] = {};
  // The second engine is started, so the refusal comes from the table being absent from its own
  // open tables.
  other.RecordAdd(table, n, record);  // a table of the first engine is none of the second's
  EXPECT_EQ(other.IsamStatus(), kNotATable);
}

TEST_F(EngineTest, DestroyingTheEngineClosesOpenTables) {
  {
    // The inner block ends this engine's life before the final checks, while the fixture's host
    // and directory remain.
    Engine scoped(host);
    ASSERT_EQ(scoped.IsamStartup(NetNone, 0x40000000), 8);
    KeySpec specs[kMaxKeys] = {};
    scoped.IsamTableCreate(Name(), 40, 0, specs);
    IsamTable* t = nullptr;
    scoped.IsamTableOpen(t, Name(), {});
    std::vector<uint8_t> record(40, 'r');
    int32_t n = 0;
    scoped.RecordAdd(t, n, record.data());
    ASSERT_EQ(scoped.IsamStatus(), 0);
    EXPECT_EQ(FileBytes(Data())[20], 1);  // changed and not closed yet
  }
  // No close was called: the changed mark at byte 20 went from 1 to 0 through the destructor
  // alone.
  EXPECT_EQ(FileBytes(Data())[20], 0);
  EXPECT_EQ(PeekI32(Data(), 8), 1);
}

}  // namespace
}  // namespace bx::isam
