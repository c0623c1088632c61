// Table create, open and close: the bytes of fresh files, the refusals, and the clean-up of
// every half-done create or open.
#include "core_support.h"

namespace bx::isam {
namespace {

using namespace core_testing;

// Fixture for tests that create and open tables themselves: SetUp starts the engine and nothing
// more, so a test can arm a fault or damage a file before the create or open it checks.
class TableTest : public CoreTest {
 protected:
  void SetUp() override { Start(); }
  // Passes only when the data, index and dialog files are absent together, so one file left by a
  // half-done create is enough to fail the test.
  void ExpectNoFiles(const std::string& base = "T") {
    EXPECT_FALSE(Exists(Data(base)));
    EXPECT_FALSE(Exists(Index(base)));
    EXPECT_FALSE(Exists(Dialog(base)));
  }
};

// With no keys the data file is a single slot of the record length. The 21 header bytes fill its
// start and the other 79 stay zero, and neither an index nor a dialog file is made.
TEST_F(TableTest, NoKeyTableIsOneHeaderSlot) {
  Create("T", 100, {});
  std::vector<uint8_t> want(100, 0);
  ByteWriter header;
  header.I32(-1).I32(0).I32(0).I32(100).I32(0).U8(0);
  std::copy(header.bytes.begin(), header.bytes.end(), want.begin());
  EXPECT_EQ(FileBytes(Data()), want);
  EXPECT_FALSE(Exists(Index()));
  EXPECT_FALSE(Exists(Dialog()));
}

// A key's page length is 6 + 62 * (9 + key length): 35 gives 2734 and 25 gives 2114. Group 0 holds
// one such page per key, 4848 bytes in all, with each key's header at the start of its own page
// and zeros after it.
TEST_F(TableTest, TwoKeyIndexIsGroupZeroWithBothHeaders) {
  Create("T", 64, {35, 25}, {false, true});
  std::vector<uint8_t> index = FileBytes(Index());
  ASSERT_EQ(index.size(), 4848u);
  std::vector<uint8_t> want(4848, 0);
  // The fourth number is the page length; the first byte after the five numbers is the duplicates
  // flag, set here for key 2 only.
  ByteWriter k1, k2;
  k1.I32(-1).I32(0).I32(0).I32(2734).I32(0).U8(0).U8(0).I32(0);
  k2.I32(-1).I32(0).I32(0).I32(2114).I32(0).U8(1).U8(0).I32(0);
  std::copy(k1.bytes.begin(), k1.bytes.end(), want.begin());
  std::copy(k2.bytes.begin(), k2.bytes.end(), want.begin() + 2734);
  EXPECT_EQ(index, want);
  EXPECT_EQ(PeekI32(Data(), 16), 2);  // KeyCount
}

// Page n of a key lies n groups beyond that key's header. For key 2, page 1 is at 4848 + 2734 =
// 7582.
TEST_F(TableTest, PagesLieOnTheGroupGrid) {
  Create("T", 64, {35, 25});
  Open("T", false);
  EngineState& st = St();
  IsamTable& t = *table;
  EXPECT_EQ(t.groupLength, 4848);
  EXPECT_EQ(t.descriptors[2].headerPos, 2734);
  EXPECT_EQ(SlotPosition(t, 2, 1), 7582);
  // The first page of key 2 grows the file by one zeroed group before it is written.
  int32_t page = 0;
  // Page numbers count per key from 1, because group 0 is taken by the headers. Growing by a whole
  // group makes room for page 1 of both keys at once.
  Buffer* b = PoolNewPage(st, t, 2, &page);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(FileBytes(Index()).size(), 2u * 4848);
  EXPECT_EQ(t.groupsAllocated, 1);
  b->page.itemCount = 1;
  b->page.leftChild = 0;
  b->page.items[1] = Item{};
  b->page.items[1].recordRef = 9;
  b->page.items[1].SetKey("KEY");
  PoolMarkDirty(b);
  // Key 1's first page shares group 1 and needs no new group.
  Buffer* c = PoolNewPage(st, t, 1, &page);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(page, 1);
  c->page.itemCount = 3;
  c->page.leftChild = 0;
  for (int i = 1; i <= 3; ++i) {
    c->page.items[i] = Item{};
    c->page.items[i].recordRef = i;
    c->page.items[i].SetKey(std::string(12, char('A' + i)));  // 12 characters of 35
  }
  PoolMarkDirty(c);
  // The pages filled above exist only in buffers until this write, so the byte checks on the index
  // file must come after it.
  ASSERT_TRUE(PoolWriteTable(st, t, false));
  std::vector<uint8_t> index = FileBytes(Index());
  ASSERT_EQ(index.size(), 2u * 4848);
  // A stored page starts with a 2-byte item count and a 4-byte left child, so items begin at
  // offset 6. Within an item the record reference is at 0, the key's length byte at 8 and its
  // characters from 9.
  EXPECT_EQ(GetU16(&index[7582]), 1);
  EXPECT_EQ(GetI32(&index[7582 + 6]), 9);
  EXPECT_EQ(index[7582 + 6 + 8], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&index[7582 + 6 + 9]), 3), "KEY");
  // Key 1's page: 6 + 3 * 44 = 138 stored bytes, each key as length 12 and 35 characters.
  const size_t p1 = 4848;
  EXPECT_EQ(GetU16(&index[p1]), 3);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* item = &index[p1 + 6 + size_t(i) * 44];
    EXPECT_EQ(item[8], 12);
    EXPECT_EQ(item[9], 'B' + i);
    EXPECT_EQ(item[9 + 11], 'B' + i);
    EXPECT_EQ(item[9 + 12], 0);
  }
  EXPECT_EQ(GetI32(&index[p1 + 138]), 0);  // nothing written beyond the stored part
  // Both headers count their page.
  engine.IsamTableClose(table);
  EXPECT_EQ(PeekI32(Index(), 8), 1);
  EXPECT_EQ(PeekI32(Index(), 2734 + 8), 1);
}

// One create call with the status it must end in; the key specs are shared by the cases and are
// valid, so only these two numbers can be at fault.
struct CreateRefusal {
  int32_t recordLength;
  int16_t keyCount;
  int want;
};

// Pins the order of the checks. A record length of 20 is one byte short of the 21-byte header, yet
// together with 11 keys the key count's status is the one reported.
TEST_F(TableTest, CreateRefusalsTheLastFailingCheckDecides) {
  const CreateRefusal cases[] = {
      {20, 0, kRecordTooShort},
      {20, 11, kTooManyKeys},
      {21, 11, kTooManyKeys},
      {100, -1, kTooManyKeys},  // the count is taken as unsigned
  };
  KeySpec specs[kMaxKeys] = {};
  for (KeySpec& s : specs) s.keyLength = 10;
  for (const CreateRefusal& c : cases) {
    engine.IsamTableCreate(Name(), c.recordLength, c.keyCount, specs);
    EXPECT_EQ(Status(), c.want) << c.recordLength << "/" << c.keyCount;
    ExpectNoFiles();
  }
  // A failed first allocation outranks both of the other refusals, even though this call breaks
  // both rules as well.
  host.FailAllocationAfter(1);
  engine.IsamTableCreate(Name(), 20, 11, specs);
  EXPECT_EQ(Status(), kCreateNoMemory);
  ExpectNoFiles();
}

// The second and third allocations of a one-key create share one status, unlike the first, which
// gives kCreateNoMemory.
TEST_F(TableTest, CreateMemoryShortageForDescriptorsIs10030) {
  KeySpec specs[kMaxKeys] = {{10, false}};
  for (int n : {2, 3}) {
    host.FailAllocationAfter(n);
    engine.IsamTableCreate(Name(), 40, 1, specs);
    EXPECT_EQ(Status(), kNoDescriptorMemory) << n;
    ExpectNoFiles();
  }
}

// Key lengths run from 1 to 35, so 36 and 0 are the nearest values outside. The bad key comes
// second, which shows that a valid first key does not let any file remain.
TEST_F(TableTest, BadKeyLengthLeavesNoFiles) {
  for (uint8_t bad : {uint8_t(36), uint8_t(0)}) {
    KeySpec specs[kMaxKeys] = {{10, false}, {bad, false}};
    engine.IsamTableCreate(Name(), 40, 2, specs);
    EXPECT_EQ(Status(), kBadKeyLength);
    ExpectNoFiles();
  }
}

// Creating over an existing name discards the old table, including index and dialog files the new
// one does not need. A create that fails later does not bring the old table back: the 50-byte data
// file is gone after the refused index create.
TEST_F(TableTest, CreateReplacesAnOldTableAndCleansUpAfterFailures) {
  Create("T", 40, {10});
  WriteBytes(Dialog(), {0, 1, 2, 3});
  Create("T", 50, {});
  EXPECT_EQ(FileBytes(Data()).size(), 50u);
  EXPECT_FALSE(Exists(Index()));
  EXPECT_FALSE(Exists(Dialog()));

  KeySpec specs[kMaxKeys] = {{10, false}};
  host.FailCreate(".IX", kDosAccessDenied, 1);
  engine.IsamTableCreate(Name(), 40, 1, specs);
  EXPECT_EQ(Status(), kDosFailure);
  ExpectNoFiles();

  // One 10-byte key needs a group of 6 + 62 * 19 = 1184 bytes, so the limit of 200 is reached
  // partway through the index file.
  host.DiskFullAfterBytes(200, ".IX");  // the index file's zero fill does not fit
  engine.IsamTableCreate(Name(), 40, 1, specs);
  EXPECT_EQ(Status(), kDiskFull);
  ExpectNoFiles();
}

// A dialog file of one byte is an empty journal. It outlives the close of a journaled table,
// whereas a plain writable open deletes it.
TEST_F(TableTest, JournaledOpenCreatesTheDialogFileAndCloseKeepsIt) {
  Create("T", 40, {8});
  Open("T", true);
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
  EXPECT_TRUE(table->journaled);
  EXPECT_EQ(table->signature, kSignature);
  engine.IsamTableClose(table);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
}

// Three keys of different lengths make each header position depend on the page lengths before it.
// Key 3 starts at 2734 + 2114 = 4848, and its page length of 626 gives back key length (626 - 6) /
// 62 - 9 = 1.
TEST_F(TableTest, OpenReadsEveryHeader) {
  Create("T", 64, {35, 25, 1}, {false, true, false});
  Open("T", false);
  IsamTable& t = *table;
  EXPECT_EQ(t.keyCount, 3);
  EXPECT_EQ(engine.RecordLength(table), 64);
  EXPECT_EQ(engine.KeyCount(table), 3);
  EXPECT_EQ(t.groupLength, 2734 + 2114 + 626);
  EXPECT_EQ(t.descriptors[3].headerPos, 2734 + 2114);
  EXPECT_EQ(t.descriptors[3].keyLength, 1);
  EXPECT_TRUE(t.descriptors[2].allowDuplicates);
  EXPECT_EQ(t.descriptors[1].firstFree, -1);
  EXPECT_FALSE(t.modified);
  EXPECT_EQ(St().openList.size(), 1u);
}

TEST_F(TableTest, OpenRefusesTablesItCannotUse) {
  // One patch to an otherwise good table. Offset 12 in the index file is key 1's page length,
  // stored low byte first.
  struct Damage {
    const char* what;
    int64_t offset;  // in the data file unless index
    bool index;
    std::vector<uint8_t> bytes;
    int want;
  };
  // The key length is worked out from the page length. 0x0300 is 768, and 762 is not a multiple of
  // 62, so it fits no key; 2796 and 564 do divide evenly, but give lengths 36 and 0, outside the
  // range.
  const Damage cases[] = {
      {"UpdateOpen 1", 20, false, {1}, kTableUnusable},
      {"eleven keys", 16, false, {11}, kHeaderTooManyKeys},
      {"page length off the formula", 12, true, {0x00, 0x03, 0, 0}, kBadPageLength},
      {"key length 36", 12, true, {0xEC, 0x0A, 0, 0}, kBadStoredKeyLength},  // 2796
      {"key length 0", 12, true, {0x34, 0x02, 0, 0}, kBadStoredKeyLength},   // 564
  };
  for (const Damage& c : cases) {
    // Creating anew replaces the files damaged by the previous case, so each case carries just its
    // own damage.
    Create("T", 40, {10});
    Poke(c.index ? Index() : Data(), c.offset, c.bytes);
    engine.IsamTableOpen(table, Name(), {});
    EXPECT_EQ(Status(), c.want) << c.what;
    EXPECT_EQ(table, nullptr) << c.what;
    EXPECT_TRUE(St().openList.empty()) << c.what;
  }
  Create("T", 40, {10});
  // A missing index makes the table unusable, while a missing data file is reported as not found.
  // The second open runs with both files gone, so the data file's absence decides.
  std::remove(Index().c_str());
  engine.IsamTableOpen(table, Name(), {});
  EXPECT_EQ(Status(), kTableUnusable);
  std::remove(Data().c_str());
  engine.IsamTableOpen(table, Name(), {.journaled = true});
  EXPECT_EQ(Status(), kFileNotFound);
  EXPECT_FALSE(Exists(Dialog()));  // the dialog file this open created is gone again
}

// Key count and record length are fixed while a table is open, since page positions and caller
// buffers depend on them. A header on disk that disagrees is refused and the values in memory
// stay; only the counters may be taken over.
TEST_F(TableTest, RereadHeaderMayNotChangeTheShapeOfAnOpenTable) {
  Create("T", 40, {10});
  Open("T", false);
  Poke(Data(), 16, {2});
  EXPECT_FALSE(ReadHeader(St(), *table, 0, nullptr));
  EXPECT_EQ(Status(), kTableUnusable);
  EXPECT_EQ(table->keyCount, 1);
  // Clears the status left by the refused read before the next one is tried.
  St().Clear();
  Poke(Data(), 16, {1});
  PokeI32(Data(), 12, 44);
  EXPECT_FALSE(ReadHeader(St(), *table, 0, nullptr));
  EXPECT_EQ(engine.RecordLength(table), 40);
  St().Clear();
  PokeI32(Data(), 12, 40);
  PokeI32(Data(), 8, 5);  // counters may change: another station added records
  EXPECT_TRUE(ReadHeader(St(), *table, 0, nullptr));
  EXPECT_EQ(table->descriptors[0].allocatedCount, 5);
  // Puts the count back on disk and in memory, because the data file holds no record slots to
  // match a count of 5.
  PokeI32(Data(), 8, 0);
  table->descriptors[0].allocatedCount = 0;
}

// Read-only opens may neither undo a journal nor create or delete a dialog file, so anything that
// would need one of these is refused and the files are left as found.
TEST_F(TableTest, ReadOnlyOpenCannotRepairTheDialogFile) {
  Create("T", 40, {10});
  WriteBytes(Dialog(), {0, 0xE8, 0x03, 0, 0});  // a journal left behind
  engine.IsamTableOpen(table, Name(), {.readOnly = true, .journaled = true});
  EXPECT_EQ(Status(), kDialogInconsistent);
  EXPECT_EQ(FileBytes(Dialog()).size(), 5u);
  // A read-only open that needs the dialog file (networked) and finds none.
  std::remove(Dialog().c_str());
  engine.IsamTableOpen(table, Name(), {.readOnly = true, .networked = true});
  EXPECT_EQ(Status(), kDialogInconsistent);
  EXPECT_FALSE(Exists(Dialog()));
  // One byte is an empty journal: a plain read-only open may go ahead and leaves it.
  WriteBytes(Dialog(), {0});
  engine.IsamTableOpen(table, Name(), {.readOnly = true});
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(table->readOnly);
  EXPECT_FALSE(table->journaled);
  engine.IsamTableClose(table);
  EXPECT_TRUE(Exists(Dialog()));
}

// Without journaling a writable open has no use for an empty journal, so the file is removed and
// no handle to it is kept.
TEST_F(TableTest, PlainOpenRemovesALeftoverDialogFile) {
  Create("T", 40, {10});
  WriteBytes(Dialog(), {0});
  Open("T", false);
  EXPECT_FALSE(Exists(Dialog()));
  EXPECT_FALSE(table->dialogFile.IsOpen());
}

// Fails the open one allocation further along each time. Whatever was built before that point must
// be taken down: no table pointer, no entry in the open list and no dialog file.
TEST_F(TableTest, EveryOpenMemoryShortageReportsItsStatus) {
  Create("T", 40, {10});
  struct Shortage {
    int n;
    bool networked;
    int want;
  };
  const Shortage cases[] = {
      {1, false, kOpenNoMemory},        // the table record
      {2, false, kNoDescriptorMemory},  // the descriptors
      {3, false, kOpenNoMemory},        // the place in the open list
      {4, true, kNoNetStateMemory},     // the network state
  };
  for (const Shortage& c : cases) {
    host.FailAllocationAfter(c.n);
    // The journaled option matters here, because it makes the open create a dialog file that the
    // failure then has to remove.
    engine.IsamTableOpen(table, Name(), {.journaled = true, .networked = c.networked});
    EXPECT_EQ(Status(), c.want) << c.n;
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(St().openList.empty());
    EXPECT_FALSE(Exists(Dialog())) << c.n;
  }
  host.ClearFaults();
  // The same table opens normally afterwards, so the failed attempts left nothing behind that
  // blocks it.
  Open("T", true);
}

// Follows a plain table's changes from memory to disk, with a close that fails once in between. A
// failed write-back must keep the table open with its changes, or the record count and the new
// page would be lost.
TEST_F(TableTest, CloseWritesBackPagesAndHeadersOfAPlainTable) {
  Create("T", 40, {10});
  Open("T", false);
  EXPECT_EQ(Add('a'), 1);
  EXPECT_EQ(FileBytes(Data())[20], 1);       // UpdateOpen at the first change
  EXPECT_EQ(PeekI32(Data(), 8), 0);          // the header itself stays in memory
  int32_t page = 0;
  Buffer* b = PoolNewPage(St(), *table, 1, &page);
  ASSERT_NE(b, nullptr);
  b->page.itemCount = 1;
  b->page.items[1] = Item{};
  b->page.items[1].SetKey("A");
  PoolMarkDirty(b);
  // Taken while the table is open, as the pointer is null after a successful close. A 10-byte key
  // gives groups of 1184 bytes, so page 1 is at 1184.
  const size_t pagePosition = size_t(SlotPosition(*table, 1, 1));
  host.FailWriteAfter(1, kDosWriteFault);  // the dirty page
  IsamTable* kept = table;
  engine.IsamTableClose(table);
  EXPECT_EQ(Status(), kDosFailure);
  EXPECT_EQ(table, kept);                  // still open
  host.FailCommit(kDosWriteFault);         // the close writes back; it forces nothing to disk
  // The page is still dirty from the failed attempt, so this second close writes it, then the
  // headers, and sets the UpdateOpen byte back to 0.
  engine.IsamTableClose(table);
  host.ClearFaults();
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(table, nullptr);
  std::vector<uint8_t> data = FileBytes(Data());
  EXPECT_EQ(data[20], 0);
  EXPECT_EQ(GetI32(&data[8]), 1);
  EXPECT_EQ(PeekI32(Index(), 8), 1);
  EXPECT_EQ(GetU16(&FileBytes(Index())[pagePosition]), 1);
}

// Unlike a failed write-back, a failure to close a file handle does not keep the table: the status
// reports it, but the pointer is cleared and the list entry is gone, so the close cannot be
// retried.
TEST_F(TableTest, FailedCloseOfFilesStillReleasesTheTable) {
  Create("T", 40, {});
  Open("T", true);
  host.FailClose(kDosInvalidHandle, 1);
  engine.IsamTableClose(table);
  EXPECT_EQ(Status(), kCloseFailed);
  EXPECT_EQ(table, nullptr);
  EXPECT_TRUE(St().openList.empty());
}

// Tables are listed in the order they were opened and number their records separately. The counts
// on disk at the end, 1 and 2, show that closing them together writes back each header.
TEST_F(TableTest, TwoTablesAtOnceAndCloseAllInOrder) {
  Create("A", 40, {5});
  Create("B", 60, {7});
  IsamTable* a = nullptr;
  IsamTable* b = nullptr;
  Open("A", false, &a);
  Open("B", false, &b);
  EXPECT_EQ(FindOpenTable(St(), a), a);
  EXPECT_EQ(St().openList.front().get(), a);
  EXPECT_EQ(Add('1', a), 1);
  EXPECT_EQ(Add('2', b), 1);
  EXPECT_EQ(Add('3', b), 2);
  // This call gets only the engine state, not a or b, so those pointers must not be used after it.
  CloseAllTables(St());
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(St().openList.empty());
  EXPECT_EQ(PeekI32(Data("A"), 8), 1);
  EXPECT_EQ(PeekI32(Data("B"), 8), 2);
}

// A table reads its records from a view of the data file (and only that file), and every
// record reads as last written: rewritten in place under the view, or added past its end. A
// table opened for network use has a view too where the host keeps it current (the test's
// local file system), and reads what another station rewrote after the view was made.
TEST_F(TableTest, ATableViewsItsDataFileAndReadsRightUnderIt) {
  // Slots of 733 bytes do not line up with 4096-byte pages: record 5 covers bytes 3665 to 4397 and
  // so crosses such a boundary.
  constexpr int32_t kLength = 733;
  Create("T", kLength, {8});
  Open("T", false);
  EXPECT_EQ(host.MappedPaths(), std::vector<std::string>{Data()});
  // The empty entry at index 0 stands for the header slot, so that records[n] is what record n
  // should hold and the size is the next number to expect.
  std::vector<std::vector<uint8_t>> records(1);
  auto add = [&](char fill) {
    std::vector<uint8_t> r(kLength, uint8_t(fill));
    int32_t n = 0;
    engine.RecordAdd(table, n, r.data());
    ASSERT_EQ(Status(), 0);
    ASSERT_EQ(n, int32_t(records.size()));
    records.push_back(r);
  };
  // The view was made when the file held only its header slot, so these 26 records lie past its
  // end.
  for (char c = 'a'; c <= 'z'; ++c) add(c);
  engine.IsamTableClose(table);
  ASSERT_EQ(Status(), 0);
  Open("T", true);  // journaled: still no network use; the view now holds every record
  EXPECT_EQ(host.MappedPaths(), (std::vector<std::string>{Data(), Data()}));

  // Rewrites records 1, 4, 7 and so on up to 25, leaving their neighbours alone. Record 4 becomes
  // the number 4000 followed by 28 bytes and more of the character 4, so a read from the wrong
  // slot shows up.
  for (int32_t n = 1; n < int32_t(records.size()); n += 3) {
    std::fill(records[size_t(n)].begin() + 4, records[size_t(n)].end(), uint8_t('0' + n % 10));
    PutI32(records[size_t(n)].data(), n * 1000);
    engine.RecordWrite(table, n, records[size_t(n)].data(), false);
    ASSERT_EQ(Status(), 0) << n;
  }
  // These become records 27 to 31, beyond the view made at the reopen, so the loop below reads
  // from both sides of its end.
  for (char c = 'A'; c <= 'E'; ++c) add(c);
  for (int32_t n = 1; n < int32_t(records.size()); ++n) {
    // 0xEE is not a fill used by the records, so a read that delivers nothing cannot pass as a
    // match.
    std::vector<uint8_t> got(kLength, 0xEE);
    engine.RecordRead(table, n, got.data(), false);
    ASSERT_EQ(Status(), 0) << n;
    EXPECT_EQ(got, records[size_t(n)]) << "record " << n;
  }
  engine.IsamTableClose(table);
  ASSERT_EQ(Status(), 0);

  // Two engines on one host act as two stations, each with its own open table and its own view of
  // the same data file.
  Engine reader(host), writer(host);
  for (Engine* e : {&reader, &writer}) ASSERT_EQ(e->IsamStartup(NetDosShare, 0x40000000), 8);
  IsamTable* read = nullptr;
  IsamTable* written = nullptr;
  reader.IsamTableOpen(read, Name(), {.networked = true});
  writer.IsamTableOpen(written, Name(), {.networked = true});
  ASSERT_EQ(reader.IsamStatus(), 0);
  ASSERT_EQ(writer.IsamStatus(), 0);
  std::vector<uint8_t> got(kLength);
  // Reading before the rewrite proves that the reader already had the old contents, so the later
  // read cannot pass merely because it was the first.
  reader.RecordRead(read, 2, got.data(), false);
  EXPECT_EQ(got, records[2]);
  // Record 2 was skipped by the rewriting loop, so its first 4 bytes are still the letter b and
  // only the rest changes.
  std::fill(records[2].begin() + 4, records[2].end(), uint8_t('w'));
  writer.IsamTableLock(written);
  writer.RecordWrite(written, 2, records[2].data(), false);
  writer.IsamTableUnlock(written);
  ASSERT_EQ(writer.IsamStatus(), 0);
  reader.RecordRead(read, 2, got.data(), false);
  EXPECT_EQ(got, records[2]) << "the other station's rewrite";
  reader.IsamTableClose(read);
  writer.IsamTableClose(written);
  // The list keeps one entry per open, even after a close, and names only the data file, so two
  // more opens bring it to four.
  EXPECT_EQ(host.MappedPaths(), (std::vector<std::string>{Data(), Data(), Data(), Data()}));
}

}  // namespace
}  // namespace bx::isam
