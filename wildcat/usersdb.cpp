// The users database: the ALLUSERS table through the generic wrapper, and USERCONF.DAT.
#include "wildcat/usersdb.h"

#include "platform/bytes.h"
#include "system/errorlog.h"

namespace bx::wildcat {
namespace {

constexpr size_t kTableNameMax = 192;
constexpr const char* kUsersTableFile = "ALLUSERS";

}  // namespace

TableProfile UsersTableProfile(const CaseMap& caseMap, std::function<void(std::string_view, int16_t)> fail) {
  TableProfile p;
  UserTableLayout layout = UserKeySpecs();
  p.recordLength = layout.recordLength;
  p.keyCount = layout.keyCount;
  for (int k = 0; k < isam::kMaxKeys; ++k) p.keySpecs[k] = layout.keySpecs[k];
  p.idKey = kUserIdKey;
  p.keyText = [map = &caseMap](const uint8_t* record, int keyNumber) {
    UserRecord u;
    std::copy(record, record + kUserRecordLength, u.bytes.begin());
    return UserKey(u, keyNumber, *map);
  };
  // No key reads where the user's USERCONF.DAT records stand: giving a user its first
  // records rewrites the user record alone.
  p.keyFreeOffset = int32_t(user_field::kUserConfPosition);
  p.keyFreeLength = 4;
  p.fail = std::move(fail);
  return p;
}

UsersDatabase::UsersDatabase(system::RunContext& c, isam::Engine& engine)
    : ctx(c),
      table(c.host, engine, UsersTableProfile(c.caseMap, [&c](std::string_view text, int16_t status) {
              UsersDatabaseFail(c, text, status);
            })) {}

std::string UsersTableName(const system::RunContext& ctx) {
  return Cut(ctx.makeWild.UserFilesDir() + kUsersTableFile, kTableNameMax);
}

std::string UserConfPath(const system::RunContext& ctx) { return ctx.makeWild.UserFilesDir() + kUserConfFileName; }

bool OpenUsersDatabase(UsersDatabase& users) {
  system::RunContext& ctx = users.ctx;
  const uint16_t n = ctx.makeWild.ConferenceCount();
  // Without conferences USERCONF.DAT has no layout at all (no groups): refuse it plainly,
  // before any file of the users database is made.
  if (n == 0) FatalError(ctx, "Error opening USERCONF.DAT - no conferences configured", 0);
  TableOpenOptions options;
  options.createWhenMissing = true;
  options.journaled = ctx.makeWild.UserDbJournal() == 2;
  options.networked = ctx.makeWild.NetworkKind() != 0;
  if (!OpenKeyedTable(users.table, UsersTableName(ctx), options)) return false;

  int16_t status = 0;
  if (!OpenUserConfFile(ctx.host, UserConfPath(ctx), n, users.confFile, &status)) {
    CloseKeyedTable(users.table);
    FatalError(ctx, kUserConfOpenError, status);
  }
  users.open = true;
  return true;
}

bool OpenUsersDatabaseReadOnly(UsersDatabase& users) {
  system::RunContext& ctx = users.ctx;
  if (ctx.makeWild.ConferenceCount() == 0) {
    FatalError(ctx, "Error opening USERCONF.DAT - no conferences configured", 0);
  }
  const std::string name = UsersTableName(ctx);
  users.missing = !ctx.host.FileExists(name + ".DAT");
  if (users.missing) {
    users.open = true;
    return true;
  }
  TableOpenOptions options;
  options.createWhenMissing = false;
  options.networked = ctx.makeWild.NetworkKind() != 0;
  options.readOnlyNoLocks = true;
  if (!OpenKeyedTable(users.table, name, options)) return false;
  users.open = true;
  return true;
}

void CloseUsersDatabase(UsersDatabase& users) {
  if (!users.open) return;
  users.open = false;
  CloseUserConfFile(users.ctx.host, users.confFile);
  CloseKeyedTable(users.table);
}

bool UsersRetryDecision(UsersDatabase& users) { return RetryDecision(users.table); }

void BeginUsersLock(UsersDatabase& users) { BeginTableLock(users.table); }
void EndUsersLock(UsersDatabase& users) { EndTableLock(users.table); }

bool ReadUser(UsersDatabase& users, int32_t recordNumber, UserRecord& record) {
  return ReadTableRecord(users.table, recordNumber, record.data());
}
bool FindUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string_view key) {
  return FindTableKey(users.table, keyNumber, recordNumber, key);
}
bool SearchUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string& key) {
  return SearchTableKey(users.table, keyNumber, recordNumber, key);
}
bool NextUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string& key) {
  return NextTableKey(users.table, keyNumber, recordNumber, key);
}
bool PrevUserKey(UsersDatabase& users, int keyNumber, int32_t& recordNumber, std::string& key) {
  return PrevTableKey(users.table, keyNumber, recordNumber, key);
}
void ResetUserKey(UsersDatabase& users, int keyNumber) { ResetTableKey(users.table, keyNumber); }
bool UsersSucceeded(const UsersDatabase& users) { return users.table.engine->IsamSucceeded(); }
int16_t UsersStatus(const UsersDatabase& users) { return users.table.engine->IsamStatus(); }

void UpdateUser(UsersDatabase& users, int32_t recordNumber, const UserRecord& before, const UserRecord& after) {
  UpdateTableRecord(users.table, recordNumber, before.data(), after.data());
}

void RewriteUser(UsersDatabase& users, UserRecord& before, const UserRecord& after) {
  RewriteTableRecord(users.table, before.data(), after.data());
}

uint32_t UsersChangeCount(const UsersDatabase& users) { return TableChangeCount(users.table); }

void UsersDatabaseFail(system::RunContext& ctx, std::string_view text, int16_t status) {
  FatalError(ctx, "USERS DATABASE : " + std::string(text), status);
}

}  // namespace bx::wildcat
