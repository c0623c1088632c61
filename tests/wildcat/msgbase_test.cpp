// The message base: opening and its repair, the index lookups, adding messages with their
// rings, the base's lock and retries, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "board_fixture.h"

namespace bx::wildcat::testing {
namespace {

std::string Raw6(uint16_t a, uint16_t b, uint16_t c) {
  uint8_t raw[6];
  PutIndexHeader(raw, {a, b, c});
  return std::string(reinterpret_cast<char*>(raw), 6);
}
std::string Entry(uint16_t number, int32_t offset) {
  uint8_t raw[6];
  PutIndexEntry(raw, {number, offset});
  return std::string(reinterpret_cast<char*>(raw), 6);
}
std::string HeaderBytes(uint16_t number, uint16_t textLength = 0) {
  MessageHeader h;
  h.SetHeaderMagic(kHeaderMagic);
  h.SetMessageNumber(number);
  h.SetTextLength(textLength);
  return std::string(reinterpret_cast<const char*>(h.data()), kMessageHeaderSize);
}
// A base holding messages with the given numbers, each with no text.
void WriteBase(Board& b, const std::vector<uint16_t>& numbers, uint16_t next, uint16_t conference = 0) {
  std::string ix = Raw6(6, uint16_t(numbers.size()), next), dat;
  for (uint16_t n : numbers) {
    ix += Entry(n, int32_t(dat.size()));
    dat += HeaderBytes(n);
  }
  WriteFile(b.Path("MSG" + std::to_string(conference) + ".IX"), ix);
  WriteFile(b.Path("MSG" + std::to_string(conference) + ".DAT"), dat);
}

TEST(MessageHeader, FieldsLieWhereTheBbsReadsThem) {
  MessageHeader h;
  h.SetHeaderMagic(kHeaderMagic);
  h.SetMessageNumber(0x1234);
  h.SetFromName("PAT");
  h.SetToUserId(-2);
  h.SetTextLength(0xABCD);
  h.SetPrevToUser(7);
  h.SetNextToUser(9);
  h.SetToAddress({1, 2, 3, 4});
  const uint8_t* p = h.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), std::string("\x1B\x1A\x1A\x00", 4));
  EXPECT_EQ(GetU16(p + 4), 0x1234);
  EXPECT_EQ(p[6], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 7), 3), "PAT");
  EXPECT_EQ(GetI32(p + 174), -2);
  EXPECT_EQ(GetU16(p + 290), 0xABCD);
  EXPECT_EQ(GetU16(p + 318), 7);
  EXPECT_EQ(GetU16(p + 320), 9);
  EXPECT_EQ(GetU16(p + 282), 1);
  EXPECT_EQ(GetU16(p + 288), 4);
  h.SetSubject(std::string(80, 'S'));  // cut to 70
  EXPECT_EQ(h.Subject().size(), 70u);
  EXPECT_EQ(p[178], 70);
}

TEST(MessageBaseName, SeparatorOnlyWhereNeeded) {
  EXPECT_EQ(MessageBaseName("C:\\WC\\MSGS", 0), "C:\\WC\\MSGS\\MSG0");
  EXPECT_EQ(MessageBaseName("C:\\WC\\MSGS\\", 12), "C:\\WC\\MSGS\\MSG12");
  EXPECT_EQ(MessageBaseName("C:", 3), "C:MSG3");
  EXPECT_EQ(MessageBaseName("", 65535), "MSG65535");
  EXPECT_EQ(MessageBaseName("/srv/wc/msgs/", 1), "/srv/wc/msgs/MSG1");
}

// ---- Opening.

TEST(OpenMessageBase, MissingFilesAreCreatedAndTheFirstMessageIsNumberOne) {
  Board b;
  b.OpenUsers();
  b.OpenBase(3);
  EXPECT_EQ(b.IndexBytes(3), Raw6(6, 0, 1));
  EXPECT_EQ(b.DataBytes(3), "");
  EXPECT_TRUE(b.base.open);
  EXPECT_EQ(b.Post(0, "Hi\r"), 1);
  EXPECT_EQ(b.IndexBytes(3), Raw6(6, 1, 2) + Entry(1, 0));
  std::string dat = b.DataBytes(3);
  ASSERT_EQ(dat.size(), kMessageHeaderSize + 3);
  EXPECT_EQ(dat.substr(kMessageHeaderSize), "Hi\r");
  MessageHeader h = b.Stored(1, 3);
  EXPECT_EQ(h.HeaderMagic(), kHeaderMagic);
  EXPECT_EQ(h.ToName(), "ALL");
  EXPECT_EQ(h.PrevToUser(), 0);
  EXPECT_EQ(h.NextToUser(), 0);
  EXPECT_EQ(b.base.addedCount, 1);
}

// Two nodes find the base missing at the same moment; the first makes it and adds a message
// before the second gets to make it too. The second must open the first one's files, not
// make them anew over its message.
TEST(OpenMessageBase, ABaseMadeByAnotherNodeMeanwhileIsKept) {
  Board b;
  b.OpenUsers();
  b.OpenBase();
  ASSERT_EQ(b.Post(0, "first\r"), 1);
  const std::string ix = b.IndexBytes(), dat = b.DataBytes();

  isam::Engine other(b.host);
  other.IsamStartup(isam::NetNone, 0x40000000);
  MessageBase second;
  b.host.FailOpen("MSG0.IX", kDosFileNotFound, 1);  // both files seemed missing a moment ago
  b.host.FailOpen("MSG0.DAT", kDosFileNotFound, 1);
  ASSERT_EQ(OpenMessageBase(b.ctx, other, &b.users, 0, second), BaseStatus::kOk);
  EXPECT_EQ(b.IndexBytes(), ix);
  EXPECT_EQ(b.DataBytes(), dat);
  CloseMessageBase(second);
  other.IsamShutdown();
  for (const auto& entry : std::filesystem::directory_iterator(b.dir.path())) {
    EXPECT_TRUE(entry.path().has_extension() || entry.is_directory()) << "a stray file " << entry.path();
  }
}

TEST(OpenMessageBase, LaggingNumberIsRepaired) {
  struct Case {
    uint16_t next;
    std::vector<uint16_t> numbers;
    uint16_t want;
  };
  const Case cases[] = {
      {50, {10, 72}, 73},               // lags: repaired
      {72, {72}, 73},                   // equal: repaired
      {80, {10, 72}, 80},               // ahead: left alone
      {1, {}, 1},                       // no entries
      {5, {65534}, 65535},              // the last number: the base becomes full
      {5, {65535}, 65535},              // not a message number: full, not wrapped to 0
  };
  for (const Case& c : cases) {
    Board b;
    WriteBase(b, c.numbers, c.next);
    b.OpenBase();
    EXPECT_EQ(b.IndexHeader().nextMessageNumber, c.want) << c.next;
  }
}

// An add that stopped after appending its index entry, before writing the index header:
// the message is kept and counted when it is whole in the data file, else its entry is taken
// back and its number handed out again.
TEST(OpenMessageBase, AnAddThatStoppedBeforeItsIndexHeaderIsFinishedOrTakenBack) {
  struct Case {
    const char* what;
    std::string tail;  // what the stopped add left at the end of MSG0.DAT
    MessageIndexHeader want;
  };
  const Case cases[] = {
      {"entry only", "", {6, 2, 3}},
      {"header cut short", HeaderBytes(3, 10).substr(0, 200), {6, 2, 3}},
      {"header without its text", HeaderBytes(3, 10), {6, 2, 3}},
      {"text cut short", HeaderBytes(3, 10) + "12345", {6, 2, 3}},
      {"another number in the header", HeaderBytes(9, 0), {6, 2, 3}},
      {"whole, no text", HeaderBytes(3, 0), {6, 3, 4}},
      {"whole with its text", HeaderBytes(3, 10) + "0123456789", {6, 3, 4}},
  };
  for (const Case& c : cases) {
    Board b;
    WriteBase(b, {1, 2}, 3);
    const std::string ix = ReadFile(b.Path("MSG0.IX")), dat = ReadFile(b.Path("MSG0.DAT"));
    WriteFile(b.Path("MSG0.IX"), ix + Entry(3, int32_t(dat.size())));
    WriteFile(b.Path("MSG0.DAT"), dat + c.tail);
    b.OpenBase();
    EXPECT_EQ(b.IndexHeader(), c.want) << c.what;
    EXPECT_EQ(ReadFile(b.Path("MSG0.IX")).size(), 6u * (c.want.messageCount + 1)) << c.what;
    ASSERT_EQ(b.Post(0), c.want.nextMessageNumber) << c.what;
    EXPECT_EQ(b.IndexHeader().messageCount, c.want.messageCount + 1) << c.what;
  }
}

// A node in the middle of an add has its entry written and its header not yet: the repair
// waits for that node's lock instead of writing over its header with an older copy.
TEST(OpenMessageBase, TheRepairIsMadeUnderTheLock) {
  Board b(NetworkedHome());
  b.host.console.terminal = true;  // the notice is drawn on a terminal
  WriteBase(b, {10, 72}, 50);
  b.host.RefuseLocks(2);
  b.OpenBase();
  EXPECT_EQ(b.host.console.draws.size(), 2u);
  EXPECT_EQ(b.IndexHeader(), (MessageIndexHeader{6, 2, 73}));
  EXPECT_EQ(b.host.LockCount(), 3);  // two refusals, then the lock (and nothing else)

  Board sound(NetworkedHome());
  WriteBase(sound, {10, 72}, 73);
  sound.OpenBase();
  EXPECT_EQ(sound.host.LockCount(), 0);  // a sound header is not locked at open
}

TEST(OpenMessageBase, WrongRecordSizeFailsAndChangesNothing) {
  Board b;
  WriteBase(b, {1, 2}, 3);
  std::string ix = Raw6(4, 2, 3) + b.IndexBytes().substr(6);
  WriteFile(b.Path("MSG0.IX"), ix);
  EXPECT_EQ(OpenMessageBase(b.ctx, b.engine, &b.users, 0, b.base), BaseStatus::kBadRecordSize);
  EXPECT_FALSE(b.base.open);
  EXPECT_EQ(b.base.indexFile, kNoHandle);
  EXPECT_EQ(b.IndexBytes(), ix);
}

// What an add trusts in the index is checked before anything is written; a damaged base is
// refused with the files as they were.
TEST(OpenMessageBase, ADamagedIndexIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(std::string& ix, std::string& dat)> damage;
    const char* words;
  };
  const Case cases[] = {
      {"cut 3 bytes short", [](std::string& ix, std::string&) { ix.resize(ix.size() - 3); },
       "is not a whole number of 6-byte entries"},
      {"count above the entries", [](std::string& ix, std::string&) { ix.replace(0, 6, Raw6(6, 4, 4)); },
       "MessageCount 4 is above its 3 entries"},
      {"entry past the data file", [](std::string& ix, std::string&) { ix.replace(12, 6, Entry(2, 99999)); },
       "the header of message 2 lies outside"},
      {"entries out of order", [](std::string& ix, std::string&) { ix.replace(12, 6, Entry(7, 348)); },
       "its entries do not ascend (message 3 at position 3 follows message 7)"},
      {"last entry past the data file", [](std::string&, std::string& dat) { dat.resize(2 * 348 + 10); },
       "the header of message 3 lies outside"},
  };
  for (const Case& c : cases) {
    Board b;
    b.OpenUsers();
    WriteBase(b, {1, 2, 3}, 4);
    std::string ix = b.IndexBytes(), dat = b.DataBytes();
    c.damage(ix, dat);
    WriteFile(b.Path("MSG0.IX"), ix);
    WriteFile(b.Path("MSG0.DAT"), dat);
    EXPECT_EQ(b.EndCode([&] { OpenMessageBase(b.ctx, b.engine, &b.users, 0, b.base); }), 1) << c.what;
    EXPECT_NE(b.ErrorLog().find("MSG0.IX is damaged: "), std::string::npos) << c.what << "\n" << b.ErrorLog();
    EXPECT_NE(b.ErrorLog().find(c.words), std::string::npos) << c.what << "\n" << b.ErrorLog();
    EXPECT_NE(b.ErrorLog().find("nothing was written (see bulletix-inspect check): 10171"), std::string::npos)
        << b.ErrorLog();
    EXPECT_EQ(b.IndexBytes(), ix) << c.what;
    EXPECT_EQ(b.DataBytes(), dat) << c.what;
    EXPECT_FALSE(b.base.open);
  }

  // Damage that appears while the base is open is found by the next add, under the lock.
  Board b;
  b.OpenUsers();
  WriteBase(b, {1, 2, 3}, 4);
  b.OpenBase();
  std::string ix = b.IndexBytes();
  ix.resize(ix.size() - 3);
  WriteFile(b.Path("MSG0.IX"), ix);
  const std::string dat = b.DataBytes();
  EXPECT_EQ(b.EndCode([&] { b.Post(0); }), 1);
  EXPECT_NE(b.ErrorLog().find("MSG0.IX is damaged: "), std::string::npos) << b.ErrorLog();
  EXPECT_EQ(b.IndexBytes(), ix);
  EXPECT_EQ(b.DataBytes(), dat);
}

// An index header that lags behind more than one entry: the entries not whole are taken back
// from the end, the whole ones kept; no number is handed out twice and entries ascend.
TEST(OpenMessageBase, AHeaderLaggingBySeveralEntriesIsRepaired) {
  struct Case {
    const char* what;
    MessageIndexHeader header;
    bool thirdWhole;
    MessageIndexHeader want;
  };
  const Case cases[] = {
      {"(6, 2, 2), third cut short", {6, 2, 2}, false, {6, 2, 3}},
      {"(6, 2, 2), third whole", {6, 2, 2}, true, {6, 3, 4}},
      {"(6, 1, 2), third cut short", {6, 1, 2}, false, {6, 2, 3}},
      {"(6, 1, 2), all whole", {6, 1, 2}, true, {6, 3, 4}},
      {"(6, 1, 1), all whole", {6, 1, 1}, true, {6, 3, 4}},
  };
  for (const Case& c : cases) {
    Board b;
    b.OpenUsers();
    WriteBase(b, {1, 2, 3}, 4);
    std::string ix = b.IndexBytes(), dat = b.DataBytes();
    ix.replace(0, 6, Raw6(c.header.recordSize, c.header.messageCount, c.header.nextMessageNumber));
    if (!c.thirdWhole) dat.resize(dat.size() - 100);
    WriteFile(b.Path("MSG0.IX"), ix);
    WriteFile(b.Path("MSG0.DAT"), dat);
    b.OpenBase();
    EXPECT_EQ(b.IndexHeader(), c.want) << c.what;
    ASSERT_EQ(b.Post(0), c.want.nextMessageNumber) << c.what;
    std::vector<uint16_t> numbers;
    for (const MessageIndexEntry& e : b.Entries()) numbers.push_back(e.messageNumber);
    for (size_t k = 1; k < numbers.size(); ++k) EXPECT_LT(numbers[k - 1], numbers[k]) << c.what;
    EXPECT_EQ(b.IndexHeader().messageCount, numbers.size()) << c.what;
  }
}

TEST(OpenMessageBase, EmptyIndexEndsTheRun) {
  Board b;
  WriteFile(b.Path("MSG2.IX"), "");
  EXPECT_EQ(b.EndCode([&] { OpenMessageBase(b.ctx, b.engine, &b.users, 2, b.base); }), 1);
  EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 2) : Error reading index header: 10070");
}

TEST(OpenMessageBase, FilesThatCannotBeMadeFailWith9903) {
  Board b;
  b.host.FailOpen("MSG0.DAT", kDosAccessDenied);
  b.host.FailCreate("MSG0.DAT", kDosAccessDenied);
  EXPECT_EQ(OpenMessageBase(b.ctx, b.engine, &b.users, 0, b.base), BaseStatus::kNotOpened);
  EXPECT_EQ(b.base.indexFile, kNoHandle);
  // The run does not test the open; the first add then stops it.
  b.OpenUsers();
  EXPECT_EQ(b.EndCode([&] { b.Post(0); }), 1);
  EXPECT_NE(b.ErrorLog().find("ERROR! Error seeking file " + b.Path("MSG0.IX")), std::string::npos);
}

// ---- Lookups.

TEST(FindMessage, HitsAndMisses) {
  Board b;
  WriteBase(b, {10, 20, 30}, 31);
  b.OpenBase();
  struct Case {
    uint16_t number;
    uint16_t position;
    int16_t status;
  };
  const Case cases[] = {{10, 1, 0},      {20, 2, 0},       {30, 3, 0},      {5, 1, 10200},
                        {15, 2, 10200},  {25, 3, 10200},   {35, 4, 10210},  {65535, 4, 10210}};
  for (const Case& c : cases) {
    MessageHeader h;
    const MessageLookup found = FindMessage(b.base, c.number, h);
    EXPECT_EQ(found.position, c.position) << c.number;
    EXPECT_EQ(int16_t(found.status), c.status) << c.number;
    if (c.status == 0) {
      EXPECT_EQ(h.MessageNumber(), c.number);
    }
  }
}

TEST(FindMessage, EmptyBaseAndUnreadableHeader) {
  Board b;
  b.OpenBase();
  MessageHeader h;
  EXPECT_EQ(FindMessage(b.base, 1, h).position, 1);
  EXPECT_EQ(FindMessage(b.base, 1, h).status, BaseStatus::kNoHigher);
  CloseMessageBase(b.base);

  // The entry of 20 points past the end of the data file (made so after the open, which
  // refuses such a base).
  WriteBase(b, {10, 20}, 21);
  b.OpenBase();
  std::string ix = b.IndexBytes();
  WriteFile(b.Path("MSG0.IX"), ix.substr(0, 12) + Entry(20, 5000));
  EXPECT_EQ(FindMessage(b.base, 20, h).status, BaseStatus::kShortRead);
  EXPECT_EQ(ReadHeaderAt(b.base, 2, h), BaseStatus::kShortRead);
  EXPECT_EQ(ReadHeaderAt(b.base, 1, h), BaseStatus::kOk);
  // An entry past the index cannot be rewritten: nothing is written.
  const std::string dat = b.DataBytes();
  EXPECT_EQ(RewriteHeader(b.base, 3, h), BaseStatus::kShortRead);
  EXPECT_EQ(b.DataBytes(), dat);
}

TEST(RewriteHeader, RefusesAHeaderOfAnotherNumber) {
  FixtureHome home;
  Board b(home);
  WriteBase(b, {117, 118}, 119, 3);
  b.OpenBase(3);
  MessageHeader h;
  ASSERT_EQ(ReadHeaderAt(b.base, 1, h), BaseStatus::kOk);
  ASSERT_EQ(h.MessageNumber(), 117);
  EXPECT_EQ(b.EndCode([&] { RewriteHeader(b.base, 2, h); }), 1);
  EXPECT_LOGGED(b, "MsgNumber mismatch, conf=3 ie=118 hdr=117");
}

// ---- Adding and rings.

TEST(AddMessage, RingsOfOneTwoAndThree) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.OpenBase();
  for (int i = 0; i < 6; ++i) b.Post(0);
  ASSERT_EQ(b.Post(42), 7);
  MessageHeader m7 = b.Stored(7);
  EXPECT_EQ(m7.PrevToUser(), 7);
  EXPECT_EQ(m7.NextToUser(), 7);
  EXPECT_TRUE(m7.MessageFlags() & wildcat::kFlagReceivable);
  EXPECT_EQ(b.ListHeadOf(42), 7);

  for (int i = 0; i < 4; ++i) b.Post(0);
  ASSERT_EQ(b.Post(42), 12);
  EXPECT_EQ(b.Stored(7).NextToUser(), 12);
  EXPECT_EQ(b.Stored(7).PrevToUser(), 12);
  EXPECT_EQ(b.Stored(12).NextToUser(), 7);
  EXPECT_EQ(b.Stored(12).PrevToUser(), 7);

  for (int i = 0; i < 2; ++i) b.Post(0);
  ASSERT_EQ(b.Post(42), 15);
  EXPECT_EQ(b.Stored(15).NextToUser(), 7);
  EXPECT_EQ(b.Stored(15).PrevToUser(), 12);
  EXPECT_EQ(b.Stored(7).PrevToUser(), 15);
  EXPECT_EQ(b.Stored(7).NextToUser(), 12);
  EXPECT_EQ(b.Stored(12).NextToUser(), 15);
  EXPECT_EQ(b.Stored(12).PrevToUser(), 7);
  EXPECT_EQ(b.ListHeadOf(42), 7);  // the head stays once set
  EXPECT_EQ(b.IndexHeader().messageCount, 15);
}

// A board whose nodes took messages out of the index (numbers with gaps, the last numbers
// gone too): the ring's head and last message are found wherever they now stand.
TEST(AddMessage, RingsAreFollowedInABaseWithGaps) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.OpenBase();
  std::vector<uint16_t> ringOf42;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 7 + round * 3; ++i) b.Post(0);
    ringOf42.push_back(b.Post(42));
  }
  for (int i = 0; i < 20; ++i) b.Post(0);
  CloseMessageBase(b.base);

  // Keep the messages to 42 and every third other one, but none of the last twenty.
  const MessageIndexHeader before = b.IndexHeader();
  std::string kept;
  uint16_t count = 0;
  for (const MessageIndexEntry& e : b.Entries()) {
    const bool of42 = std::find(ringOf42.begin(), ringOf42.end(), e.messageNumber) != ringOf42.end();
    if (of42 || (e.messageNumber % 3 == 0 && e.messageNumber < before.nextMessageNumber - 20)) {
      kept += Entry(e.messageNumber, e.headerOffset);
      ++count;
    }
  }
  WriteFile(b.Path("MSG0.IX"), Raw6(6, count, before.nextMessageNumber) + kept);
  b.OpenBase();

  const uint16_t m = b.Post(42);
  ASSERT_EQ(m, before.nextMessageNumber);
  EXPECT_EQ(b.lastAdd.ringLookup, BaseStatus::kOk);
  const uint16_t head = ringOf42.front(), last = ringOf42.back();
  EXPECT_EQ(b.Stored(m).NextToUser(), head);
  EXPECT_EQ(b.Stored(m).PrevToUser(), last);
  EXPECT_EQ(b.Stored(head).PrevToUser(), m);
  EXPECT_EQ(b.Stored(last).NextToUser(), m);
  EXPECT_EQ(b.ListHeadOf(42), head);
}

// The same rings on a networked, journaled users database: the user record that learns
// its USERCONF.DAT position is rewritten through the journal, under the table's write lock.
TEST(AddMessage, RingsOnAJournaledNetworkedUsersDatabase) {
  Board b(NetworkedHome());
  b.ctx.makeWild.SetUserDbJournal(2);
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.AddUser("MARY ROE", 43);
  b.OpenBase();
  for (int32_t to : {42, 43, 42, 0, 42, 43}) ASSERT_NE(b.Post(to), 0);
  EXPECT_EQ(b.ListHeadOf(42), 1);
  EXPECT_EQ(b.ListHeadOf(43), 2);
  EXPECT_EQ(b.Stored(1).NextToUser(), 3);
  EXPECT_EQ(b.Stored(3).NextToUser(), 5);
  EXPECT_EQ(b.Stored(5).NextToUser(), 1);
  EXPECT_EQ(b.Stored(1).PrevToUser(), 5);
  EXPECT_EQ(b.Stored(2).NextToUser(), 6);
  EXPECT_EQ(b.Stored(6).PrevToUser(), 2);
  EXPECT_EQ(b.users.table.lockDepth, 0);
  EXPECT_TRUE(std::filesystem::exists(b.Path("ALLUSERS.DIA")));
}

TEST(AddMessage, UnknownAddresseeUnlinkedFlagAndAllAreNotLinked) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.OpenBase();
  const std::string usersBefore = ReadFile(b.Path("ALLUSERS.DAT")) + ReadFile(b.Path("ALLUSERS.IX"));
  const std::string confBefore = ReadFile(b.Path("USERCONF.DAT"));
  ASSERT_EQ(b.Post(0), 1);           // ALL
  ASSERT_EQ(b.Post(77, "x", 0), 2);  // no such user: no link, no FlagReceivable set here
  ASSERT_EQ(b.Post(42, "x", kFlagUnlinked), 3);
  EXPECT_EQ(ReadFile(b.Path("ALLUSERS.DAT")) + ReadFile(b.Path("ALLUSERS.IX")), usersBefore);
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), confBefore);
  for (uint16_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(b.Stored(n).PrevToUser(), 0) << n;
    EXPECT_EQ(b.Stored(n).NextToUser(), 0) << n;
  }
  EXPECT_EQ(b.Stored(2).MessageFlags() & wildcat::kFlagReceivable, 0);
}

// A ring whose messages are missing from the index (below the next number, so once
// handed out) is damaged as such: linking stops where the lookup fails.
TEST(AddMessage, DamagedRingsStopLinkingWhereTheLookupFails) {
  Board b;
  b.JohnWithARingOfTwo();  // ring 1 <-> 2

  // The last message of the ring (2) is missing from the index: the new one points at the
  // head only, and nothing else is written.
  CloseMessageBase(b.base);
  std::string ix = b.IndexBytes();
  WriteFile(b.Path("MSG0.IX"), Raw6(6, 1, 3) + ix.substr(6, 6));
  b.OpenBase();
  const std::string datBefore = b.DataBytes();
  ASSERT_EQ(b.Post(42), 3);
  EXPECT_EQ(b.lastAdd.ringLookup, BaseStatus::kNoHigher);
  EXPECT_EQ(b.Stored(3).NextToUser(), 1);
  EXPECT_EQ(b.Stored(3).PrevToUser(), 0);
  EXPECT_EQ(b.DataBytes().substr(0, datBefore.size()), datBefore);

  // The head itself is missing: not linked at all, the head left as it is.
  CloseMessageBase(b.base);
  WriteFile(b.Path("MSG0.IX"), Raw6(6, 0, 4));
  b.OpenBase();
  ASSERT_EQ(b.Post(42), 4);
  EXPECT_EQ(b.Stored(4).NextToUser(), 0);
  EXPECT_EQ(b.Stored(4).PrevToUser(), 0);
  EXPECT_EQ(b.ListHeadOf(42), 1);
}

// A writer that stopped between rewriting a ring and appending its message leaves links to
// a number that was never handed out (the next number did not move), or that the next add
// hands to another addressee. The next message to the ring's addressee mends it.
TEST(AddMessage, RingLinksLeftByAStoppedAddAreMended) {
  Board b;
  b.JohnWithARingOfTwo();  // ring 1 <-> 2

  // Message 2's add stopped before its entry and index header: message 1 names 2 both ways,
  // and 2 is the next number. The new message 2 joins message 1 as if it were alone.
  CloseMessageBase(b.base);
  std::string ix = b.IndexBytes();
  WriteFile(b.Path("MSG0.IX"), Raw6(6, 1, 2) + ix.substr(6, 6));
  b.OpenBase();
  ASSERT_EQ(b.Post(42), 2);
  EXPECT_EQ(b.lastAdd.ringLookup, BaseStatus::kOk);
  EXPECT_EQ(b.Stored(2).NextToUser(), 1);
  EXPECT_EQ(b.Stored(2).PrevToUser(), 1);
  EXPECT_EQ(b.Stored(1).NextToUser(), 2);
  EXPECT_EQ(b.Stored(1).PrevToUser(), 2);

  // The head's own add stopped: the head names the number handed out now. A new ring starts
  // and becomes the ListHead.
  CloseMessageBase(b.base);
  WriteFile(b.Path("MSG0.IX"), Raw6(6, 0, 1));
  b.OpenBase();
  ASSERT_EQ(b.Post(42), 1);
  EXPECT_EQ(b.Stored(1).NextToUser(), 1);
  EXPECT_EQ(b.Stored(1).PrevToUser(), 1);
  EXPECT_EQ(b.ListHeadOf(42), 1);
}

TEST(AddMessage, ARingLinkToANumberHandedOutAgainIsMended) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.AddUser("MARY ROE", 43);
  b.OpenBase();
  ASSERT_EQ(b.Post(42), 1);
  ASSERT_EQ(b.Post(42), 2);  // ring 1 <-> 2
  // A node's add to John (the nodes link first) stops after rewriting message 1 and
  // message 2 to name 3, before its message was written.
  CloseMessageBase(b.base);
  MessageHeader first = b.Stored(1), second = b.Stored(2);
  first.SetPrevToUser(3);
  second.SetNextToUser(3);
  b.OverwriteStored(first);
  b.OverwriteStored(second);
  b.OpenBase();
  // Number 3 goes to Mary; John's next message closes his ring past it.
  ASSERT_EQ(b.Post(43), 3);
  ASSERT_EQ(b.Post(42), 4);
  EXPECT_EQ(b.Stored(1).PrevToUser(), 4);
  EXPECT_EQ(b.Stored(1).NextToUser(), 2);
  EXPECT_EQ(b.Stored(2).NextToUser(), 4);
  EXPECT_EQ(b.Stored(4).PrevToUser(), 2);
  EXPECT_EQ(b.Stored(4).NextToUser(), 1);
  EXPECT_EQ(b.Stored(3).PrevToUser(), 3);  // Mary's own ring untouched
  EXPECT_EQ(b.ListHeadOf(42), 1);
  EXPECT_EQ(b.ListHeadOf(43), 3);
}

// The recipient's record as a walk of the users read it, with the table's change count then.
AddresseeRead WalkRead(Board& b, int32_t id, UserRecord& record) {
  int32_t r = 0;
  EXPECT_TRUE(FindUserById(b.users, id, r));
  EXPECT_TRUE(ReadTableRecord(b.users.table, r, record.data()));
  return {r, &record, TableChangeCount(b.users.table)};
}

uint16_t PostRead(Board& b, int32_t to, const AddresseeRead& read) {
  MessageHeader h;
  h.SetToUserId(to);
  h.SetToName("JOHN DOE");
  h.SetMessageFlags(wildcat::kFlagReceivable);
  const std::string text = "Hi\r";
  h.SetTextLength(uint16_t(text.size()));
  return AddMessage(b.base, b.users, h, reinterpret_cast<const uint8_t*>(text.data()), &read).added ? h.MessageNumber() : 0;
}

// On an unshared board a record read by the walk, with nothing changed since, is taken as
// it is: the add reads nothing of ALLUSERS, and the user's first ring is made as always.
TEST(AddMessage, AnAddresseeReadByTheWalkIsNotReadAgain) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.OpenBase();
  UserRecord walked;
  const AddresseeRead read = WalkRead(b, 42, walked);
  b.host.FailReadAfter(1, kDosReadFault, "ALLUSERS");
  ASSERT_EQ(PostRead(b, 42, read), 1);
  b.host.ClearFaults();
  EXPECT_EQ(b.ListHeadOf(42), 1);
  EXPECT_EQ(b.Stored(1).PrevToUser(), 1);
}

// A message to `to` in `conference`, added by another station of a networked board (its own
// engine and handles, as another process has).
void PostFromAnotherStation(Board& b, int32_t to, uint16_t conference) {
  TestHost host(b.dir.path());
  system::RunContext ctx(host);
  ctx.logBaseName = "BULLETIX";
  host.SetEnv("WCHOME", b.dir.path());
  system::LoadMakeWild(ctx);
  isam::Engine engine(host);
  engine.IsamStartup(isam::NetDosShare, 0x40000000);
  UsersDatabase users(ctx, engine);
  MessageBase base;
  ASSERT_TRUE(OpenUsersDatabase(users));
  ASSERT_EQ(OpenMessageBase(ctx, engine, &users, conference, base), BaseStatus::kOk);
  MessageHeader h;
  h.SetToUserId(to);
  h.SetToName("USER " + std::to_string(to));
  ASSERT_TRUE(AddMessage(base, users, h, nullptr).added);
  CloseMessageBase(base);
  CloseUsersDatabase(users);
  engine.IsamShutdown();
}

// A node that holds the users table when an add asks for it: once the engine's own wait for
// the lock has run out, the add gives the base's lock up while it waits on (another station
// can take it then), and once the users table is free it starts again and links the message
// as any add does.
TEST(AddMessage, AUsersTableHeldByANodeIsWaitedForWithoutTheBasesLock) {
  Board b(NetworkedHome());
  b.OpenUsersWithJohn();
  b.OpenBase(0);
  TestHost nodeHost(b.dir.path());
  system::RunContext nodeCtx(nodeHost);
  nodeHost.SetEnv("WCHOME", b.dir.path());
  system::LoadMakeWild(nodeCtx);
  isam::Engine nodeEngine(nodeHost);
  nodeEngine.IsamStartup(isam::NetDosShare, 0x40000000);
  UsersDatabase nodeUsers(nodeCtx, nodeEngine);
  ASSERT_TRUE(OpenUsersDatabase(nodeUsers));
  auto held = std::make_unique<TableLock>(nodeUsers.table);

  int pauses = 0;
  bool baseFree = false;
  b.host.AtPause([&] {
    ++pauses;
    if (baseFree) return;
    FileHandle ix = kNoHandle;
    ASSERT_EQ(nodeHost.Open(b.dir.path() + "/MSG0.IX", Access::kReadWrite, &ix), 0);
    baseFree = nodeHost.LockRegion(ix, 0, 1) == 0;
    if (baseFree) {
      nodeHost.UnlockRegion(ix, 0, 1);
      held.reset();  // the node is done with the users table
    }
    nodeHost.Close(ix);
  });
  ASSERT_EQ(b.Post(42), 1);
  b.host.AtPause({});
  EXPECT_GE(pauses, 1);
  EXPECT_TRUE(baseFree) << "the add waited for the users table holding the base's lock";
  EXPECT_EQ(b.ListHeadOf(42), 1);
  CloseUsersDatabase(nodeUsers);
  nodeEngine.IsamShutdown();
}

// Both kinds of networked board: the users table journaled (every node's unlock is
// announced, whatever it wrote) and not (a record rewritten in place is not announced).
class OnANetwork : public ::testing::TestWithParam<bool> {
 protected:
  static FixtureHome Home() { return GetParam() ? JournaledNetworkedHome() : NetworkedHome(); }
};
INSTANTIATE_TEST_SUITE_P(UsersTable, OnANetwork, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Journaled" : "NotJournaled"; });

// Another station changes the user's record between the walk's read and the add (here it
// gives the user records in USERCONF.DAT for another conference). The add keeps that
// station's change: read again because the journaled table announced it, or because on a
// table that is not journaled the add always reads the record again.
TEST_P(OnANetwork, AnAddresseeChangedByAnotherStationIsReadAgain) {
  Board a(Home());
  a.OpenUsers();
  a.AddUser("JOHN DOE", 42);
  a.OpenBase(0);
  UserRecord walked;
  const AddresseeRead read = WalkRead(a, 42, walked);
  ASSERT_EQ(walked.UserConfPosition(), 0);
  PostFromAnotherStation(a, 42, 1);
  ASSERT_EQ(PostRead(a, 42, read), 1);
  EXPECT_EQ(a.ListHeadOf(42, 1), 1);  // the other station's ring is still named
  EXPECT_EQ(a.ListHeadOf(42, 0), 1);
}

// With the users table journaled and no other station's hold since the walk's read, the add
// takes the record as read, and appends to USERCONF.DAT where its own last append ended
// (nobody can have appended since: appends are made under the users lock). Shown here by a
// read of ALLUSERS that would fail, and by bytes put behind USERCONF.DAT's end without the
// lock, which the add writes over.
TEST(AddMessage, OnAJournaledNetworkWhatNobodyChangedIsNotReadAgain) {
  Board b(JournaledNetworkedHome());
  b.OpenUsersWithJohnAndMary();
  b.OpenBase(0);
  UserRecord john, mary;
  ASSERT_EQ(PostRead(b, 42, WalkRead(b, 42, john)), 1);
  const std::string conf = ReadFile(b.Path("USERCONF.DAT"));
  const AddresseeRead read = WalkRead(b, 43, mary);
  WriteFile(b.Path("USERCONF.DAT"), conf + std::string(40, 'x'));
  b.host.FailReadAfter(1, kDosReadFault, "ALLUSERS.DAT");
  ASSERT_EQ(PostRead(b, 43, read), 2);
  b.host.ClearFaults();
  EXPECT_EQ(b.User(43).UserConfPosition(), int32_t(conf.size()));
  EXPECT_EQ(b.ListHeadOf(42), 1);
  EXPECT_EQ(b.ListHeadOf(43), 2);
  EXPECT_EQ(b.Stored(2).PrevToUser(), 2);
}

// On a network the walk's record number stands while the table's change count does: the
// record is read again from it. A record there that no longer holds the addressee (here:
// a number that names another user) is found by id after all, and the ring is the right
// user's.
TEST(AddMessage, OnANetworkTheWalksRecordNumberIsCheckedBeforeUse) {
  Board b(NetworkedHome());
  b.OpenUsersWithJohnAndMary();
  b.OpenBase(0);
  UserRecord john, mary;
  ASSERT_EQ(PostRead(b, 42, WalkRead(b, 42, john)), 1);
  EXPECT_EQ(b.ListHeadOf(42), 1);
  WalkRead(b, 42, john);  // John as the add left him
  AddresseeRead wrong = WalkRead(b, 43, mary);
  wrong.record = &john;  // John's bytes, Mary's record number
  ASSERT_EQ(PostRead(b, 42, wrong), 2);
  EXPECT_EQ(b.ListHeadOf(43), 0);
  EXPECT_EQ(b.Stored(2).PrevToUser(), 1);
  EXPECT_EQ(b.Stored(1).NextToUser(), 2);
}

// On a network another station appends to USERCONF.DAT between two adds of this one (the
// first records of another user): the next records this station makes go after them.
TEST_P(OnANetwork, UserConfIsAppendedToWhereItEndsNow) {
  Board b(Home());
  b.OpenUsersWithJohnAndMary();
  b.AddUser("MAX MUSTER", 44);
  b.OpenBase(0);
  ASSERT_EQ(b.Post(42), 1);
  PostFromAnotherStation(b, 43, 1);
  ASSERT_EQ(b.Post(44), 2);
  EXPECT_EQ(b.ListHeadOf(42), 1);
  EXPECT_EQ(b.ListHeadOf(43, 1), 1);
  EXPECT_EQ(b.ListHeadOf(44), 2);
}

TEST(AddMessage, FullBaseAtTheLastNumber) {
  Board b;
  b.OpenUsers();
  WriteBase(b, {}, 65534);
  b.OpenBase();
  ASSERT_EQ(b.Post(0), 65534);
  EXPECT_EQ(b.IndexHeader().nextMessageNumber, 65535);
  const std::string ix = b.IndexBytes(), dat = b.DataBytes();
  EXPECT_EQ(b.Post(0), 0);
  EXPECT_EQ(b.IndexBytes(), ix);
  EXPECT_EQ(b.DataBytes(), dat);
  EXPECT_EQ(b.base.addedCount, 1);
  EXPECT_TRUE(b.host.console.draws.empty());
}

TEST(AddMessage, EmptyTextAndReservedRoom) {
  Board b;
  b.OpenUsers();
  b.OpenBase();
  ASSERT_EQ(b.Post(0, ""), 1);
  ASSERT_EQ(b.Post(0, "A\r"), 2);
  EXPECT_EQ(b.Entries()[1].headerOffset, int32_t(kMessageHeaderSize));  // directly after the first header
  MessageHeader h;
  h.SetTextLength(10);
  ASSERT_TRUE(AddMessage(b.base, b.users, h, nullptr).added);
  EXPECT_EQ(b.DataBytes().size(), 3 * kMessageHeaderSize + 2 + 10);
  EXPECT_EQ(b.DataBytes().substr(3 * kMessageHeaderSize + 2), std::string(10, '\0'));
}

// ---- The lock and the header read.

TEST(MessageBaseLock, ALockHeldForAWhileIsWaitedFor) {
  Board b(NetworkedHome());
  b.host.console.terminal = true;  // the notice is drawn on a terminal
  b.OpenUsers();
  b.OpenBase();
  b.host.RefuseLocks(12);
  ASSERT_EQ(b.Post(0), 1);
  ASSERT_EQ(b.host.console.draws.size(), 12u);
  EXPECT_EQ(b.host.console.draws.front(), "1,65,31: LockRetry #0");
  EXPECT_EQ(b.host.console.draws.back(), "1,65,31: LockRetry #11");
  EXPECT_FALSE(b.host.console.saved);  // the notice is gone again
  EXPECT_GE(b.host.TotalSleptMs(), 12u * 500);
  EXPECT_LE(b.host.TotalSleptMs(), 12u * 999);
  EXPECT_EQ(b.ctx.messageBaseRetry.counter, 0);
  EXPECT_EQ(b.ctx.lockRetry.counter, 0);  // the base keeps its own governor

  b.host.RefuseLocks(1);
  ASSERT_EQ(b.Post(0), 2);
  EXPECT_EQ(b.host.console.draws.back(), "1,65,31: LockRetry #0");  // counts from 0 again
}

TEST(MessageBaseLock, FiftyOneRefusalsEndTheRun) {
  Board b(NetworkedHome());
  b.host.console.terminal = true;  // the notice is drawn on a terminal
  b.OpenUsers();
  b.OpenBase();
  const std::string ix = b.IndexBytes();
  b.host.RefuseLocks(51);
  EXPECT_EQ(b.EndCode([&] { b.Post(0); }), 1);
  EXPECT_LOGGED(b, "Error locking message database: 10335");
  EXPECT_EQ(b.host.console.draws.size(), 50u);
  EXPECT_TRUE(b.host.console.saved);  // the notice stays after giving up
  EXPECT_EQ(b.IndexBytes(), ix);

  Board ok(NetworkedHome());
  ok.OpenUsers();
  ok.OpenBase();
  ok.host.RefuseLocks(50);
  EXPECT_EQ(ok.Post(0), 1);
}

// A release that is refused ends the run when the scope is left normally; through an
// exception it is tried once without a report, and the exception comes out as thrown.
TEST(MessageBaseLock, ARefusedReleaseEndsTheRunOnlyWhenNothingElseDoes) {
  const FixtureHome home = NetworkedHome();
  for (const bool throwing : {false, true}) {
    Board b(home);
    b.OpenUsers();
    b.OpenBase();
    b.host.RefuseUnlocks(-1);
    if (throwing) {
      EXPECT_THROW(
          {
            const MessageBaseLock lock(b.base);
            throw std::runtime_error("a failure while locked");
          },
          std::runtime_error);
      EXPECT_EQ(b.ErrorLog(), "");
    } else {
      EXPECT_EQ(b.EndCode([&] { const MessageBaseLock lock(b.base); }), 1);
      EXPECT_NE(b.ErrorLog().find("ERROR! Error unlocking message database"), std::string::npos) << b.ErrorLog();
    }
    b.host.ClearFaults();
  }
}

TEST(ReadIndexHeader, AHeaderHeldByAnotherNodeIsReadAgain) {
  Board b;
  b.host.console.terminal = true;  // the notice is drawn on a terminal
  b.OpenUsers();
  b.OpenBase();
  b.host.FailReadAfter(1, kDosAccessDenied, "MSG0.IX");
  ASSERT_EQ(b.Post(0), 1);
  EXPECT_EQ(b.host.console.draws.size(), 1u);
  EXPECT_FALSE(b.host.console.saved);
  EXPECT_EQ(b.IndexHeader(), (MessageIndexHeader{6, 1, 2}));
}

// On an unshared home nobody else writes the base: the index header an add wrote is the one
// the next add starts from, unread (a read of MSG0.IX would fail here). On a network it is
// read under the lock every time, and another station's message is counted.
TEST(ReadIndexHeader, OnAnUnsharedHomeTheHeaderThisRunWroteIsNotReadAgain) {
  Board b;
  b.OpenUsers();
  b.OpenBase();
  ASSERT_EQ(b.Post(0), 1);
  b.host.FailReadAfter(1, kDosReadFault, "MSG0.IX");
  ASSERT_EQ(b.Post(0), 2);
  b.host.ClearFaults();
  EXPECT_EQ(b.IndexHeader(), (MessageIndexHeader{6, 2, 3}));

  Board n(NetworkedHome());
  n.OpenUsers();
  n.OpenBase();
  ASSERT_EQ(n.Post(0), 1);
  PostFromAnotherStation(n, 0, 0);
  ASSERT_EQ(n.Post(0), 3);
  EXPECT_EQ(n.IndexHeader(), (MessageIndexHeader{6, 3, 4}));
}

// ---- Failed writes during an add.

struct WriteFault {
  const char* what;
  int n;  // the n-th write to the message files during the add fails
};

TEST(AddMessage, AFailedWriteLeavesTheBaseAsItWas) {
  // Writes of a third message to a user whose ring is 1 <-> 2: entry, header with text, the
  // head rewritten, the last message rewritten, and the index header.
  const WriteFault faults[] = {{"index entry", 1},  {"header and text", 2}, {"head rewrite", 3},
                               {"last rewrite", 4}, {"index header", 5}};
  for (const WriteFault& f : faults) {
    Board b;
    b.OpenUsers();
    b.AddUser("JOHN DOE", 42);
    b.OpenBase();
    ASSERT_EQ(b.Post(42), 1);
    ASSERT_EQ(b.Post(42), 2);
    const std::string ix = b.IndexBytes(), dat = b.DataBytes(), uc = ReadFile(b.Path("USERCONF.DAT"));
    b.host.FailWriteAfter(f.n, kDosWriteFault, "MSG0.");
    EXPECT_EQ(b.EndCode([&] { b.Post(42); }), 1) << f.what;
    if (f.n == 3 || f.n == 4) {
      EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Error writing message header: 10070");
    } else {
      EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Error writing index header: 9529");
    }
    EXPECT_EQ(b.IndexBytes(), ix) << f.what;
    EXPECT_EQ(b.DataBytes(), dat) << f.what;
    EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), uc) << f.what;
    EXPECT_EQ(b.base.addedCount, 2) << f.what;
    // The lock was given up: the next add goes through and the ring is whole.
    b.host.ClearFaults();
    EXPECT_EQ(b.Post(42), 3) << f.what;
    EXPECT_EQ(b.Stored(1).PrevToUser(), 3) << f.what;
    EXPECT_EQ(b.Stored(2).NextToUser(), 3) << f.what;
    EXPECT_EQ(b.Stored(3).NextToUser(), 1) << f.what;
    EXPECT_EQ(b.Stored(3).PrevToUser(), 2) << f.what;
  }
}

// An add that made the addressee's ListHead in a group record that was there already, and
// whose index header then cannot be written: the ListHead goes back to what it was (under
// the users lock, taken again for it), and both files of the base return to their sizes.
TEST(AddMessage, AFailedAddPutsTheListHeadItSetBack) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.OpenBase();
  ASSERT_EQ(b.Post(42), 1);  // John's group record, with his head in conference 0
  CloseMessageBase(b.base);
  b.OpenBase(1);
  const std::string ix = b.IndexBytes(1), dat = b.DataBytes(1), uc = ReadFile(b.Path("USERCONF.DAT"));
  b.host.FailWriteAfter(2, kDosWriteFault, "MSG1.IX");  // entry, then the index header
  EXPECT_EQ(b.EndCode([&] { b.Post(42); }), 1);
  EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 1) : Error writing index header: 9529");
  b.host.ClearFaults();
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), uc);
  EXPECT_EQ(b.IndexBytes(1), ix);
  EXPECT_EQ(b.DataBytes(1), dat);
  EXPECT_EQ(b.users.table.lockDepth, 0);
  EXPECT_EQ(b.Post(42), 1);
  EXPECT_EQ(b.ListHeadOf(42, 1), 1);
  EXPECT_EQ(b.ListHeadOf(42, 0), 1);
}

// When the ring cannot be put back after a failed write (here the ListHead the add stored
// cannot be written back), the message is not cut off: it stays whole past MessageCount, so
// the ListHead names a message that is there, and the next open finishes the add.
TEST(AddMessage, ARingThatCannotBePutBackKeepsTheMessageForTheNextOpen) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.OpenBase();
  ASSERT_EQ(b.Post(0), 1);
  b.host.FailWriteAfter(2, kDosWriteFault, "MSG0.IX");  // the index header
  b.host.CutNextWriteOf(63, 0);                          // the group record's old bytes
  EXPECT_EQ(b.EndCode([&] { b.Post(42); }), 1);
  b.host.ClearFaults();
  EXPECT_EQ(b.IndexHeader(), (MessageIndexHeader{6, 1, 2}));
  EXPECT_EQ(b.Entries().size(), 2u);
  EXPECT_EQ(b.ListHeadOf(42), 2);
  CloseMessageBase(b.base);
  b.OpenBase();
  EXPECT_EQ(b.IndexHeader(), (MessageIndexHeader{6, 2, 3}));
  EXPECT_EQ(b.Stored(2).PrevToUser(), 2);
  EXPECT_EQ(b.Post(0), 3);
  EXPECT_EQ(b.ListHeadOf(42), 2);
}

// An entry whose header holds another number, met while linking, ends the run before
// anything of the add is written.
TEST(AddMessage, ANumberMismatchWhileLinkingEndsTheRunWithNothingWritten) {
  Board b;
  b.JohnWithARingOfTwo();
  CloseMessageBase(b.base);
  // Message 2's header claims to be message 9.
  MessageHeader second = b.Stored(2);
  second.SetMessageNumber(9);
  const std::vector<MessageIndexEntry> entries = b.Entries();
  std::string dat = b.DataBytes();
  dat.replace(size_t(entries[1].headerOffset), kMessageHeaderSize, reinterpret_cast<const char*>(second.data()),
              kMessageHeaderSize);
  WriteFile(b.Path("MSG0.DAT"), dat);
  b.OpenBase();
  const std::string ix = b.IndexBytes(), before = b.DataBytes(), uc = ReadFile(b.Path("USERCONF.DAT"));
  EXPECT_EQ(b.EndCode([&] { b.Post(42); }), 1);
  EXPECT_LOGGED(b, "MsgNumber mismatch, conf=0 ie=2 hdr=9");
  EXPECT_EQ(b.IndexBytes(), ix);
  EXPECT_EQ(b.DataBytes(), before);
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), uc);
  // A message to ALL touches no ring and still goes in.
  EXPECT_EQ(b.Post(0), 3);
}

TEST(AddMessage, AFullDiskLeavesNoHalfWrittenMessage) {
  // Room for: nothing, part of the entry, the entry and part of the header, all but the
  // last text byte.
  const int64_t rooms[] = {0, 3, 6 + 100, 6 + 348 + 4};
  for (int64_t room : rooms) {
    Board b;
    b.OpenUsers();
    b.AddUser("JOHN DOE", 42);
    b.OpenBase();
    const std::string ix = b.IndexBytes(), dat = b.DataBytes();
    b.host.DiskFullAfterBytes(room, "MSG0.");
    EXPECT_EQ(b.EndCode([&] { b.Post(42, "Hello\r"); }), 1) << room;
    EXPECT_LOGGED(b, "MESSAGE DATABASE (Conference 0) : Error writing index header: 9601");
    EXPECT_EQ(b.IndexBytes(), ix) << room;
    EXPECT_EQ(b.DataBytes(), dat) << room;
    EXPECT_EQ(b.ListHeadOf(42), 0) << room;  // the ring the add started is taken back
    b.host.ClearFaults();
    EXPECT_EQ(b.Post(42), 1) << room;
    EXPECT_EQ(b.ListHeadOf(42), 1) << room;
  }
}

}  // namespace
}  // namespace bx::wildcat::testing
