// The BBS's users database: the ALLUSERS table (UserFilesDir + "ALLUSERS", record 733,
// six keys; users.h) wrapped as a KeyedTable with the users profile, together with
// USERCONF.DAT (userconf.h), which is opened and closed with it and guarded by its lock.
//
// The users database's failures end the run as "USERS DATABASE : " + text, with the
// engine's status as code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "isam/isam.h"
#include "system/runcontext.h"
#include "wildcat/keyedtable.h"
#include "wildcat/userconf.h"
#include "wildcat/users.h"

namespace bx::wildcat {

// The users table's profile; `caseMap` upper-cases the names of its keys and is consulted at
// every key build, so it must outlive the profile (the program's is its RunContext's, set at
// the start of the run); `fail` is the caller's failure report (the program's is
// UsersDatabaseFail).
TableProfile UsersTableProfile(const CaseMap& caseMap,
                               std::function<void(std::string_view text, int16_t status)> fail);

struct UsersDatabase {
  UsersDatabase(system::RunContext& ctx, isam::Engine& engine);

  system::RunContext& ctx;
  KeyedTable table;      // ALLUSERS
  UserConfFile confFile; // USERCONF.DAT
  bool open = false;     // between OpenUsersDatabase and CloseUsersDatabase
  // Opened read-only (OpenUsersDatabaseReadOnly) on a home that has no ALLUSERS.DAT yet: the
  // users database reads as one without users (a real run would create it empty).
  bool missing = false;
};

// UserFilesDir + "ALLUSERS" (cut to 192 characters).
std::string UsersTableName(const system::RunContext& ctx);
// UserFilesDir + "USERCONF.DAT".
std::string UserConfPath(const system::RunContext& ctx);
// The message of a USERCONF.DAT that cannot be opened (with the open's status as code).
constexpr const char* kUserConfOpenError = "Error opening USERCONF.DAT";

// Opens (creating when missing) ALLUSERS, journaled when UserDbJournal is 2, networked when
// NetworkKind is not 0, then USERCONF.DAT. False when the table cannot be opened (the first
// later call then ends the run). Fatal "Error opening USERCONF.DAT" (with its status) when
// USERCONF.DAT cannot be opened; with ConferenceCount 0 the file has no layout, and the
// run ends with "Error opening USERCONF.DAT - no conferences configured".
bool OpenUsersDatabase(UsersDatabase& users);
// For a dry run: opens ALLUSERS as a read-only station without locks reads it (no station
// slot, no lock a node could wait for, nothing created or written), and not USERCONF.DAT,
// which only an add reads. A missing ALLUSERS.DAT sets `missing` (no users). The same
// refusal as OpenUsersDatabase for ConferenceCount 0; false when the table cannot be opened.
bool OpenUsersDatabaseReadOnly(UsersDatabase& users);
// Closes USERCONF.DAT, then the table. Does nothing when not open.
void CloseUsersDatabase(UsersDatabase& users);

// True: stop repeating the users call just made (the rules are RetryDecision's).
bool UsersRetryDecision(UsersDatabase& users);

void BeginUsersLock(UsersDatabase& users);
void EndUsersLock(UsersDatabase& users);

// The engine calls (results as the engine's IsamSucceeded; UsersStatus tells more).
bool ReadUser(UsersDatabase& users, int32_t recordNumber, UserRecord& record);
bool FindUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string_view key);
bool SearchUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string& key);
bool NextUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string& key);
bool PrevUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string& key);
void ResetUserKey(UsersDatabase& users, int keyNumber);
bool UsersSucceeded(const UsersDatabase& users);
int16_t UsersStatus(const UsersDatabase& users);

// Writes `after` over record r and moves every key whose text changed.
void UpdateUser(UsersDatabase& users, int32_t recordNumber, const UserRecord& before, const UserRecord& after);
// Finds the stored record by before's user id, re-reads it into `before` (unless it was
// read or written in this same hold of the lock), then UpdateUser. Nothing is written when
// the user is not found.
void RewriteUser(UsersDatabase& users, UserRecord& before, const UserRecord& after);

// The users table's change count (equal counts: nobody changed the table in between).
uint32_t UsersChangeCount(const UsersDatabase& users);

// "USERS DATABASE : " + text with the status as code; ends the run.
[[noreturn]] void UsersDatabaseFail(system::RunContext& ctx, std::string_view text, int16_t status);

}  // namespace bx::wildcat
