// The BBS's users database: the ALLUSERS table (UserFilesDir + "ALLUSERS", record 733,
// six keys; users.h) wrapped as a KeyedTable with the users profile, together with
// USERCONF.DAT (userconf.h), which is opened and closed with it and guarded by its lock.
// The table is used through the keyed table's calls (the one layer, with the retries); the
// users lock is a TableLock on `table`, owned here as the table is.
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

// The record number of the user with `userId`, by the user-id key; false (the table's status
// tells why) when there is none.
bool FindUserById(UsersDatabase& users, int32_t userId, int32_t& recordNumber);

// "USERS DATABASE : " + text with the status as code; ends the run.
[[noreturn]] void UsersDatabaseFail(system::RunContext& ctx, std::string_view text, int16_t status);

}  // namespace bx::wildcat
