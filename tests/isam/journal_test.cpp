// The undo journal: entry layout, one write per entry, replay of hand-made journals at open,
// unreadable journals, and the commit.
#include "core_support.h"

namespace bx::isam {
namespace {

using namespace core_testing;

constexpr int32_t kLength = 32;
constexpr int kKeyLength = 10;
constexpr int32_t kItem = kKeyLength + 9;

class JournalTest : public CoreTest {
 protected:
  void SetUp() override {
    Start();
    Create("T", kLength, {kKeyLength});
  }

  // A table with records 1 and 3 live, 2 deleted, and key 1's page 1 holding two items
  // (page 2 taken too, then given back: the key's chain is 2). Closed afterwards.
  void BuildBefore() {
    Open("T", false);
    EXPECT_EQ(Add('a'), 1);
    EXPECT_EQ(Add('b'), 2);
    EXPECT_EQ(Add('c'), 3);
    engine.RecordDelete(table, 2);
    int32_t page = 0;
    Buffer* b = PoolNewPage(St(), *table, 1, &page);
    ASSERT_EQ(page, 1);
    b->page.itemCount = 2;
    b->page.leftChild = 0;
    for (int i = 1; i <= 2; ++i) {
      b->page.items[i] = Item{};
      b->page.items[i].recordRef = i == 1 ? 1 : 3;
      b->page.items[i].SetKey(i == 1 ? "ALPHA" : "GAMMA");
    }
    PoolMarkDirty(b);
    Buffer* spare = PoolNewPage(St(), *table, 1, &page);
    ASSERT_EQ(page, 2);
    ASSERT_TRUE(PoolFreePage(St(), *table, spare));
    table->descriptors[1].rootPage = 1;
    table->descriptors[1].entryCount = 2;
    table->descriptors[1].headerDirty = true;
    engine.IsamTableClose(table);
    ASSERT_EQ(Status(), 0);
  }
  int64_t PagePosition(int32_t page) { return int64_t(page) * PageLengthFor(kKeyLength); }
  std::vector<uint8_t> StoredPage(int32_t page, int items) {
    std::vector<uint8_t> all = FileBytes(Index());
    auto at = all.begin() + PagePosition(page);
    return {at, at + 6 + items * kItem};
  }
  std::vector<uint8_t> Slice(const std::string& path, int64_t offset, size_t n) {
    std::vector<uint8_t> all = FileBytes(path);
    return {all.begin() + offset, all.begin() + offset + int64_t(n)};
  }
};

TEST_F(JournalTest, EntriesAreLaidOutAsStoredAndWrittenOncePerOperation) {
  BuildBefore();
  Open("T", true);
  EngineState& st = St();
  JournalBegin(st);
  Buffer* b = PoolGetPage(st, *table, 1, 1);
  ASSERT_NE(b, nullptr);
  b->page.leftChild = 0x01020304;  // so that the high half shows
  int writes = host.WriteCount();
  ASSERT_TRUE(JournalPage(st, *table, b));
  ASSERT_TRUE(JournalPage(st, *table, b));  // already journaled in this operation
  EXPECT_EQ(host.WriteCount(), writes + 1);
  EXPECT_TRUE(b->journaled);
  std::vector<uint8_t> dialog = FileBytes(Dialog());
  ASSERT_EQ(dialog.size(), 1u + 6 + 2 * kItem + 8);
  EXPECT_EQ(GetU16(&dialog[1]), 2);            // type = ItemCount
  EXPECT_EQ(GetU16(&dialog[3]), 1);            // key
  EXPECT_EQ(GetU16(&dialog[5]), 0x0102);       // high half of LeftChild
  EXPECT_EQ(GetI32(&dialog[7]), 1);            // item 1's RecordRef
  EXPECT_EQ(dialog[7 + 8], 5);                 // "ALPHA"
  EXPECT_EQ(GetI32(&dialog[7 + 2 * kItem]), 1);               // page number
  EXPECT_EQ(GetI32(&dialog[7 + 2 * kItem + 4]), 0x01020304);  // LeftChild
  // The pair of header images goes out in one write.
  HeaderImage a = CaptureHeader(*table, 1);
  HeaderImage c = CaptureHeader(*table, 0);
  writes = host.WriteCount();
  ASSERT_TRUE(JournalHeaderPair(st, *table, 1, a, 7, a, -2));
  EXPECT_EQ(host.WriteCount(), writes + 1);
  ASSERT_TRUE(JournalHeader(st, *table, 0, c, -2));
  dialog = FileBytes(Dialog());
  size_t at = 1 + 6 + 2 * kItem + 8;
  ASSERT_EQ(dialog.size(), at + 3 * 34);
  EXPECT_EQ(GetU16(&dialog[at]), 1000);
  EXPECT_EQ(GetU16(&dialog[at + 2]), 1);
  EXPECT_EQ(GetI32(&dialog[at + 4 + 12]), PageLengthFor(kKeyLength));
  EXPECT_EQ(GetI32(&dialog[at + 30]), 7);
  EXPECT_EQ(GetI32(&dialog[at + 34 + 30]), -2);
  EXPECT_EQ(GetU16(&dialog[at + 68 + 2]), 0);                  // the data file
  EXPECT_EQ(GetI32(&dialog[at + 68 + 4 + 12]), kLength);
  EXPECT_EQ(GetI32(&dialog[at + 68 + 4 + 16]), 1);             // KeyCount
  EXPECT_EQ(dialog[at + 68 + 4 + 20], 0);                      // UpdateOpen 0
  // A new operation journals the page again; commit cuts the file to its filler byte.
  ASSERT_TRUE(JournalCommit(st, *table));
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
  JournalBegin(st);
  ASSERT_TRUE(JournalPage(st, *table, b));
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u + 6 + 2 * kItem + 8);
  ASSERT_TRUE(JournalCommit(st, *table));
}

TEST_F(JournalTest, OpenReplaysAHandMadeJournal) {
  BuildBefore();
  std::vector<uint8_t> dataBefore = FileBytes(Data());
  std::vector<uint8_t> keyHeaderBefore = Slice(Index(), 0, 26);
  std::vector<uint8_t> pageBefore = StoredPage(1, 2);
  ASSERT_EQ(PeekI32(Data(), 0), 2);
  ASSERT_EQ(PeekI32(Index(), 0), 2);
  ASSERT_EQ(PeekI32(Index(), PagePosition(2)), -1);

  // An operation that stopped half way: it took data slot 2 and key page 2 off their
  // chains (overwriting their links), rewrote page 1 and both headers.
  ByteWriter journal;
  journal.U8(0);
  journal.U16(2).U16(1).U16(0);  // page image of page 1: 2 items, LeftChild 0
  journal.Raw(std::vector<uint8_t>(pageBefore.begin() + 6, pageBefore.end()));
  journal.I32(1).I32(0);
  journal.U16(1000).U16(1).Raw(keyHeaderBefore).I32(-1);  // key 1 took page 2 (link -1)
  std::vector<uint8_t> dataHeader(dataBefore.begin(), dataBefore.begin() + 21);
  dataHeader.resize(26, 0);
  journal.U16(1000).U16(0).Raw(dataHeader).I32(-1);  // the data file took slot 2 (link -1)
  WriteBytes(Dialog(), journal.bytes);
  PokeI32(Data(), 0, -1);                      // data header after the take
  PokeI32(Data(), 4, 0);
  PokeI32(Data(), 2 * kLength, 0x58585858);    // slot 2 overwritten
  PokeI32(Index(), 0, -1);                     // key header after the take
  PokeI32(Index(), 4, 0);
  PokeI32(Index(), 22, 3);
  Poke(Index(), PagePosition(1), std::vector<uint8_t>(6 + 3 * kItem, 0x5A));
  PokeI32(Index(), PagePosition(2), 0x12345678);

  Open("T", true);
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
  std::vector<uint8_t> dataAfter = FileBytes(Data());
  EXPECT_EQ(std::vector<uint8_t>(dataAfter.begin(), dataAfter.begin() + 21),
            std::vector<uint8_t>(dataBefore.begin(), dataBefore.begin() + 21));
  EXPECT_EQ(PeekI32(Data(), 2 * kLength), -1);  // the chain link is back
  EXPECT_EQ(Slice(Index(), 0, 26), keyHeaderBefore);
  EXPECT_EQ(StoredPage(1, 2), pageBefore);
  EXPECT_EQ(PeekI32(Index(), PagePosition(2)), -1);
  EXPECT_EQ(table->descriptors[0].firstFree, 2);
  EXPECT_EQ(table->descriptors[1].firstFree, 2);
  EXPECT_EQ(table->descriptors[1].entryCount, 2);
  EXPECT_EQ(Add('d'), 2);  // the allocator works from the restored chain
}

TEST_F(JournalTest, AnEntryCutShortEndsTheJournal) {
  BuildBefore();
  std::vector<uint8_t> dataBefore = FileBytes(Data());
  ByteWriter journal;
  std::vector<uint8_t> dataHeader(dataBefore.begin(), dataBefore.begin() + 21);
  dataHeader.resize(26, 0);
  journal.U8(0).U16(1000).U16(0).Raw(dataHeader).I32(-2);
  journal.U16(1000).U16(1).I32(77);  // the next entry was being written when it stopped
  WriteBytes(Dialog(), journal.bytes);
  PokeI32(Data(), 8, 9);  // AllocatedSlots after an append
  Open("T", true);
  EXPECT_EQ(PeekI32(Data(), 8), 3);
  EXPECT_EQ(PeekI32(Index(), 0), 2);  // key 1's header untouched
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
}

TEST_F(JournalTest, RestoredFilesAreFlushedBeforeTheJournalIsCut) {
  BuildBefore();
  std::vector<uint8_t> dataBefore = FileBytes(Data());
  std::vector<uint8_t> dataHeader(dataBefore.begin(), dataBefore.begin() + 21);
  dataHeader.resize(26, 0);
  ByteWriter journal;
  journal.U8(0).U16(1000).U16(0).Raw(dataHeader).I32(-2);  // ends at the end of the file
  WriteBytes(Dialog(), journal.bytes);
  host.FailCommit(kDosWriteFault, 1);  // the data file's flush after the replay
  engine.IsamTableOpen(table, Name(), {.journaled = true});
  EXPECT_EQ(Status(), kJournalUnreadable);
  EXPECT_EQ(FileBytes(Dialog()).size(), journal.bytes.size());  // kept for the next open
  Open("T", true);
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
}

TEST_F(JournalTest, EndMarkerRightAfterTheFillerIsAnEmptyJournal) {
  BuildBefore();
  std::vector<uint8_t> data = FileBytes(Data());
  std::vector<uint8_t> index = FileBytes(Index());
  ByteWriter journal;
  journal.U8(0).U16(2000).U16(1000).U16(0);  // nothing after the marker counts
  WriteBytes(Dialog(), journal.bytes);
  Open("T", true);
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
  EXPECT_EQ(FileBytes(Data()), data);
  EXPECT_EQ(FileBytes(Index()), index);
}

TEST_F(JournalTest, UnknownEntryTypeMakesTheJournalUnreadable) {
  BuildBefore();
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0, 0xD2, 0x04},      // type 1234
                                   std::vector<uint8_t>{0, 0, 0},            // type 0
                                   std::vector<uint8_t>{0, 63, 0, 1, 0}}) {  // 63 items
    WriteBytes(Dialog(), bad);
    engine.IsamTableOpen(table, Name(), {.journaled = true});
    EXPECT_EQ(Status(), kJournalUnreadable);
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(St().openList.empty());
  }
  // Entries that name keys or pages the table does not have are unreadable too.
  ByteWriter wrongKey;
  wrongKey.U8(0).U16(1).U16(2).U16(0).Raw(std::vector<uint8_t>(kItem, 0)).I32(1).I32(0);
  ByteWriter wrongPage;
  wrongPage.U8(0).U16(1).U16(1).U16(0).Raw(std::vector<uint8_t>(kItem, 0)).I32(99).I32(0);
  for (auto* j : {&wrongKey, &wrongPage}) {
    WriteBytes(Dialog(), j->bytes);
    engine.IsamTableOpen(table, Name(), {.journaled = true});
    EXPECT_EQ(Status(), kJournalUnreadable);
  }
}

TEST_F(JournalTest, PlainOpenUndoesALeftoverJournalThenRemovesIt) {
  BuildBefore();
  std::vector<uint8_t> dataBefore = FileBytes(Data());
  std::vector<uint8_t> dataHeader(dataBefore.begin(), dataBefore.begin() + 21);
  dataHeader.resize(26, 0);
  ByteWriter journal;
  journal.U8(0).U16(1000).U16(0).Raw(dataHeader).I32(-2);
  WriteBytes(Dialog(), journal.bytes);
  PokeI32(Data(), 8, 4);
  Open("T", false);
  EXPECT_FALSE(Exists(Dialog()));
  EXPECT_EQ(PeekI32(Data(), 8), 3);
}

TEST_F(JournalTest, UndoOnAReadOnlyTableIs10430) {
  engine.IsamTableOpen(table, Name(), {.readOnly = true});
  ASSERT_EQ(Status(), 0);
  EXPECT_FALSE(JournalUndo(St(), *table));
  EXPECT_EQ(Status(), kUndoOnReadOnly);
}

TEST_F(JournalTest, FailedJournalWriteIsUndone) {
  Open("T", true);
  EXPECT_EQ(Add('a'), 1);
  host.FailWriteAfter(1, kDosWriteFault, ".DIA");  // the journal entry of the next add
  int32_t n = 0;
  std::vector<uint8_t> r(kLength, 'b');
  engine.RecordAdd(table, n, r.data());
  EXPECT_EQ(Status(), kRecordAddUndone);
  EXPECT_EQ(table->descriptors[0].allocatedCount, 1);
  EXPECT_EQ(Add('c'), 2);
}

TEST_F(JournalTest, FailedCommitLeavesTheJournalForTheNextOpen) {
  Open("T", true);
  EXPECT_EQ(Add('a'), 1);
  host.FailWriteAfter(2, kDosWriteFault, ".DIA");  // entry, then the cut of the commit
  int32_t n = 0;
  std::vector<uint8_t> r(kLength, 'b');
  engine.RecordAdd(table, n, r.data());
  EXPECT_EQ(Status(), kDosFailure);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(PeekI32(Data(), 8), 2);
  EXPECT_GT(FileBytes(Dialog()).size(), 1u);
  engine.IsamTableClose(table);
  // The next open undoes the completed operation's structure change.
  Open("T", true);
  EXPECT_EQ(PeekI32(Data(), 8), 1);
  EXPECT_EQ(FileBytes(Dialog()).size(), 1u);
  EXPECT_EQ(Add('c'), 2);
}

}  // namespace
}  // namespace bx::isam
