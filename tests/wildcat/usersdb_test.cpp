// The users database wrapper and USERCONF.DAT: opening and creating, the layout for any
// conference count, the creation order of a user's records, key moves on update, walks,
// busy retries and failed writes.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "board_fixture.h"

namespace bx::wildcat::testing {
namespace {

std::string U16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string I32(int32_t v) {
  uint8_t raw[4];
  PutI32(raw, v);
  return std::string(reinterpret_cast<char*>(raw), 4);
}

FixtureHome Conferences(uint16_t n) {
  FixtureHome home;
  home.conferenceCount = n;
  return home;
}

TEST(UserConfLayout, SizesForAnyConferenceCount) {
  struct Case {
    uint16_t n, groups, perGroup;
    uint32_t directory, group;
  };
  const Case cases[] = {{1, 1, 1, 7, 18},         {250, 1, 250, 7, 1263},    {1024, 1, 1024, 7, 5133},
                        {1025, 2, 513, 11, 2578}, {2000, 2, 1000, 11, 5013}, {65535, 64, 1024, 259, 5133}};
  for (const Case& c : cases) {
    UserConfLayout l = UserConfLayoutFor(c.n);
    EXPECT_EQ(l.groupCount, c.groups) << c.n;
    EXPECT_EQ(l.perGroup, c.perGroup) << c.n;
    EXPECT_EQ(l.directorySize, c.directory) << c.n;
    EXPECT_EQ(l.groupSize, c.group) << c.n;
  }
  EXPECT_EQ(UserConfLayoutFor(0).groupCount, 0);
}

TEST(OpenUsersDatabase, MissingFilesAreCreated) {
  Board b;
  b.OpenUsers();
  EXPECT_EQ(b.engine.RecordLength(b.users.table.block), 733);
  EXPECT_EQ(b.engine.KeyCount(b.users.table.block), 6);
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10));
  CloseUsersDatabase(b.users);
  EXPECT_FALSE(b.users.open);
  CloseUsersDatabase(b.users);  // a second close does nothing
}

TEST(OpenUsersDatabase, UserConfForAnotherConferenceCountEndsTheRun) {
  Board b(Conferences(251));
  WriteFile(b.Path("USERCONF.DAT"), U16(250));
  EXPECT_EQ(b.EndCode([&] { OpenUsersDatabase(b.users); }), 1);
  EXPECT_LOGGED(b, "Error opening USERCONF.DAT: 9907");
  EXPECT_FALSE(b.users.open);
  EXPECT_EQ(b.users.table.block, nullptr);  // the table was closed again

  Board shortFile;
  WriteFile(shortFile.Path("USERCONF.DAT"), "\x0A");
  EXPECT_EQ(shortFile.EndCode([&] { OpenUsersDatabase(shortFile.users); }), 1);
  EXPECT_LOGGED(shortFile, "Error opening USERCONF.DAT: 9907");

  struct Case {
    bool creates;  // false: nothing can be created in the users directory
    const char* line;
  };
  for (Case c : {Case{false, "Error opening USERCONF.DAT: 10075"}, Case{true, "Error opening USERCONF.DAT: 10070"}}) {
    Board b2;
    b2.OpenUsers();  // ALLUSERS exists from here on
    CloseUsersDatabase(b2.users);
    std::filesystem::remove(b2.Path("USERCONF.DAT"));
    WriteFile(b2.Path("BULLETIX.err"), "");  // the log is appended to, not created
    b2.host.FailOpen("USERCONF", kDosAccessDenied);
    if (!c.creates) b2.host.FailCreate("", kDosAccessDenied);
    EXPECT_EQ(b2.EndCode([&] { OpenUsersDatabase(b2.users); }), 1);
    EXPECT_LOGGED(b2, c.line);
  }
}

// A header giving another record length or key count would have reads run past the
// 733-byte user record and keys built for a layout the table does not have.
TEST(OpenUsersDatabase, AHeaderOfAnotherLayoutIsRefusedAsDamaged) {
  struct Case {
    size_t offset;
    std::string bytes;
    const char* line;
  };
  const Case cases[] = {
      {12, I32(2000), "ALLUSERS is damaged: its header gives records of 2000 bytes and 6 keys, not 733 and 6"},
      {12, I32(100), "ALLUSERS is damaged: its header gives records of 100 bytes and 6 keys, not 733 and 6"},
      {16, std::string(1, '\x03'), "ALLUSERS is damaged: its header gives records of 733 bytes and 3 keys, not 733 and 6"},
  };
  for (const Case& c : cases) {
    Board b;
    b.OpenUsers();
    b.AddUser("MARY ANN SMITH", 3, "VIP");
    CloseUsersDatabase(b.users);
    std::string data = ReadFile(b.Path("ALLUSERS.DAT"));
    data.replace(c.offset, c.bytes.size(), c.bytes);
    data.resize(4096, '\0');  // room for what the bad length would read
    WriteFile(b.Path("ALLUSERS.DAT"), data);
    EXPECT_EQ(b.EndCode([&] { OpenUsersDatabase(b.users); }), 1) << c.line;
    EXPECT_NE(b.ErrorLog().find(c.line), std::string::npos) << b.ErrorLog();
    EXPECT_NE(b.ErrorLog().find("(see bulletix-inspect check): 10010"), std::string::npos) << b.ErrorLog();
    EXPECT_FALSE(b.users.open);
    EXPECT_EQ(b.users.table.block, nullptr);
  }
}

TEST(OpenUsersDatabase, NoConferencesIsRefused) {
  FixtureHome home = Conferences(0);
  home.conferences.clear();
  Board b(home);
  EXPECT_EQ(b.EndCode([&] { OpenUsersDatabase(b.users); }), 1);
  EXPECT_LOGGED(b, "Error opening USERCONF.DAT - no conferences configured");
  EXPECT_FALSE(std::filesystem::exists(b.Path("USERCONF.DAT")));
  EXPECT_FALSE(std::filesystem::exists(b.Path("ALLUSERS.DAT")));
}

// ---- A user's records in USERCONF.DAT.

TEST(UserConf, FirstUseCreatesDirectoryThenGroupInThatOrder) {
  Board b;  // 10 conferences: one group of 10, directory 7 bytes, group 63 bytes
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  UserRecord u = b.User(42);
  ASSERT_EQ(u.UserConfPosition(), 0);
  {
    UserConfView view(b.users, u);
    EXPECT_EQ(view.ListHead(4), 0);  // reading alone creates the records
  }
  EXPECT_EQ(u.UserConfPosition(), 2);
  EXPECT_EQ(b.User(42).UserConfPosition(), 2);  // stored in ALLUSERS
  std::string group = U16(63) + '\x01' + I32(42) + U16(0) + I32(9) + std::string(50, '\0');
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10) + U16(7) + '\0' + I32(9) + group);

  {
    UserConfView view(b.users, u);
    view.SetListHead(4, 77);
    EXPECT_EQ(view.ListHead(4), 77);
  }
  group.replace(13 + 5 * 4 + 3, 2, U16(77));
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10) + U16(7) + '\0' + I32(9) + group);
}

// Setting a head (the first message of a ring) for a user without records writes the
// directory and the group record in one append, with the bytes they end with, and only then
// names them in the user record: a failure anywhere leaves no position naming a record that
// is not there, at most records that nobody names.
TEST(UserConf, ANewHeadWritesTheNewRecordsOnceThenNamesThem) {
  std::string group = U16(63) + '\x01' + I32(42) + U16(0) + I32(9) + std::string(50, '\0');
  group.replace(13 + 5 * 4 + 3, 2, U16(77));
  const std::string claimed = U16(10) + U16(7) + '\0' + I32(9) + group;
  struct Case {
    const char* failing;  // the file whose first write fails; "" for none
    std::string left;     // USERCONF.DAT afterwards
    int32_t position;     // the user's UserConfPosition afterwards
  };
  const Case cases[] = {
      {"USERCONF", U16(10), 0},  // the records: cut back
      {"ALLUSERS", claimed, 0},  // the user record: the records stay, named by nobody
      {"", claimed, 2},
  };
  for (const Case& c : cases) {
    Board b;
    b.OpenUsers();
    b.AddUser("JOHN DOE", 42);
    UserRecord u = b.User(42);
    const int writesBefore = b.host.WriteCount();
    if (*c.failing) b.host.FailWriteAfter(1, kDosWriteFault, c.failing);
    UserConfView view(b.users, u);
    if (!*c.failing) {
      view.SetListHead(4, 77);
      EXPECT_EQ(b.host.WriteCount() - writesBefore, 1 + 1);  // the records, the user record
    } else {
      EXPECT_EQ(b.EndCode([&] { view.SetListHead(4, 77); }), 1) << c.failing;
    }
    b.host.ClearFaults();
    EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), c.left) << c.failing;
    EXPECT_EQ(b.User(42).UserConfPosition(), c.position) << c.failing;
  }

  // A head already there is read without writing anything; a group that exists with no head
  // in the conference gets the new one stored; a user without records reads as no head and
  // nothing is made.
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.AddUser("JANE ROE", 43);
  UserRecord u = b.User(42), other = b.User(43);
  const int writes = b.host.WriteCount();
  { EXPECT_EQ(UserConfView(b.users, other).PeekListHead(4), 0); }
  EXPECT_EQ(b.host.WriteCount(), writes);
  { UserConfView(b.users, u).SetListHead(4, 77); }
  const int afterSet = b.host.WriteCount();
  { EXPECT_EQ(UserConfView(b.users, u).PeekListHead(4), 77); }
  EXPECT_EQ(b.host.WriteCount(), afterSet);
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), claimed);
  { UserConfView(b.users, u).SetListHead(5, 88); }
  group.replace(13 + 5 * 5 + 3, 2, U16(88));
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10) + U16(7) + '\0' + I32(9) + group);
}

// Views share one group buffer, lent to one view at a time: views alive together keep
// groups of their own, and a view made later gets the buffer back.
TEST(UserConf, ViewsAliveTogetherKeepGroupsOfTheirOwn) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  b.AddUser("JANE ROE", 43);
  UserRecord john = b.User(42), jane = b.User(43);
  const TableLock lock(b.users.table);  // one hold: each view answers from the group it loaded
  UserConfView first(b.users, john);
  first.SetListHead(4, 77);
  {
    UserConfView second(b.users, jane);
    second.SetListHead(4, 88);
    EXPECT_EQ(second.PeekListHead(4), 88);
  }
  EXPECT_EQ(first.PeekListHead(4), 77);
  UserConfView third(b.users, jane);
  EXPECT_EQ(third.PeekListHead(4), 88);
  EXPECT_EQ(third.ListHead(4), 88);
}

TEST(UserConf, ConferenceFifteenHundredOfTwoThousandIsGroupOneEntryFiveHundred) {
  Board b(Conferences(2000));
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  UserRecord u = b.User(42);
  UserConfView view(b.users, u);
  view.SetListHead(1500, 9);
  std::string uc = ReadFile(b.Path("USERCONF.DAT"));
  ASSERT_EQ(uc.size(), 2u + 11 + 5013);
  const auto* p = reinterpret_cast<const uint8_t*>(uc.data());
  EXPECT_EQ(GetI32(p + 2 + 3), 0);       // group 0 not created
  EXPECT_EQ(GetI32(p + 2 + 7), 13);      // group 1 right after the directory
  EXPECT_EQ(GetU16(p + 13 + 7), 1);      // its Group field
  EXPECT_EQ(GetU16(p + 13 + 13 + 5 * 500 + 3), 9);
  EXPECT_EQ(view.ListHead(1500), 9);
}

// A view read in one hold of the users lock and changed in a later one stores its change
// on the group as it is then: another node's ListHead written in between is kept.
TEST(UserConf, AChangeAfterTheLockWasGivenUpKeepsAnotherNodesChange) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  UserRecord u = b.User(42);
  UserConfView view(b.users, u);
  EXPECT_EQ(view.ListHead(4), 0);  // read (and created) in a hold of its own
  std::string uc = ReadFile(b.Path("USERCONF.DAT"));
  const size_t entry2 = 2 + 7 + 13 + 5 * 2 + 3;
  uc.replace(entry2, 2, U16(55));  // another node sets conference 2's head
  WriteFile(b.Path("USERCONF.DAT"), uc);
  view.SetListHead(4, 77);
  uc.replace(entry2 + 5 * 2, 2, U16(77));
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), uc);

  // Within one hold the group read is the one changed: the same bytes come out.
  {
    const TableLock lock(b.users.table);
    UserConfView held(b.users, u);
    EXPECT_EQ(held.ListHead(2), 55);
    held.SetListHead(2, 66);
  }
  uc.replace(entry2, 2, U16(66));
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), uc);
}

TEST(UserConf, AGroupRecordOfAnotherGroupNeedsRepair) {
  Board b;
  UserRecord u = b.OpenUsersWithJohn();
  { UserConfView(b.users, u).ListHead(0); }
  std::string uc = ReadFile(b.Path("USERCONF.DAT"));
  uc.replace(9 + 7, 2, U16(3));  // the group record claims to be group 3
  WriteFile(b.Path("USERCONF.DAT"), uc);
  UserConfView view(b.users, u);
  EXPECT_EQ(b.EndCode([&] { view.ListHead(0); }), 1);
  EXPECT_LOGGED(b, "USERCONF.DAT needs repair - run WCREPAIR");

  // A buffer holding another group is not stored.
  UserConfGroup other;
  other.bytes.assign(63, 0);
  PutU16(other.bytes.data() + 7, 1);
  StoreUserConfGroup(b.users, 0, other);
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), uc);
}

TEST(UserConf, AFailedAppendLeavesNoRecordPointingNowhere) {
  Board b;
  UserRecord u = b.OpenUsersWithJohn();
  b.host.DiskFullAfterBytes(3, "USERCONF");  // room for part of the directory
  UserConfView view(b.users, u);
  EXPECT_EQ(b.EndCode([&] { view.ListHead(0); }), 1);
  EXPECT_LOGGED(b, "I/O Error writing USERCONF.DAT: 101");
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10));
  b.host.ClearFaults();
  EXPECT_EQ(b.User(42).UserConfPosition(), 0);

  // Room for the directory but not the group record that goes out with it: both are cut.
  UserRecord again = b.User(42);
  b.host.DiskFullAfterBytes(7 + 10, "USERCONF");
  UserConfView second(b.users, again);
  EXPECT_EQ(b.EndCode([&] { second.ListHead(0); }), 1);
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10));
  b.host.ClearFaults();
  EXPECT_EQ(b.User(42).UserConfPosition(), 0);

  // A user with a directory: the new group record is appended before the directory names
  // it; when it does not fit, the directory is left as it was.
  UserRecord third = b.User(42);
  { UserConfView(b.users, third).ListHead(0); }
  Board big(Conferences(2000));
  big.OpenUsers();
  big.AddUser("JOHN DOE", 42);
  UserRecord u2 = big.User(42);
  { UserConfView(big.users, u2).ListHead(0); }  // directory and group 0
  const std::string before = ReadFile(big.Path("USERCONF.DAT"));
  big.host.DiskFullAfterBytes(100, "USERCONF");
  UserRecord again2 = big.User(42);
  UserConfView group1(big.users, again2);
  EXPECT_EQ(big.EndCode([&] { group1.ListHead(1500); }), 1);
  EXPECT_EQ(ReadFile(big.Path("USERCONF.DAT")), before);
}

// Where the file ends cannot be found: nothing is appended anywhere, the run ends.
TEST(UserConf, AnEndThatCannotBeFoundWritesNothing) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  UserRecord u = b.User(42);
  b.host.FailSeek(kDosGeneralFailure, 1, "USERCONF");
  UserConfView view(b.users, u);
  EXPECT_EQ(b.EndCode([&] { view.ListHead(0); }), 1);
  EXPECT_LOGGED(b, "I/O Error reading USERCONF.DAT: 6");
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10));
  b.host.ClearFaults();
  EXPECT_EQ(b.User(42).UserConfPosition(), 0);
}

// A writer that stopped between storing a position and appending the record leaves the
// position at the end of the file: the record is made there when next needed.
TEST(UserConf, APositionAtTheEndOfTheFileIsARecordNeverWritten) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  {
    // The user record names a directory at offset 2 that was never appended.
    UserRecord before = b.User(42), u = before;
    u.SetUserConfPosition(2);
    RewriteTableRecord(b.users.table, before.data(), u.data());
  }
  UserRecord u = b.User(42);
  { EXPECT_EQ(UserConfView(b.users, u).ListHead(4), 0); }
  std::string group = U16(63) + '\x01' + I32(42) + U16(0) + I32(9) + std::string(50, '\0');
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10) + U16(7) + '\0' + I32(9) + group);
  EXPECT_EQ(b.User(42).UserConfPosition(), 2);

  // The directory names a group record at the end that was never appended.
  WriteFile(b.Path("USERCONF.DAT"), U16(10) + U16(7) + '\0' + I32(9));
  UserRecord again = b.User(42);
  { EXPECT_EQ(UserConfView(b.users, again).ListHead(4), 0); }
  EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), U16(10) + U16(7) + '\0' + I32(9) + group);

  // A record within the file that reads short is an I/O error, not a record to make anew.
  const std::string whole = ReadFile(b.Path("USERCONF.DAT"));
  for (int n : {0, 1}) {  // the directory, then the group record
    b.host.FailReadAfter(n, kDosShortRead, "USERCONF");
    UserRecord third = b.User(42);
    UserConfView view(b.users, third);
    EXPECT_EQ(b.EndCode([&] { view.ListHead(4); }), 1) << n;
    EXPECT_LOGGED(b, "I/O Error reading USERCONF.DAT: 100");
    EXPECT_EQ(ReadFile(b.Path("USERCONF.DAT")), whole) << n;
    b.host.ClearFaults();
  }
}

// ---- The table wrapper.

TEST(UsersDatabase, WalksByNameAndByLevel) {
  Board b;
  b.OpenUsers();
  b.AddUser("MARY ANN SMITH", 3, "VIP");
  b.AddUser("JOHN SMITH", 1, "NORMAL");
  b.AddUser("CHER", 2, "NORMAL");
  b.AddUser("ADAM ZED", 4, "NORMAL");

  std::vector<int32_t> ids;
  ResetTableKey(b.users.table, kKeyByLastFirstName);
  int32_t r = 0;
  std::string key;
  UserRecord u;
  while (NextTableKey(b.users.table, kKeyByLastFirstName, r, key)) {
    ASSERT_TRUE(ReadTableRecord(b.users.table, r, u.data()));
    ids.push_back(u.UserId());
  }
  EXPECT_EQ(TableStatus(b.users.table), 10250);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1, 3, 4}));  // CHER, SMITH JOHN, SMITH MARY ANN, ZED ADAM

  ids.clear();
  UserRecord probe;
  probe.SetSecLevelName("NORMAL");
  key = UserKey(probe, kKeyByLevel, CaseMap{});
  for (bool ok = SearchTableKey(b.users.table, kKeyByLevel, r, key); ok; ok = NextTableKey(b.users.table, kKeyByLevel, r, key)) {
    ASSERT_TRUE(ReadTableRecord(b.users.table, r, u.data()));
    if (u.SecLevelName() != "NORMAL") break;
    ids.push_back(u.UserId());
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1, 4}));

  EXPECT_TRUE(FindTableKey(b.users.table, kKeyByName, r, "CHER"));
  EXPECT_FALSE(FindTableKey(b.users.table, kKeyByName, r, "NOBODY"));
  EXPECT_EQ(TableStatus(b.users.table), isam::kKeyNotFound);
}

TEST(UsersDatabase, UpdateMovesOnlyTheKeysThatChanged) {
  Board b;
  b.OpenUsers();
  int32_t r = b.AddUser("JOHN DOE", 42);
  UserRecord before = b.User(42);
  const std::string ix = ReadFile(b.Path("ALLUSERS.IX"));

  UserRecord after = before;
  after.SetUserConfPosition(1234);
  UpdateTableRecord(b.users.table, r, before.data(), after.data());
  EXPECT_EQ(ReadFile(b.Path("ALLUSERS.IX")), ix);  // no index touched
  EXPECT_EQ(b.User(42).UserConfPosition(), 1234);

  // No key text is built from the USERCONF.DAT position, whatever the rest of the record
  // holds: that is what lets such an update leave the indexes alone without looking.
  const TableProfile& profile = b.users.table.profile;
  std::mt19937 random(1);
  for (int i = 0; i < 200; ++i) {
    UserRecord any;
    for (uint8_t& byte : any.bytes) byte = uint8_t(random());
    UserRecord moved = any;
    moved.SetUserConfPosition(int32_t(random()));
    for (int k = 1; k <= profile.keyCount; ++k) {
      ASSERT_EQ(profile.keyText(any.data(), k), profile.keyText(moved.data(), k)) << "key " << k;
    }
  }

  int32_t found = 0;
  UserRecord aliased = after;
  aliased.SetAlias("Joe");
  UpdateTableRecord(b.users.table, r, after.data(), aliased.data());
  EXPECT_TRUE(FindTableKey(b.users.table, kKeyByAlias, found, "JOE"));
  EXPECT_EQ(b.engine.EntryCount(b.users.table.block, 4), 1);

  UserRecord renamed = aliased;
  renamed.SetAlias("");
  renamed.SetName("JOHN DOUGH");
  UpdateTableRecord(b.users.table, r, aliased.data(), renamed.data());
  EXPECT_EQ(b.engine.EntryCount(b.users.table.block, 4), 0);
  EXPECT_FALSE(FindTableKey(b.users.table, kKeyByName, found, "JOHN DOE"));
  EXPECT_TRUE(FindTableKey(b.users.table, kKeyByName, found, "JOHN DOUGH"));
  EXPECT_TRUE(FindTableKey(b.users.table, kKeyByLastFirstName, found, UserKey(renamed, kKeyByLastFirstName, CaseMap{})));
  EXPECT_EQ(b.engine.EntryCount(b.users.table.block, 1), 1);

  // RewriteUser re-reads the stored record first: a stale copy does not undo the rename.
  UserRecord stale = before, moved = before;
  moved.SetUserConfPosition(99);
  RewriteTableRecord(b.users.table, stale.data(), moved.data());
  EXPECT_EQ(stale.Name(), "JOHN DOUGH");
  EXPECT_EQ(b.User(42).Name(), "JOHN DOE");  // moved carries the old name, so keys move back
  EXPECT_TRUE(FindTableKey(b.users.table, kKeyByName, found, "JOHN DOE"));
  EXPECT_EQ(b.users.table.lockDepth, 0);

  UserRecord nobody;
  nobody.SetUserId(7);
  RewriteTableRecord(b.users.table, nobody.data(), moved.data());  // not found: nothing written
  EXPECT_EQ(b.engine.EntryCount(b.users.table.block, 5), 1);
}

// Within one hold of the lock nobody else can change a record: RewriteTableRecord takes the
// record read (or written) in that hold as it is, and reads it again only in a later hold.
TEST(UsersDatabase, RewriteReadsTheRecordAgainOnlyInALaterHold) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  int32_t r = 0;
  UserRecord probe, u;
  probe.SetUserId(42);

  {
    const TableLock lock(b.users.table);
    ASSERT_TRUE(FindUserById(b.users, 42, r));
    ASSERT_TRUE(ReadTableRecord(b.users.table, r, u.data()));
    b.host.FailReadAfter(1, kDosReadFault, "ALLUSERS.DAT");  // any read of the record now fails
    UserRecord before = u, moved = u;
    moved.SetUserConfPosition(2);
    RewriteTableRecord(b.users.table, before.data(), moved.data());
    UserRecord again = moved;
    again.SetUserConfPosition(9);
    RewriteTableRecord(b.users.table, before.data(), again.data());  // the record as written in this hold
  }
  b.host.ClearFaults();
  EXPECT_EQ(b.User(42).UserConfPosition(), 9);

  // A later hold reads it afresh: the failing read ends the run and nothing is written.
  b.host.FailReadAfter(1, kDosReadFault, "ALLUSERS.DAT");
  UserRecord stale = u, later = u;
  later.SetUserConfPosition(77);
  EXPECT_EQ(b.EndCode([&] { RewriteTableRecord(b.users.table, stale.data(), later.data()); }), 1);
  b.host.ClearFaults();
  EXPECT_EQ(b.User(42).UserConfPosition(), 9);
}

// RewriteRecordBytes writes key-free bytes of the record the hold read with one write and
// nothing read; bytes keys are built from, or a copy that is not the hold's record, take the
// long way (the record looked up by id, the keys following the change).
TEST(UsersDatabase, RewriteRecordBytesTakesTheShortWayOnlyForTheHoldsKeyFreeBytes) {
  Board b;
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  const auto position = [](int32_t v) {
    std::array<uint8_t, 4> bytes{};
    PutI32(bytes.data(), v);
    return bytes;
  };
  int32_t r = 0;
  UserRecord u;
  {
    const TableLock lock(b.users.table);
    ASSERT_TRUE(FindUserById(b.users, 42, r));
    ASSERT_TRUE(ReadTableRecord(b.users.table, r, u.data()));
    b.host.FailReadAfter(1, kDosReadFault, "ALLUSERS");  // any read of the table now fails
    const int writes = b.host.WriteCount();
    EXPECT_TRUE(RewriteRecordBytes(b.users.table, u.data(), user_field::kUserConfPosition, position(5).data(), 4));
    EXPECT_EQ(b.host.WriteCount() - writes, 1);
    EXPECT_EQ(u.UserConfPosition(), 5);
    // The record as written is the hold's record still: a second change goes the short way too.
    EXPECT_TRUE(RewriteRecordBytes(b.users.table, u.data(), user_field::kUserConfPosition, position(6).data(), 4));
  }
  b.host.ClearFaults();
  EXPECT_EQ(b.User(42).UserConfPosition(), 6);

  // Outside the hold that read it, and for a field a key is built from, the long way.
  UserRecord renamed = u;
  renamed.SetName("JOHN DOUGH");
  EXPECT_TRUE(RewriteRecordBytes(b.users.table, u.data(), user_field::kName, renamed.data() + user_field::kName,
                                 user_field::kNameCapacity + 1));
  int32_t found = 0;
  EXPECT_TRUE(FindTableKey(b.users.table, kKeyByName, found, "JOHN DOUGH"));
  EXPECT_FALSE(FindTableKey(b.users.table, kKeyByName, found, "JOHN DOE"));
  EXPECT_EQ(b.User(42).UserConfPosition(), 6);
  UserRecord nobody;
  nobody.SetUserId(7);
  EXPECT_FALSE(RewriteRecordBytes(b.users.table, nobody.data(), user_field::kUserConfPosition, position(1).data(), 4));
  EXPECT_EQ(b.users.table.lockDepth, 0);
}

TEST(UsersDatabase, LockNestsAndBusyAnswersAreRetried) {
  Board b(NetworkedHome());
  b.OpenUsers();
  b.AddUser("JOHN DOE", 42);
  {
    const TableLock outer(b.users.table);
    const TableLock inner(b.users.table);
    EXPECT_EQ(b.users.table.lockDepth, 2);
  }
  EXPECT_EQ(b.users.table.lockDepth, 0);

  b.host.RefuseLocks(3);
  { const TableLock lock(b.users.table); }
  EXPECT_TRUE(b.host.console.draws.empty());  // no notice for the users database
  EXPECT_EQ(b.users.table.retries.counter, 0);

  b.host.RefuseLocks(-1);
  EXPECT_EQ(b.EndCode([&] { const TableLock lock(b.users.table); }), 1);
  EXPECT_NE(b.ErrorLog().find("ERROR! USERS DATABASE : Unable lock database after 50 retries!"), std::string::npos)
      << b.ErrorLog();
  EXPECT_EQ(b.users.table.retries.counter, 50);
}

// A scope left normally releases as the lock's owner does, a refusal ending the run; one left
// by an exception gives its levels up with one unreported attempt, and the exception that
// comes out is the one that was thrown.
TEST(UsersDatabase, TheLockGuardReleasesAsItsScopeIsLeft) {
  const FixtureHome home = NetworkedHome();
  for (const bool throwing : {false, true}) {
    Board b(home);
    b.OpenUsers();
    b.host.RefuseUnlocks(-1);
    if (throwing) {
      EXPECT_THROW(
          {
            const TableLock outer(b.users.table);
            const TableLock inner(b.users.table);
            throw std::runtime_error("a failure while locked");
          },
          std::runtime_error);
      EXPECT_EQ(b.ErrorLog(), "");
    } else {
      EXPECT_EQ(b.EndCode([&] { const TableLock lock(b.users.table); }), 1);
      EXPECT_NE(b.ErrorLog().find("ERROR! USERS DATABASE : "), std::string::npos) << b.ErrorLog();
    }
    EXPECT_EQ(b.users.table.lockDepth, 0);
    b.host.ClearFaults();
  }
}

// A walk's key step and record read under one read hold: one lock for both. A refused hold,
// or a busy answer inside it, leaves the reads to lock (and retry) for themselves.
TEST(UsersDatabase, AReadHoldTakesOneLockAndGivesWayToRetries) {
  Board b(NetworkedHome());
  b.OpenUsersWithJohnAndMary();
  ResetTableKey(b.users.table, 1);
  int32_t r = 0;
  std::string key;
  UserRecord u;
  auto step = [&] {
    TableReadHold hold(b.users.table);
    const bool held = b.users.table.readHeld;
    EXPECT_TRUE(NextTableKey(b.users.table, 1, r, key));
    EXPECT_TRUE(ReadTableRecord(b.users.table, r, u.data()));
    hold.End();
    EXPECT_FALSE(b.users.table.readHeld);
    return held;
  };
  int locks = b.host.LockCount();
  EXPECT_TRUE(step());
  EXPECT_EQ(b.host.LockCount() - locks, 1);
  EXPECT_EQ(u.UserId(), 42);

  b.host.RefuseLocks(12);  // the hold (12 tries in 768 ms): the reads lock for themselves
  EXPECT_FALSE(step());
  EXPECT_EQ(u.UserId(), 43);
  EXPECT_EQ(b.users.table.retries.counter, 0);

  // A busy read inside the hold: the hold ends before the retry pause, the retry locks.
  ResetTableKey(b.users.table, 1);
  {
    TableReadHold hold(b.users.table);
    ASSERT_TRUE(b.users.table.readHeld);
    EXPECT_TRUE(NextTableKey(b.users.table, 1, r, key));
    b.host.FailReadAfter(1, kDosSharingViolation, "ALLUSERS.DAT");
    locks = b.host.LockCount();
    EXPECT_TRUE(ReadTableRecord(b.users.table, r, u.data()));
    EXPECT_EQ(u.UserId(), 42);
    EXPECT_FALSE(b.users.table.readHeld);
    EXPECT_EQ(b.host.LockCount() - locks, 1);
    EXPECT_EQ(b.users.table.retries.counter, 0);
  }
}

TEST(UsersDatabase, HardFailuresEndTheRun) {
  Board b;
  b.OpenUsers();
  UserRecord u;
  EXPECT_EQ(b.EndCode([&] { ReadTableRecord(b.users.table, 99, u.data()); }), 1);
  EXPECT_NE(b.ErrorLog().find("ERROR! USERS DATABASE : Unable to lock database!: "), std::string::npos)
      << b.ErrorLog();

  // An update of the USERCONF.DAT position alone (which touches no index) whose record write
  // fails: the run ends, and the stored record and its keys are as they were.
  int32_t r = b.AddUser("JOHN DOE", 42);
  UserRecord before = b.User(42), after = before;
  after.SetUserConfPosition(1234);
  const std::string dat = ReadFile(b.Path("ALLUSERS.DAT")), ix = ReadFile(b.Path("ALLUSERS.IX"));
  b.host.FailWriteAfter(0, kDosWriteFault, "ALLUSERS");
  EXPECT_EQ(b.EndCode([&] { UpdateTableRecord(b.users.table, r, before.data(), after.data()); }), 1);
  // A failed engine call that is not busyness ends the run through the retry decision.
  EXPECT_NE(b.ErrorLog().find("ERROR! USERS DATABASE : Unable to lock database!: 10140"), std::string::npos)
      << b.ErrorLog();
  b.host.ClearFaults();
  EXPECT_EQ(ReadFile(b.Path("ALLUSERS.DAT")), dat);
  EXPECT_EQ(ReadFile(b.Path("ALLUSERS.IX")), ix);
}

}  // namespace
}  // namespace bx::wildcat::testing
