// Bodies still to come; they keep the interfaces linkable.
#include "wildcat/msgbase.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/userconf.h"
#include "wildcat/usersdb.h"
#include "system/errorlog.h"

namespace bx::wildcat {

void PutIndexHeader(uint8_t*, const MessageIndexHeader&) {}
// The pointer is not read: the result is the default header (6, 0, 1), the same values a new index
// holds.
MessageIndexHeader GetIndexHeader(const uint8_t*) { return {}; }
void PutIndexEntry(uint8_t*, const MessageIndexEntry&) {}
// Gives number 0 and offset 0; message numbers start at 1, so this entry names no message.
MessageIndexEntry GetIndexEntry(const uint8_t*) { return {}; }
std::string MessageBaseName(std::string_view, uint16_t) { return {}; }
// The base is left as it came in, so a newly made one keeps open false and both handles at
// kNoHandle.
bool OpenMessageBase(RunContext&, isam::Engine&, uint16_t, MessageBase&) { return false; }
void CloseMessageBase(MessageBase&) {}
void LockMessageBase(MessageBase&) {}
void UnlockMessageBase(MessageBase&) {}
// Touches no file; the count is 0 and the next number 1 for whatever base is passed.
MessageIndexHeader ReadIndexHeader(MessageBase&) { return {}; }
void WriteIndexHeader(MessageBase&, const MessageIndexHeader&) {}
// The header argument is not filled, so the caller still holds its earlier contents after the
// call.
uint16_t FindMessage(MessageBase&, uint16_t, MessageHeader&) { return 0; }
bool ReadHeaderAt(MessageBase&, uint16_t, MessageHeader&) { return false; }
void RewriteHeader(MessageBase&, uint16_t, const MessageHeader&) {}
// The text goes to FatalError as given, with code 0. The base's ctx must be set, because it is
// dereferenced here.
void MessageBaseFail(MessageBase& base, std::string_view text) { FatalError(*base.ctx, text, 0); }
// The verdict is kDone whatever the bool says, so a loop that repeats on kRetry ends after one
// pass.
RetryVerdict MessageBaseRetry(RunContext&, bool) { return RetryVerdict::kDone; }
bool AddMessage(MessageBase&, UsersDatabase&, MessageHeader&, const uint8_t*) { return false; }

UserConfLayout UserConfLayoutFor(uint16_t) { return {}; }
// The int16_t target is not written along with the false, so a caller that reads it afterwards
// must have set it beforehand.
bool OpenUserConfFile(Host&, const std::string&, uint16_t, UserConfFile&, int16_t*) { return false; }
void CloseUserConfFile(Host&, UserConfFile&) {}
uint16_t UserConfGroup::RecordSize() const { return 0; }
uint8_t UserConfGroup::RecordType() const { return 0; }
int32_t UserConfGroup::UserId() const { return 0; }
int16_t UserConfGroup::Group() const { return 0; }
int32_t UserConfGroup::Position() const { return 0; }
// As message numbers start at 1, a head of 0 names no message.
uint16_t UserConfGroup::ListHead(uint16_t) const { return 0; }
void UserConfGroup::SetListHead(uint16_t, uint16_t) {}
void LoadUserConfGroup(UsersDatabase&, UserRecord&, uint16_t, UserConfGroup&) {}
void StoreUserConfGroup(UsersDatabase&, uint16_t, const UserConfGroup&) {}
UserConfView::UserConfView(UsersDatabase& users, UserRecord& user) : users_(users), user_(user), perGroup_(0) {}
uint16_t UserConfView::ListHead(uint16_t) { return 0; }
void UserConfView::SetListHead(uint16_t, uint16_t) {}
void UserConfView::Load(uint16_t, bool) {}

bool OpenKeyedTable(KeyedTable&, std::string_view, const TableOpenOptions&) { return false; }
void CloseKeyedTable(KeyedTable&) {}
bool RetryDecision(KeyedTable&) { return true; }
void BeginTableLock(KeyedTable&) {}
void EndTableLock(KeyedTable&) {}
bool ReadTableRecord(KeyedTable&, int32_t, uint8_t*) { return false; }
// The record number passed by reference keeps its old value when this returns false.
bool FindTableKey(KeyedTable&, int, int32_t&, std::string_view) { return false; }
bool SearchTableKey(KeyedTable&, int, int32_t&, std::string&) { return false; }
bool NextTableKey(KeyedTable&, int, int32_t&, std::string&) { return false; }
bool PrevTableKey(KeyedTable&, int, int32_t&, std::string&) { return false; }
void ResetTableKey(KeyedTable&, int) {}
void UpdateTableRecord(KeyedTable&, int32_t, const uint8_t*, const uint8_t*) {}
bool RewriteTableRecord(KeyedTable&, uint8_t*, const uint8_t*) { return false; }
int32_t AddTableRecord(KeyedTable&, const uint8_t*) { return 0; }
void DeleteTableRecord(KeyedTable&, int32_t, const uint8_t*) {}

// Only the fail handler is set, moved in from the by-value parameter; the profile's other fields
// keep their defaults.
TableProfile UsersTableProfile(std::function<void(std::string_view, int16_t)> fail) {
  TableProfile p;
  p.fail = std::move(fail);
  return p;
}
// The handler captures the RunContext by reference, so the context must outlive the table that may
// call it. It routes the table's failures to UsersDatabaseFail, which adds the database's prefix
// to the text and passes the status on.
UsersDatabase::UsersDatabase(RunContext& c, isam::Engine& engine)
    : ctx(c), table(c.host, engine, UsersTableProfile([&c](std::string_view t, int16_t s) { UsersDatabaseFail(c, t, s); })) {}
std::string UsersTableName(const RunContext&) { return {}; }
bool OpenUsersDatabase(UsersDatabase&) { return false; }
void CloseUsersDatabase(UsersDatabase&) {}
void BeginUsersLock(UsersDatabase&) {}
void EndUsersLock(UsersDatabase&) {}
bool ReadUser(UsersDatabase&, int32_t, UserRecord&) { return false; }
bool FindUserKey(UsersDatabase&, int, int32_t&, std::string_view) { return false; }
bool SearchUserKey(UsersDatabase&, int, int32_t&, std::string&) { return false; }
bool NextUserKey(UsersDatabase&, int, int32_t&, std::string&) { return false; }
bool PrevUserKey(UsersDatabase&, int, int32_t&, std::string&) { return false; }
void ResetUserKey(UsersDatabase&, int) {}
bool UsersSucceeded(const UsersDatabase&) { return false; }
int16_t UsersStatus(const UsersDatabase&) { return 0; }
void UpdateUser(UsersDatabase&, int32_t, const UserRecord&, const UserRecord&) {}
void RewriteUser(UsersDatabase&, UserRecord&, const UserRecord&) {}
// The text is copied into a std::string because a string_view cannot simply be joined to a literal
// with +. The status becomes the code given to FatalError.
void UsersDatabaseFail(RunContext& ctx, std::string_view text, int16_t status) {
  FatalError(ctx, "USERS DATABASE : " + std::string(text), status);
}

}  // namespace bx::wildcat

namespace bx {
// Stands in bx, so it is a different function from the one of this name that nodeinfo.cpp defines
// in bx::wildcat; this one leaves addedCount as it is.
void AddNodeMessageTotals(wildcat::MessageBase&) {}
}  // namespace bx
