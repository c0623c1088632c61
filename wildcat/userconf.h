// Per-user conference data: USERCONF.DAT in UserFilesDir (name appended directly).
//
// Layout for N conferences (N = ConferenceCount of MAKEWILD.DAT, 1 or more):
//   G = (N + 1023) div 1024 groups, P = (N + G - 1) div G conferences per group;
//   conference c lives in group c div P at index c mod P.
//
//   offset 0   u16   N, the count the file was laid out for (must equal the configuration's)
//   then records, each appended at the end of the file and never moved:
//
//   UserConfDirectory (one per user, D = 4G + 3 bytes, at the user's UserConfPosition)
//     0 u16 RecordSize (= D) | 2 u8 RecordType (= 0) | 3 + 4g i32 GroupPosition[g]
//     (0 or negative: group g not created yet)
//   UserConfGroup (one per user and group, R = 5P + 13 bytes, at most 5133)
//     0 u16 RecordSize (= R) | 2 u8 RecordType (= 1) | 3 i32 UserId | 7 u16 Group
//     9 i32 Position (the record's own offset) | 13 + 5i UserConfEntry for conference gP + i
//   UserConfEntry (5 bytes)
//     0 3 bytes the BBS's own (kept as read; zero in new records) | 3 u16 ListHead
//     (first message of the user's ring in the conference; 0 = no ring)
//
// A user's records are created when first needed, new records before the positions that
// name them: a user without a directory gets the directory and the group record in one
// append (they lie side by side, the directory already naming the group), then the user
// record's UserConfPosition (in ALLUSERS); a user with a directory gets the group record
// appended, then the directory's GroupPosition rewritten. A group made to receive a ring's
// head is appended with that head in it: each record is written once with the bytes it
// ends with. A writer stopped in between leaves records that no position names (harmless:
// they are never read, and the next need makes the records anew at the end). A position at
// or past the end of the file (left by writers that stored positions first) is read as no
// record too.
//
// The file has no locks of its own: every read and write happens under the users table's
// lock (a TableLock on the users table, keyedtable.h), which the BBS's nodes take too.
// What an add changes here is put back through RestoreListHead, never by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "wildcat/users.h"

namespace bx::wildcat {

struct UsersDatabase;

constexpr const char* kUserConfFileName = "USERCONF.DAT";
// The status of a USERCONF.DAT whose header is missing, short, or not the configured
// conference count.
constexpr int16_t kUserConfWrongHeader = 9907;
constexpr uint32_t kConferencesPerGroupMax = 1024;

struct UserConfLayout {
  uint16_t conferenceCount = 0;  // N
  uint16_t groupCount = 0;       // G (0 for N = 0: no layout)
  uint16_t perGroup = 0;         // P
  uint32_t directorySize = 0;    // D
  uint32_t groupSize = 0;        // R
};
// The layout for N conferences; groupCount 0 when N is 0.
UserConfLayout UserConfLayoutFor(uint16_t conferenceCount);

struct UserConfFile {
  FileHandle handle = kNoHandle;
  std::string name;  // UserFilesDir + "USERCONF.DAT"
  UserConfLayout layout;
  bool open = false;
  // The file's end after this run's last append (-1: not known; ask), and the users table's
  // others' change count then. Every append is made under the users lock, so the end stands
  // for the next append where nobody else can have appended since: on an unshared home
  // (NetworkKind 0: no node, and the home lock keeps other runs away), and on a network with
  // the users table journaled while no other station has held its lock since
  // (KeyedTable::othersAnnounceEveryHold).
  int64_t knownEnd = -1;
  uint32_t knownEndOthers = 0;
  // Buffers for a user's directory and for a directory and group read or written in one
  // call, kept for as long as the file is open so that a load allocates nothing; and the
  // bytes of a group, lent to each UserConfView (one per message added) for its group.
  std::vector<uint8_t> directoryBuffer;
  std::vector<uint8_t> pairBuffer;
  std::vector<uint8_t> groupBuffer;
};

// Opens (creating when missing, with the 2-byte header) USERCONF.DAT. False with *status
// 10075 (cannot be created), 10070 (created but cannot be reopened) or 9907 (header
// missing, short or not N; the file is then closed).
bool OpenUserConfFile(Host& host, const std::string& name, uint16_t conferenceCount, UserConfFile& file,
                      int16_t* status);
void CloseUserConfFile(Host& host, UserConfFile& file);

// One user's record for one group: R bytes.
struct UserConfGroup {
  std::vector<uint8_t> bytes;

  uint16_t RecordSize() const;
  uint8_t RecordType() const;
  int32_t UserId() const;
  int16_t Group() const;
  int32_t Position() const;
  uint16_t ListHead(uint16_t index) const;  // index within the group (c mod P)
  void SetListHead(uint16_t index, uint16_t number);
};

// An entry to fill in a group record before it is first written: entry `index` (c mod P)
// gets ListHead `number`.
struct ListHeadSeed {
  uint16_t index = 0;
  uint16_t number = 0;
};

// Finds (creating when missing) the user's group record g and reads it into `buffer`; the
// user's UserConfPosition may be set (and stored through RewriteTableRecord). True when the group
// record was made here; it is then written with `seed` (when given) already filled in.
// Fatal "I/O Error reading USERCONF.DAT" / "I/O Error writing USERCONF.DAT" with the I/O
// error, or "USERCONF.DAT needs repair - run WCREPAIR" when the record found is another
// group's. Called under the users lock.
bool LoadUserConfGroup(UsersDatabase& users, UserRecord& user, uint16_t group, UserConfGroup& buffer,
                       const ListHeadSeed* seed = nullptr);

// Reads the user's group record g into `buffer` when it exists; writes nothing. Called
// under the users lock.
bool FindUserConfGroup(UsersDatabase& users, const UserRecord& user, uint16_t group, UserConfGroup& buffer);

// Writes the buffer back at its own Position when it holds group g; otherwise writes
// nothing. Called under the users lock.
void StoreUserConfGroup(UsersDatabase& users, uint16_t group, const UserConfGroup& buffer);

// A ListHead that an add set, with the value it replaced: what taking the add back puts in
// place again.
struct ListHeadChange {
  int32_t groupPosition = 0;  // the user's group record in USERCONF.DAT
  uint16_t index = 0;         // the conference's entry in it (c mod P)
  uint16_t before = 0;
  uint16_t after = 0;
};

// Puts the one entry of `change` back, on the group record as it stands now (nodes may have
// changed other entries since). Runs while work ends on a fatal error: never fails, every
// step is tried once. True when the entry holds `before` again, or never held `after` (the
// head did not reach the file, or somebody has moved it on since); false when the record
// cannot be read or written. Called under the users lock.
bool RestoreListHead(UsersDatabase& users, const ListHeadChange& change) noexcept;

// One user's conference data while a message is linked: at most one group cached. Every
// load and store runs under the users lock (taken here; it nests).
class UserConfView {
 public:
  // The view borrows the file's group buffer (a view made while another has it gets one
  // of its own) and gives it back when it ends.
  UserConfView(UsersDatabase& users, UserRecord& user);
  ~UserConfView();
  UserConfView(const UserConfView&) = delete;
  UserConfView& operator=(const UserConfView&) = delete;
  // The user's ListHead for conference c (loading, and perhaps creating, the group).
  uint16_t ListHead(uint16_t conference);
  // The user's ListHead for conference c as it stands, 0 when the user has no record for
  // it yet; nothing is written (a missing record is not made).
  uint16_t PeekListHead(uint16_t conference);
  // Sets the ListHead and stores the group, on the group as it stands under the lock: it is
  // read afresh unless it was read within the same hold of the users lock (then nobody can
  // have changed it since). A group record made by this call is written once, with the head
  // in it. Returns the change, for RestoreListHead.
  ListHeadChange SetListHead(uint16_t conference, uint16_t number);

 private:
  // Loads the group of conference c unless it is cached (or force); true when the group
  // record was made by this load (with `seed` filled in).
  bool Load(uint16_t conference, bool force, const ListHeadSeed* seed = nullptr);
  // Load for a change under the lock: afresh unless loaded within the current hold.
  bool LoadForChange(uint16_t conference, const ListHeadSeed* seed = nullptr);
  bool HeldSinceLoad() const;  // the users lock held without a break since the last load

  UsersDatabase& users_;
  UserRecord& user_;
  uint16_t perGroup_;
  int32_t currentGroup_ = -1;
  uint32_t loadedInHold_ = 0;  // the users lock's hold the buffer was read in (0: none)
  UserConfGroup buffer_;
};

}  // namespace bx::wildcat
