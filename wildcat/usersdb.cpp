// The users database: the ALLUSERS table through the generic wrapper, and USERCONF.DAT.
#include "wildcat/usersdb.h"

#include "platform/bytes.h"
#include "system/errorlog.h"
#include "system/sharedio.h"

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
  p.idKey = kKeyByUserId;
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
  // The records are read from a view of the file, at positions the user records name (read
  // under the users lock on a network, where the host makes the view only if it shows the
  // nodes' writes as a read call would; a record appended since is read past it).
  ctx.host.MapForReading(users.confFile.handle, system::BoardFileSharing(ctx));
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

bool FindUserById(UsersDatabase& users, int32_t userId, int32_t& recordNumber) {
  UserRecord probe;
  probe.SetUserId(userId);
  return FindTableKey(users.table, kKeyByUserId, recordNumber, UserKey(probe, kKeyByUserId, users.ctx.caseMap));
}

void UsersDatabaseFail(system::RunContext& ctx, std::string_view text, int16_t status) {
  FatalError(ctx, "USERS DATABASE : " + std::string(text), status);
}

}  // namespace bx::wildcat
