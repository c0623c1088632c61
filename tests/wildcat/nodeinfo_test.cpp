// The node totals: raised once, when the base closes, by the messages added.
#include <gtest/gtest.h>

#include "board_fixture.h"

namespace bx::wildcat::testing {
namespace {

// Reads the file back from disk, so the tests judge what was stored and not what the program holds
// in memory. A wrong size is reported but does not stop the test, so the copy takes the smaller of
// the two sizes to stay inside both buffers.
NodeInfoRecord Totals(Board& b) {
  NodeInfoRecord r;
  std::string bytes = ReadFile(b.Path("NODEINFO.DAT"));
  EXPECT_EQ(bytes.size(), r.bytes.size());
  std::copy_n(bytes.data(), std::min(bytes.size(), r.bytes.size()), reinterpret_cast<char*>(r.bytes.data()));
  return r;
}

TEST(AddNodeMessageTotals, ClosingRaisesBothCountersByTheMessagesAdded) {
  Board b;
  std::string bytes = ReadFile(b.Path("NODEINFO.DAT"));
  bytes[200] = 'x';  // a byte the program does not interpret
  WriteFile(b.Path("NODEINFO.DAT"), bytes);
  b.OpenUsers();
  b.OpenBase();
  for (int i = 0; i < 12; ++i) ASSERT_NE(b.Post(0), 0);
  CloseMessageBase(b.base);
  NodeInfoRecord r = Totals(b);
  // The fixture's total starts at 1000, so the 12 posts give 1012.
  EXPECT_EQ(r.TotalMessages(), 1012);
  EXPECT_EQ(r.AddedMessages(), 12);
  EXPECT_EQ(r.bytes[200], 'x');
  EXPECT_EQ(b.base.addedCount, 0);
  EXPECT_FALSE(b.base.open);
}

TEST(AddNodeMessageTotals, NothingAddedLeavesTheFileAlone) {
  Board b;
  b.OpenUsers();
  b.OpenBase();
  // Counted after the base is open, so only a write made by closing can change it.
  const int writes = b.host.WriteCount();
  CloseMessageBase(b.base);
  EXPECT_EQ(b.host.WriteCount(), writes);
  EXPECT_EQ(Totals(b).TotalMessages(), 1000);
}

TEST(AddNodeMessageTotals, ARecordLockedByAnotherNode) {
  {
    Board b(NetworkedHome());
    b.OpenUsers();
    b.OpenBase();
    b.Post(0);
    // The 29 refusals leave the 30th try to succeed, after pauses of at most 29 * 14 = 406 ms in
    // all.
    b.host.RefuseLocks(29);
    CloseMessageBase(b.base);
    EXPECT_EQ(Totals(b).TotalMessages(), 1001);
    EXPECT_LE(b.host.TotalSleptMs(), 29u * 14);
  }
  {
    Board b(NetworkedHome());
    b.OpenUsers();
    b.OpenBase();
    b.Post(0);
    // One refusal more uses up the last try: the run ends with code 1 and the total stays at 1000.
    b.host.RefuseLocks(30);
    EXPECT_EQ(b.EndCode([&] { CloseMessageBase(b.base); }), 1);
    EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Unable to lock NODEINFO.DAT.");
    EXPECT_EQ(Totals(b).TotalMessages(), 1000);
    EXPECT_EQ(b.base.indexFile, kNoHandle);  // the files are closed all the same
  }
}

TEST(AddNodeMessageTotals, Failures) {
  {
    Board b;
    b.OpenUsers();
    b.OpenBase();
    b.Post(0);
    // Emptied only after the post, so it is the read at closing that fails.
    WriteFile(b.Path("NODEINFO.DAT"), "");
    EXPECT_EQ(b.EndCode([&] { CloseMessageBase(b.base); }), 1);
    EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Unable to read from NODEINFO.DAT.");
  }
  {
    Board b;
    b.OpenUsers();
    b.OpenBase();
    b.Post(0);
    b.host.FailWriteAfter(1, kDosWriteFault, "NODEINFO");
    EXPECT_EQ(b.EndCode([&] { CloseMessageBase(b.base); }), 1);
    EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Unable to write to NODEINFO.DAT.");
    // The count is cleared even though the write failed.
    EXPECT_EQ(b.base.addedCount, 0);
  }
  {
    Board b;
    b.OpenUsers();
    b.OpenBase();
    b.Post(0);
    b.host.FailOpen("NODEINFO", kDosAccessDenied);
    EXPECT_EQ(b.EndCode([&] { CloseMessageBase(b.base); }), 1);
    EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Unable to open NODEINFO.DAT.");
  }
}

}  // namespace
}  // namespace bx::wildcat::testing
