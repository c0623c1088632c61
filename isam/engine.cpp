// Engine methods: start and stop, status classes, and the frame every public operation runs
// in: clear the result, check, do the work, finish.
//
// Check (in this order, the first failure ends it):
//   engine not started 10455; then, for operations on a table: reference not an open table
//   10445; requirement writable and read-only 10065; requirement locked and a network table
//   without the write lock 10398; requirement key number outside 1..KeyCount 10164; for a
//   network table the temporary-read-lock mark is cleared and, under requirement refresh and
//   unless write-locked or opened no-locking, a temporary read lock is taken and the table
//   refreshed (10140 there becomes 10399).
// Finish: nothing when not started or for 10445; for a table: 10140 becomes 10397 on a
//   read-only or network table, and a temporary read lock taken by the check is released
//   (10341 when that fails).
//
// A table reference is checked against the open list before anything is read through it,
// so a reference to a table that was closed (and freed) is refused as no table.
#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "isam/internal/table.h"

namespace bx::isam {
namespace {

// Member order matters: the constants below and the write methods fill this struct by position, as
// writable, locked, keyNumber, refresh. With all four false, Check still tests that the engine is
// started and that the table is open.
struct Requirements {
  bool writable = false;
  bool locked = false;
  bool keyNumber = false;
  bool refresh = false;
};

constexpr Requirements kNone{};
constexpr Requirements kRead{false, false, false, true};
// A change needs no refresh: on a network table it passes Check only with the write lock held, and
// a write-locked table skips the temporary read lock and refresh anyway.
constexpr Requirements kChange{true, true, false, false};
constexpr Requirements kKeyRead{false, false, true, true};
constexpr Requirements kKeyChange{true, true, true, false};

// Checks the engine (and with a table, the table) for an operation; returns the open table
// (or a non-null marker without one) when the work may go ahead.
IsamTable* Check(EngineState& st, IsamTable* reference, Requirements req, int key = 0) {
  if (!st.started) {
    st.Fail(kNotStarted);
    return nullptr;
  }
  // From here on only the pointer returned by the lookup is used; the caller's reference is not
  // read through, since it may point to a freed table.
  IsamTable* t = FindOpenTable(st, reference);
  if (!t || t->signature != kSignature) {
    st.Fail(kNotATable);
    return nullptr;
  }
  if (req.writable && t->readOnly) {
    st.Fail(kReadOnlyTable);
    return nullptr;
  }
  // A table without netState has no stations to guard against, so the lock requirement is met
  // there without any lock.
  if (req.locked && t->netState && !t->netState->writeLocked) {
    st.Fail(kNeedsWriteLock);
    return nullptr;
  }
  // With keyCount 3, keys 1 to 3 pass while 0 and 4 are refused. The default key of 0 does no harm
  // because it is tested only when keyNumber is required.
  if (req.keyNumber && (key < 1 || key > t->keyCount)) {
    st.Fail(kBadKeyNumber);
    return nullptr;
  }
  if (t->netState) {
    NetState& net = *t->netState;
    // The mark must describe this operation alone. Finish releases whatever it finds marked, so a
    // mark left set would make it release a lock this operation never took.
    net.temporaryReadLock = false;
    // A write lock or a read hold already covers the operation, so neither a second lock nor a
    // refresh is done under them.
    if (req.refresh && !net.writeLocked && !net.noLocking && !net.readHeld) {
      if (!NetFrameRefresh(st, *t)) {
        // The status is translated here because the null return makes Finish leave at once, so its
        // own translation of kDosFailure would not run.
        if (st.status == kDosFailure) st.status = kReadLockFailed;
        st.succeeded = false;
        return nullptr;
      }
      // Set only after the refresh succeeded; this is what hands the duty of releasing the lock
      // over to Finish.
      net.temporaryReadLock = true;
    }
  }
  return t;
}

bool CheckEngine(EngineState& st) {
  if (st.started) return true;
  st.Fail(kNotStarted);
  return false;
}

// Runs after the work whether it succeeded or not, so a failed read still gives back its temporary
// lock. A null table means Check refused the operation, and its status is left as it is.
void Finish(EngineState& st, IsamTable* t) {
  if (!st.started || st.status == kNotATable || !t) return;
  // The translation also changes the class callers see: 10140 on a read-only table becomes 10397,
  // which StatusClass reports as 2.
  if (st.status == kDosFailure && (t->readOnly || t->netState)) st.status = kNetDosError;
  if (t->netState && t->netState->temporaryReadLock) {
    // Cleared before the release is tried, so a failed release does not leave the mark behind.
    t->netState->temporaryReadLock = false;
    if (!NetFrameRelease(st, *t)) {
      st.succeeded = false;
      // A failed release replaces any status the work itself left, so the caller sees
      // kUnlockFailed even when the work had failed first.
      st.status = kUnlockFailed;
    }
  }
}

// Compares addresses only and never reads through the argument, so a stale pointer yields null.
// Unlike Check it records no failure, which lets the const queries leave the last operation's
// result untouched.
const IsamTable* FindConst(const EngineState& st, const IsamTable* t) {
  for (const auto& p : st.openList) {
    if (p.get() == t) return p.get();
  }
  return nullptr;
}

}  // namespace

// The listed codes are tested before the two ranges, so a listed code keeps its class even if it
// lies inside a range. Anything unmatched, including an unknown code, is class 4.
int StatusClass(int status) {
  switch (status) {
    case 0:
      return 0;
    case kFileNotFound:
    case kNotFoundClassOne:
      return 1;
    case kPathNotFound:
    case kReadOnlyTable:
    case kDriveNotReady:
    case kNoStationSlot:
    case kLockNotObtained:
    case kLockNotObtainedWaiting:
    case kRegionLockRefused:
    case kTableBusy:
    case kNetDosError:
    case kReadLockFailed:
      return 2;
    default:
      break;
  }
  if (status >= kNotFoundFirst && status <= kNotFoundLast) return 1;
  if (status >= kUndoneFirst && status <= kUndoneLast) return 3;
  return 4;
}

Engine::Engine(Host& host) : state_(std::make_unique<EngineState>(host)) {}

Engine::~Engine() {
  EngineState& st = *state_;
  if (!st.started) return;
  // Tables are closed while the buffer pool and the network driver still exist; both are given up
  // only at the end.
  CloseAllTables(st);
  // Tables whose close failed still hold host handles: give those back.
  for (auto& t : st.openList) {
    for (FileSlot* f : {&t->dataFile, &t->indexFile, &t->dialogFile}) {
      if (f->IsOpen()) st.host.Close(f->handle);
    }
  }
  st.openList.clear();
  PoolFree(st);
  NetDriverEnd(st);
}

// Returns the number of buffers obtained, or 0 on failure. A second call while started fails
// before any setting is touched, so the running engine keeps its tables and driver.
int32_t Engine::IsamStartup(NetKind netKind, int32_t bufferMemory) {
  EngineState& st = *state_;
  st.Clear();
  if (st.started) {
    st.Fail(kAlreadyStarted);
    return 0;
  }
  st.netKind = NetNone;
  st.singleUser = true;
  st.maxStations = 0;
  st.commitAvailable = true;  // the host always has commit (fsync)
  st.driveNotReady = false;
  st.criticalError = false;
  st.op = OpJournal{};
  if (netKind > NetDosShare) {
    st.Fail(kNoNetDriver);
    return 0;
  }
  st.netKind = netKind;
  if (!NetDriverStart(st, netKind)) {
    // A status set by the driver is more precise and is kept; the general one is filled in only
    // when the driver left none.
    if (st.status == 0) st.Fail(kNoNetDriver);
    st.succeeded = false;
    return 0;
  }
  st.singleUser = netKind == NetNone;
  int32_t count = PoolAllocate(st, bufferMemory < 0 ? 0 : bufferMemory);
  // Fewer than 8 buffers counts as failure: 7 ends the driver again and returns 0, while 8 starts
  // the engine.
  if (count < 8) {
    KeepResult keep(st);
    NetDriverEnd(st);
    return 0;
  }
  // Set last, so every failed startup leaves the engine refusing operations with kNotStarted.
  st.started = true;
  return count;
}

void Engine::IsamShutdown() {
  EngineState& st = *state_;
  st.Clear();
  if (!CheckEngine(st)) return;
  CloseAllTables(st);
  // Leaving here keeps started set along with the pool and driver, so the remaining tables stay
  // usable and shutdown can be called again.
  if (st.status != 0) return;  // the tables that could not be closed stay open
  st.started = false;
  PoolFree(st);
  NetDriverEnd(st);
  st.Clear();
}

// These three getters do not clear the state, so they can be called repeatedly and in any order
// after an operation. The next operation that calls Clear replaces the result.
bool Engine::IsamSucceeded() const { return state_->succeeded; }
int16_t Engine::IsamStatus() const { return state_->status; }
int Engine::IsamStatusClass() const { return StatusClass(state_->status); }

// No open table is involved, so only the engine is checked and Finish is not run; a kDosFailure
// from the work is therefore not translated here.
void Engine::IsamTableCreate(std::string_view name, int32_t recordLength, int16_t keyCount,
                             const KeySpec keySpecs[kMaxKeys]) {
  EngineState& st = *state_;
  st.Clear();
  if (!CheckEngine(st)) return;
  DoTableCreate(st, name, recordLength, keyCount, keySpecs);
}

void Engine::IsamTableOpen(IsamTable*& table, std::string_view name,
                           const OpenOptions& options) {
  EngineState& st = *state_;
  st.Clear();
  if (!CheckEngine(st)) return;
  DoTableOpen(st, table, name, options);
}

// Finish is left out because it reads through the table, which may no longer exist once the close
// has run.
void Engine::IsamTableClose(IsamTable*& table) {
  EngineState& st = *state_;
  st.Clear();
  if (!CheckEngine(st)) return;
  if (!table) {  // a reference already closed (set to none) is no table
    st.Fail(kNotATable);
    return;
  }
  DoTableClose(st, table);
}

void Engine::IsamTableLock(IsamTable* table) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kNone);
  // Locking a table that has no network state, was opened no-locking or is already write-locked
  // succeeds without doing anything. Locks are not counted: after two lock calls, one unlock is
  // enough to give the lock up.
  if (t && t->netState && !t->netState->noLocking && !t->netState->writeLocked) {
    DoTableLock(st, *t);
  }
  Finish(st, t);
}

void Engine::ReadHoldBegin(IsamTable* table) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kNone);
  if (t && !NetReadHoldBegin(st, *t)) {
    // Must come before Finish, which would otherwise turn the same kDosFailure into kNetDosError
    // instead of kReadLockFailed.
    if (st.status == kDosFailure) st.status = kReadLockFailed;
    st.succeeded = false;
  }
  Finish(st, t);
}

void Engine::ReadHoldEnd(IsamTable* table) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kNone);
  if (t) NetReadHoldEnd(st, *t);
  Finish(st, t);
}

void Engine::IsamTableUnlock(IsamTable* table) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kNone);
  // Unlocking a table that is not write-locked does nothing and leaves the status clear.
  if (t && t->netState && t->netState->writeLocked) DoTableUnlock(st, *t);
  Finish(st, t);
}

void Engine::RecordAdd(IsamTable* table, int32_t& recordNumber, const void* source) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kChange);
  // Counted before the work, so an add that then fails still raises the count, while one refused
  // by Check does not. The count tells that the table may have changed, not how many changes
  // succeeded.
  if (t) ++t->changeCount;
  if (t) DoRecordAdd(st, *t, recordNumber, source);
  Finish(st, t);
}

void Engine::RecordRead(IsamTable* table, int32_t recordNumber, void* destination,
                        bool selfLocked) {
  EngineState& st = *state_;
  st.Clear();
  // With selfLocked the caller answers for locking: no temporary lock is taken and the table is
  // not refreshed first.
  IsamTable* t = Check(st, table, selfLocked ? kNone : kRead);
  if (t) DoRecordRead(st, *t, recordNumber, destination);
  Finish(st, t);
}

void Engine::RecordWrite(IsamTable* table, int32_t recordNumber, const void* source,
                         bool selfLocked) {
  EngineState& st = *state_;
  st.Clear();
  // selfLocked waives only the write lock requirement; a read-only table is still refused.
  Requirements req{true, !selfLocked, false, false};
  IsamTable* t = Check(st, table, req);
  if (t) ++t->changeCount;
  if (t) DoRecordWrite(st, *t, recordNumber, source);
  Finish(st, t);
}

void Engine::RecordWritePart(IsamTable* table, int32_t recordNumber, int32_t offset, const void* source,
                             int32_t length, bool selfLocked) {
  EngineState& st = *state_;
  st.Clear();
  Requirements req{true, !selfLocked, false, false};
  IsamTable* t = Check(st, table, req);
  if (t) ++t->changeCount;
  if (t) DoRecordWritePart(st, *t, recordNumber, offset, source, length);
  Finish(st, t);
}

void Engine::RecordDelete(IsamTable* table, int32_t recordNumber) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kChange);
  if (t) ++t->changeCount;
  if (t) DoRecordDelete(st, *t, recordNumber);
  Finish(st, t);
}

void Engine::KeyAdd(IsamTable* table, int keyNumber, int32_t recordNumber,
                    std::string_view key) {
  EngineState& st = *state_;
  st.Clear();
  // The key number is checked before the count is raised, so a bad key number leaves changeCount
  // as it was.
  IsamTable* t = Check(st, table, kKeyChange, keyNumber);
  if (t) ++t->changeCount;
  if (t) DoKeyAdd(st, *t, keyNumber, recordNumber, key);
  Finish(st, t);
}

void Engine::KeyRemove(IsamTable* table, int keyNumber, int32_t recordNumber,
                       std::string_view key) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kKeyChange, keyNumber);
  if (t) ++t->changeCount;
  if (t) DoKeyRemove(st, *t, keyNumber, recordNumber, key);
  Finish(st, t);
}

void Engine::KeyFind(IsamTable* table, int keyNumber, int32_t& recordNumber,
                     std::string_view key) {
  EngineState& st = *state_;
  st.Clear();
  // On a network table the temporary read lock taken here stays in place during the search and is
  // released by Finish.
  IsamTable* t = Check(st, table, kKeyRead, keyNumber);
  if (t) DoKeyFind(st, *t, keyNumber, recordNumber, key);
  Finish(st, t);
}

// The key is passed as a modifiable string, unlike in KeyFind, so the caller's string may be
// overwritten; pass a copy if the search value is needed later.
void Engine::KeySearch(IsamTable* table, int keyNumber, int32_t& recordNumber,
                       std::string& key) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kKeyRead, keyNumber);
  if (t) DoKeySearch(st, *t, keyNumber, recordNumber, key);
  Finish(st, t);
}

void Engine::KeyNext(IsamTable* table, int keyNumber, int32_t& recordNumber, std::string& key) {
  EngineState& st = *state_;
  st.Clear();
  // Each step takes and releases its own temporary lock, so without a read hold or write lock
  // other stations can change the table between two steps of a walk.
  IsamTable* t = Check(st, table, kKeyRead, keyNumber);
  if (t) DoKeyNext(st, *t, keyNumber, recordNumber, key);
  Finish(st, t);
}

void Engine::KeyPrev(IsamTable* table, int keyNumber, int32_t& recordNumber, std::string& key) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kKeyRead, keyNumber);
  if (t) DoKeyPrev(st, *t, keyNumber, recordNumber, key);
  Finish(st, t);
}

void Engine::KeyReset(IsamTable* table, int keyNumber) {
  EngineState& st = *state_;
  st.Clear();
  IsamTable* t = Check(st, table, kKeyRead, keyNumber);
  if (t) DoKeyReset(st, *t, keyNumber);
  Finish(st, t);
}

bool Engine::RegionLock(int32_t offset, int32_t length, FileHandle handle, int32_t timeoutMs,
                        int32_t retryDelayMs) {
  EngineState& st = *state_;
  st.Clear();
  if (!CheckEngine(st)) return false;
  // Works on a bare file handle with no table check. Note the argument order: the driver takes the
  // handle first, this method takes it third.
  return DriverLock(st, handle, offset, length, timeoutMs, retryDelayMs);
}

bool Engine::RegionUnlock(int32_t offset, int32_t length, FileHandle handle) {
  EngineState& st = *state_;
  st.Clear();
  if (!CheckEngine(st)) return false;
  return DriverUnlock(st, handle, offset, length);
}

// Like the queries below, it answers from memory without lock or refresh, and gives 0 for a table
// that is not open without setting a status.
int32_t Engine::RecordLength(const IsamTable* table) const {
  const IsamTable* t = FindConst(*state_, table);
  return t ? t->descriptors[0].slotLength : 0;
}

uint32_t Engine::ChangeCount(const IsamTable* table) const {
  const IsamTable* t = FindConst(*state_, table);
  // The count is unsigned and can wrap, so compare two readings for being different rather than
  // for being larger.
  return t ? t->changeCount : 0;
}

uint32_t Engine::OthersChangeCount(const IsamTable* table) const {
  const IsamTable* t = FindConst(*state_, table);
  return t ? t->othersChangeCount : 0;
}

int32_t Engine::AllocatedSlots(const IsamTable* table) const {
  const IsamTable* t = FindConst(*state_, table);
  return t ? t->descriptors[0].allocatedCount : 0;
}

int Engine::KeyCount(const IsamTable* table) const {
  const IsamTable* t = FindConst(*state_, table);
  return t ? t->keyCount : 0;
}

int32_t Engine::EntryCount(const IsamTable* table, int keyNumber) const {
  const IsamTable* t = FindConst(*state_, table);
  // Descriptor 0 belongs to the data records and key n uses descriptor n, so key 0 has to be
  // refused here or it would answer from the data descriptor.
  if (!t || keyNumber < 1 || keyNumber > t->keyCount) return 0;
  return t->descriptors[size_t(keyNumber)].entryCount;
}

int32_t Engine::BufferCount() const { return int32_t(state_->pool.buffers.size()); }

}  // namespace bx::isam
