// USERCONF.DAT: opening, the user's directory and group records, the cached view; the
// layout and the creation order are stated in userconf.h.
#include "wildcat/userconf.h"

#include <algorithm>
#include <utility>

#include "isam/isam.h"
#include "platform/bytes.h"
#include "system/errorlog.h"
#include "system/sharedio.h"
#include "wildcat/usersdb.h"

namespace bx::wildcat {
namespace {

constexpr int16_t kStatusCannotCreate = isam::kDiskFull;     // 10075
constexpr int16_t kStatusCannotReopen = isam::kReadPastEnd;  // 10070
constexpr int16_t kStatusWrongHeader = kUserConfWrongHeader;
constexpr uint8_t kDirectoryType = 0;
constexpr uint8_t kGroupType = 1;
constexpr size_t kEntryBase = 13;
constexpr size_t kEntrySize = 5;
constexpr size_t kListHeadInEntry = 3;

// Group record fields.
constexpr size_t kRecordSize = 0, kRecordType = 2, kUserId = 3, kGroup = 7, kPosition = 9;
// Directory: GroupPosition[g] at 3 + 4g.
constexpr size_t kGroupPositions = 3;

[[noreturn]] void ReadFailed(UsersDatabase& users, int e) {
  FatalError(users.ctx, "I/O Error reading USERCONF.DAT", e);
}
[[noreturn]] void WriteFailed(UsersDatabase& users, int e) {
  FatalError(users.ctx, "I/O Error writing USERCONF.DAT", e);
}

// The file's end (-1 when it cannot be found), by one seek to it: every transfer of
// USERCONF.DAT names its own offset, so where the seek leaves the file position does not
// matter (system::FileSize also seeks there and back, three calls).
int64_t FileEnd(Host& host, FileHandle h) {
  int64_t end = 0;
  return host.Seek(h, 0, Whence::kEnd, &end) == 0 ? end : -1;
}

// Takes the file back to `size` after an append that failed, so that no record the
// directory or the user record would point at is left half written.
void CutBack(UsersDatabase& users, int64_t size) { users.ctx.host.Truncate(users.confFile.handle, size); }

}  // namespace

UserConfLayout UserConfLayoutFor(uint16_t n) {
  UserConfLayout l;
  l.conferenceCount = n;
  if (n == 0) return l;
  l.groupCount = uint16_t((uint32_t(n) + kConferencesPerGroupMax - 1) / kConferencesPerGroupMax);
  l.perGroup = uint16_t((uint32_t(n) + l.groupCount - 1) / l.groupCount);
  l.directorySize = 4u * l.groupCount + 3u;
  l.groupSize = 5u * l.perGroup + 13u;
  return l;
}

bool OpenUserConfFile(Host& host, const std::string& name, uint16_t n, UserConfFile& file, int16_t* status) {
  file = UserConfFile{};
  file.name = name;
  file.layout = UserConfLayoutFor(n);
  // A missing file is made holding only the count it is laid out for.
  uint8_t count[2];
  PutU16(count, n);
  FileHandle h = kNoHandle;
  bool created = false;
  int countError = 0;
  if (system::OpenOrCreateShared(host, name, std::string_view(reinterpret_cast<const char*>(count), sizeof count), &h,
                         &created, &countError) != 0) {
    // 10070 only for a file made here that cannot be opened again; one that was there and
    // cannot be opened, or cannot be made, is 10075.
    *status = created ? kStatusCannotReopen : kStatusCannotCreate;
    return false;
  }
  uint8_t header[2] = {};
  // A count that could not be written shows here as a short header.
  if (system::ReadAt(host, h, 0, header, sizeof header) != 0 || GetU16(header) != n) {
    host.Close(h);
    *status = kStatusWrongHeader;
    return false;
  }
  file.handle = h;
  file.open = true;
  return true;
}

void CloseUserConfFile(Host& host, UserConfFile& file) {
  if (file.handle != kNoHandle) host.Close(file.handle);
  file.handle = kNoHandle;
  file.open = false;
}

uint16_t UserConfGroup::RecordSize() const { return GetU16(&bytes[kRecordSize]); }
uint8_t UserConfGroup::RecordType() const { return bytes[kRecordType]; }
int32_t UserConfGroup::UserId() const { return GetI32(&bytes[kUserId]); }
int16_t UserConfGroup::Group() const { return GetI16(&bytes[kGroup]); }
int32_t UserConfGroup::Position() const { return GetI32(&bytes[kPosition]); }
uint16_t UserConfGroup::ListHead(uint16_t index) const {
  return GetU16(&bytes[kEntryBase + kEntrySize * index + kListHeadInEntry]);
}
void UserConfGroup::SetListHead(uint16_t index, uint16_t number) {
  PutU16(&bytes[kEntryBase + kEntrySize * index + kListHeadInEntry], number);
}

namespace {

// Where a user's records stand, as far as they exist: the directory (read when there is
// one) and the group record of group g.
struct GroupLookup {
  explicit GroupLookup(std::vector<uint8_t>& buffer) : directory(buffer) {}
  std::vector<uint8_t>& directory;  // D bytes (the file's buffer); zero when the user has no directory
  bool hasDirectory = false;
  bool hasGroup = false;           // the group record was read into the caller's buffer
  int64_t size = -1;               // the file's size, once taken
};

// Reads the user's directory and group record g without writing anything. A writer that
// stopped between appending a record and storing its position leaves a position at or past
// the end of the file (an old order of writes), or records that no position names yet (the
// order used now): either way the record is read as not there and made anew when needed.
GroupLookup FindGroup(UsersDatabase& users, const UserRecord& u, uint16_t g, UserConfGroup& buffer) {
  Host& host = users.ctx.host;
  UserConfFile& file = users.confFile;
  const UserConfLayout& l = file.layout;
  if (g >= l.groupCount) FatalError(users.ctx, "USERCONF.DAT needs repair - run WCREPAIR", 0);
  GroupLookup found(file.directoryBuffer);
  found.directory.assign(l.directorySize, 0);
  // A record that should be there; false when the file ends before it does (a short read of
  // a record that lies within the file is an I/O error like any other).
  auto readRecord = [&](int64_t at, std::vector<uint8_t>& bytes) {
    if (at <= 0) return false;
    if (int e = system::ReadAt(host, file.handle, at, bytes.data(), bytes.size())) {
      if (found.size < 0) found.size = FileEnd(host, file.handle);
      if (found.size < 0) ReadFailed(users, kDosInvalidHandle);
      if (e != kDosShortRead || at + int64_t(bytes.size()) <= found.size) ReadFailed(users, e);
      std::fill(bytes.begin(), bytes.end(), uint8_t(0));
      return false;
    }
    return true;
  };
  buffer.bytes.assign(l.groupSize, 0);
  // A user's first group record is usually appended with the directory, right after it: one
  // read takes both when it is there.
  const int64_t at = u.UserConfPosition();
  bool groupRead = false;
  if (at > 0) {
    std::vector<uint8_t>& both = file.pairBuffer;
    both.resize(size_t(l.directorySize) + l.groupSize);
    const int e = system::ReadAt(host, file.handle, at, both.data(), both.size());
    if (e != 0) {
      // Short only where the file ends within the two: then each is read on its own below.
      if (found.size < 0) found.size = FileEnd(host, file.handle);
      if (found.size < 0) ReadFailed(users, kDosInvalidHandle);
      if (e != kDosShortRead || at + int64_t(both.size()) <= found.size) ReadFailed(users, e);
    } else {
      std::copy_n(both.begin(), l.directorySize, found.directory.begin());
      found.hasDirectory = true;
      if (GetI32(&found.directory[kGroupPositions + 4u * g]) == at + int64_t(l.directorySize)) {
        std::copy(both.begin() + l.directorySize, both.end(), buffer.bytes.begin());
        groupRead = true;
      }
    }
  }
  if (!found.hasDirectory) found.hasDirectory = readRecord(at, found.directory);
  if (found.hasDirectory &&
      (groupRead || readRecord(GetI32(&found.directory[kGroupPositions + 4u * g]), buffer.bytes))) {
    if (buffer.Group() != int16_t(g)) FatalError(users.ctx, "USERCONF.DAT needs repair - run WCREPAIR", 0);
    found.hasGroup = true;
  }
  return found;
}

// The end of the file as this run's last append left it, under the users lock: -1 when
// somebody else may have appended since.
int64_t KnownEnd(const UsersDatabase& users) {
  const UserConfFile& file = users.confFile;
  if (file.knownEnd < 0) return -1;
  if (users.ctx.makeWild.NetworkKind() == 0) return file.knownEnd;
  const bool standing = users.table.othersAnnounceEveryHold &&
                        file.knownEndOthers == TableOthersChangeCount(users.table);
  return standing ? file.knownEnd : -1;
}

void NoteEnd(UsersDatabase& users, int64_t end) {
  users.confFile.knownEnd = end;
  users.confFile.knownEndOthers = TableOthersChangeCount(users.table);
}

}  // namespace

bool FindUserConfGroup(UsersDatabase& users, const UserRecord& u, uint16_t g, UserConfGroup& buffer) {
  return FindGroup(users, u, g, buffer).hasGroup;
}

bool LoadUserConfGroup(UsersDatabase& users, UserRecord& u, uint16_t g, UserConfGroup& buffer,
                       const ListHeadSeed* seed) {
  Host& host = users.ctx.host;
  UserConfFile& file = users.confFile;
  const UserConfLayout& l = file.layout;
  GroupLookup found = FindGroup(users, u, g, buffer);
  if (found.hasGroup) return false;

  // The group record is made at the end of the file, with the seed's head already in it. The
  // file's size is taken once: the users lock is held, so it stays the end until this load's
  // own append. The end this run's last append left is the end still where nobody else can
  // have appended since (UserConfFile::knownEnd).
  int64_t at = found.size;
  if (at < 0) at = KnownEnd(users);
  if (at < 0) at = FileEnd(host, file.handle);
  file.knownEnd = -1;  // known again only once this load's append has gone through
  if (at < 0) ReadFailed(users, kDosInvalidHandle);
  std::vector<uint8_t>& directory = found.directory;
  uint8_t* slot = &directory[kGroupPositions + 4u * g];
  const int64_t p = found.hasDirectory ? at : at + int64_t(directory.size());
  buffer.bytes.assign(l.groupSize, 0);
  PutU16(&buffer.bytes[kRecordSize], uint16_t(l.groupSize));
  buffer.bytes[kRecordType] = kGroupType;
  PutI32(&buffer.bytes[kUserId], u.UserId());
  PutU16(&buffer.bytes[kGroup], g);
  PutI32(&buffer.bytes[kPosition], int32_t(p));
  if (seed) buffer.SetListHead(seed->index, seed->number);

  // New records first, the position that names them last: a writer stopped in between
  // leaves records that nobody names, never a name of a record that is not there.
  if (!found.hasDirectory) {
    // A new directory has no groups but this one, which follows it at once: both go out in
    // one write, the directory already naming the group; then the user record learns where
    // the directory stands.
    PutU16(&directory[kRecordSize], uint16_t(l.directorySize));
    directory[kRecordType] = kDirectoryType;
    PutI32(slot, int32_t(p));
    std::vector<uint8_t>& both = file.pairBuffer;
    both.assign(directory.begin(), directory.end());
    both.insert(both.end(), buffer.bytes.begin(), buffer.bytes.end());
    if (int e = system::WriteAt(host, file.handle, at, both.data(), both.size())) {
      CutBack(users, at);
      WriteFailed(users, e);
    }
    NoteEnd(users, at + int64_t(both.size()));
    uint8_t position[4];
    PutI32(position, int32_t(at));
    RewriteRecordBytes(users.table, u.data(), user_field::kUserConfPosition, position, sizeof position);
    return true;
  }
  if (int e = system::WriteAt(host, file.handle, p, buffer.bytes.data(), buffer.bytes.size())) {
    CutBack(users, p);
    WriteFailed(users, e);
  }
  NoteEnd(users, p + int64_t(buffer.bytes.size()));
  PutI32(slot, int32_t(p));
  if (int e = system::WriteAt(host, file.handle, u.UserConfPosition(), directory.data(), directory.size())) {
    WriteFailed(users, e);
  }
  return true;
}

void StoreUserConfGroup(UsersDatabase& users, uint16_t g, const UserConfGroup& buffer) {
  if (buffer.bytes.size() < kEntryBase || buffer.Group() < 0 || buffer.Group() != int16_t(g)) return;
  if (int e = system::WriteAt(users.ctx.host, users.confFile.handle, buffer.Position(), buffer.bytes.data(),
                      buffer.bytes.size())) {
    WriteFailed(users, e);
  }
}

UserConfView::UserConfView(UsersDatabase& users, UserRecord& user)
    : users_(users), user_(user), perGroup_(users.confFile.layout.perGroup) {
  buffer_.bytes = std::exchange(users.confFile.groupBuffer, {});
}

UserConfView::~UserConfView() { users_.confFile.groupBuffer = std::move(buffer_.bytes); }

bool UserConfView::Load(uint16_t c, bool force, const ListHeadSeed* seed) {
  if (perGroup_ == 0) FatalError(users_.ctx, "USERCONF.DAT needs repair - run WCREPAIR", 0);
  const uint16_t g = uint16_t(c / perGroup_);
  bool created = false;
  if (currentGroup_ < 0 || currentGroup_ != g || force) {
    currentGroup_ = g;
    TableLock lock(users_.table);
    created = LoadUserConfGroup(users_, user_, g, buffer_, seed);
    loadedInHold_ = users_.table.lockHolds;
  }
  return created;
}

bool UserConfView::HeldSinceLoad() const {
  return currentGroup_ >= 0 && users_.table.lockDepth > 0 && loadedInHold_ == users_.table.lockHolds;
}

uint16_t UserConfView::ListHead(uint16_t c) {
  Load(c, false);
  return buffer_.ListHead(uint16_t(c % perGroup_));
}

bool UserConfView::LoadForChange(uint16_t c, const ListHeadSeed* seed) {
  if (perGroup_ == 0) FatalError(users_.ctx, "USERCONF.DAT needs repair - run WCREPAIR", 0);
  // The change is made on current data: read afresh unless the lock has been held ever since
  // the group was read.
  const bool current = HeldSinceLoad() && currentGroup_ == int32_t(c / perGroup_);
  return Load(c, !current, seed);
}

uint16_t UserConfView::PeekListHead(uint16_t c) {
  if (perGroup_ == 0) FatalError(users_.ctx, "USERCONF.DAT needs repair - run WCREPAIR", 0);
  const uint16_t g = uint16_t(c / perGroup_);
  const uint16_t index = uint16_t(c % perGroup_);
  if (HeldSinceLoad() && currentGroup_ == int32_t(g)) return buffer_.ListHead(index);
  TableLock lock(users_.table);
  const bool there = FindUserConfGroup(users_, user_, g, buffer_);
  // Only a record read from the file is kept as the cached group; one that is not there yet
  // is made by the change that needs it.
  currentGroup_ = there ? int32_t(g) : -1;
  loadedInHold_ = users_.table.lockHolds;
  return there ? buffer_.ListHead(index) : 0;
}

ListHeadChange UserConfView::SetListHead(uint16_t c, uint16_t m) {
  if (perGroup_ == 0) FatalError(users_.ctx, "USERCONF.DAT needs repair - run WCREPAIR", 0);
  TableLock lock(users_.table);
  const uint16_t index = uint16_t(c % perGroup_);
  // A group record made by this load is appended with m already in place.
  const ListHeadSeed seed{index, m};
  ListHeadChange change{0, index, 0, m};
  if (!LoadForChange(c, &seed)) {
    change.before = buffer_.ListHead(index);
    buffer_.SetListHead(index, m);
    StoreUserConfGroup(users_, uint16_t(currentGroup_), buffer_);
  }
  change.groupPosition = buffer_.Position();
  return change;
}

bool RestoreListHead(UsersDatabase& users, const ListHeadChange& c) noexcept {
  Host& host = users.ctx.host;
  UserConfGroup group;
  group.bytes.assign(users.confFile.layout.groupSize, 0);
  if (system::ReadAt(host, users.confFile.handle, c.groupPosition, group.bytes.data(), group.bytes.size()) != 0 ||
      group.Position() != c.groupPosition) {
    return false;
  }
  if (group.ListHead(c.index) != c.after) return true;
  group.SetListHead(c.index, c.before);
  return system::WriteAt(host, users.confFile.handle, c.groupPosition, group.bytes.data(), group.bytes.size()) == 0;
}

}  // namespace bx::wildcat
