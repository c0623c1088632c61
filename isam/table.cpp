// Table create, open and close, and the engine's list of open tables.
//
// A table on disk is its data file (.DAT), its index file (.IX, only with keys) and its
// dialog file (.DIA: journal or station area, see journal.cpp and net.cpp). A fresh data
// file is one slot of RecordLength bytes holding the DataHeader (-1, 0, 0, RecordLength,
// KeyCount, UpdateOpen 0, zeros); a fresh index file is group 0 alone: GroupLength zero bytes
// with each key's KeyHeader (-1, 0, 0, PageLength, 0, AllowDuplicates, 0, 0) at HeaderPos.
//
// Invariants of the open list: a table is in it from a successful open to its close, in open
// order; only tables in it are used by operations (a reference not in it is no table); its
// Signature is 0x11195851 exactly while it is in the list.
//
// Dialog file at open (E = 3 + (MaxStations + 1) * BitmapLength):
//   missing      fresh when the dialog file is needed (it is then created as 1 byte)
//   1 byte       fresh: an empty journal
//   E bytes with the clean marker 2000 at offset 1: clean station form
//   otherwise    a journal left pending by a stopped writer: undone before use
// A read-only open cannot repair: it accepts only the clean form, or 1 byte when it does
// not need the dialog file (10440 otherwise).
#include <algorithm>

#include "isam/internal/table.h"
#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {
namespace {

constexpr size_t kTableRecordBytes = 225;
constexpr size_t kNetStateBytes = 35;
constexpr int32_t kOpenLockOffset = 3;
constexpr int32_t kOpenLockWaitMs = 3072;
constexpr int32_t kOpenLockDelayMs = 64;

size_t DescriptorBytes(int keyCount) { return size_t(keyCount + 1) * sizeof(KeyDescriptor); }

// Sets a status that replaces whatever the failing step reported.
void Replace(EngineState& st, int code) {
  st.succeeded = false;
  st.status = int16_t(code);
}

// Closes a file without touching the result (clean-up after an earlier failure).
void QuietClose(EngineState& st, FileSlot& f) {
  if (!f.IsOpen()) return;
  st.host.Close(f.handle);
  f.handle = kNoHandle;
}

void RemoveFromOpenList(EngineState& st, IsamTable* t) {
  st.openList.remove_if([t](const std::unique_ptr<IsamTable>& p) { return p.get() == t; });
}

enum class DialogState { kFresh, kClean, kPendingJournal };

// Creates the dialog file as its one filler byte.
bool CreateDialog(EngineState& st, const std::string& path) {
  FileSlot f;
  if (!FileCreate(st, f, path)) return false;
  const uint8_t filler = 0;
  bool ok = FileWrite(st, f, &filler, 1);
  if (!FileClose(st, f)) ok = false;
  return ok;
}

bool InspectDialog(EngineState& st, FileSlot& dialog, int32_t expected, bool readOnly,
                   bool needed, DialogState* state) {
  int32_t length = 0;
  if (!FileSize(st, dialog, &length)) return false;
  if (length == 1) {
    *state = DialogState::kFresh;
  } else {
    if (length == expected) {
      uint8_t b[3];
      if (!FileReadAt(st, dialog, 0, b, kDialogAreaStart)) return false;
      if (GetU16(b + 1) == kCleanMarker) {
        *state = DialogState::kClean;
        return true;
      }
    }
    *state = DialogState::kPendingJournal;
  }
  if (readOnly && (needed || length != 1)) {
    st.Fail(kDialogInconsistent);
    return false;
  }
  return true;
}

// Gives a table opened for network use its network state and, unless it opens without
// locks, claims a station slot for it.
bool ClaimStation(EngineState& st, IsamTable& t, bool claim, bool noLocking, int32_t bitmapLength,
                  int32_t stationAreaLength) {
  if (!st.host.AllocationAllowed(kNetStateBytes)) {
    st.Fail(kNoNetStateMemory);
    return false;
  }
  t.netState = std::make_unique<NetState>();
  NetState& net = *t.netState;
  net.writeLocked = false;
  net.noLocking = noLocking;
  net.stationAreaLength = stationAreaLength;
  net.bitmapLength = uint16_t(bitmapLength);
  net.stationNumber = 0;
  return !claim || NetClaimStation(st, t);
}

// Brings a dialog file that is not in clean station form back to it: a pending journal is
// undone, then (for network use) every station is told that every header changed. Under the
// open lock this runs only while no other station is active: every other station's bitmap is
// locked for it.
bool RepairDialog(EngineState& st, IsamTable& t, DialogState state, bool useOpenLock,
                  bool networked, bool journaled, int32_t bitmapLength) {
  const int32_t areaOffset = kDialogAreaStart + bitmapLength;  // every bitmap but slot 0's
  const int32_t areaLength = st.maxStations * bitmapLength;
  if (useOpenLock && !DriverLock(st, t.dialogFile.handle, areaOffset, areaLength, 0, 0)) {
    Replace(st, kTableBusy);
    return false;
  }
  bool ok = true;
  if (state == DialogState::kPendingJournal) {
    ok = JournalUndo(st, t);
    if (ok) state = DialogState::kFresh;
  }
  if (ok && networked && state == DialogState::kFresh) {
    ok = NetAnnounceAll(st, t);
    if (ok && journaled && (!networked || st.singleUser)) {
      ok = FileFlush(st, &t, t.dialogFile, true);
    }
  }
  if (useOpenLock) {  // a failure to unlock the repair lock is ignored
    KeepResult keep(st);
    DriverUnlock(st, t.dialogFile.handle, areaOffset, areaLength);
  }
  return ok;
}

// Opens the data file and, with keys, the index file, and reads every header. On success
// the table is in the open list (without its Signature yet).
bool OpenDataAndIndex(EngineState& st, const TableFileNames& names, bool readOnly,
                      IsamTable** out) {
  if (!st.host.AllocationAllowed(kTableRecordBytes)) {
    st.Fail(kOpenNoMemory);
    return false;
  }
  auto owned = std::make_unique<IsamTable>();
  IsamTable& t = *owned;
  t.descriptors.resize(1);  // entry 0 is read before the key count is known
  auto fail = [&] {
    QuietClose(st, t.indexFile);
    QuietClose(st, t.dataFile);
    return false;
  };
  if (!FileOpen(st, t.dataFile, names.data, readOnly)) return fail();
  bool updateOpen = false;
  if (!ReadHeader(st, t, 0, &updateOpen)) return fail();
  if (t.keyCount > kMaxKeys) {
    st.Fail(kHeaderTooManyKeys);
    return fail();
  }
  // A record length below the smallest a table can be created with would put records over
  // the header; such a data file is not a table this engine can use.
  if (t.descriptors[0].slotLength < kDataHeaderLength) {
    st.Fail(kTableUnusable);
    return fail();
  }
  if (!st.host.AllocationAllowed(DescriptorBytes(t.keyCount))) {
    st.Fail(kNoDescriptorMemory);
    return fail();
  }
  t.descriptors.resize(size_t(t.keyCount) + 1);
  if (t.keyCount > 0) {
    if (!FileOpen(st, t.indexFile, names.index, readOnly)) {
      if (st.status != kTooManyOpenFiles && st.status != kDriveNotReady) {
        Replace(st, kTableUnusable);
      }
      return fail();
    }
  }
  t.groupsAllocated = 0;
  t.groupLength = 0;
  for (int key = 1; key <= t.keyCount; ++key) {
    KeyDescriptor& d = t.descriptors[size_t(key)];
    d.headerPos = t.groupLength;
    if (!ReadHeader(st, t, key, nullptr)) return fail();
    // The stored PageLength is outside input: worked out in 64 bits so that no value read
    // from disk can overflow.
    int64_t extra = int64_t(d.slotLength) - kPageFixedLength;
    if (extra % kMaxItems != 0) {
      st.Fail(kBadPageLength);
      return fail();
    }
    int64_t keyLength = extra / kMaxItems;
    if (keyLength < 1 || keyLength > kMaxKeyLength) {
      st.Fail(kBadStoredKeyLength);
      return fail();
    }
    d.keyLength = uint8_t(keyLength);
    t.groupLength += d.slotLength;
    t.groupsAllocated = std::max(t.groupsAllocated, d.allocatedCount);
    d.pathDepth = 0;
    d.headerDirty = false;
    d.tookFromChain = false;
    d.positionValid = false;
  }
  if (updateOpen) {  // changed and never closed: the files may disagree
    st.Fail(kTableUnusable);
    return fail();
  }
  t.modified = false;
  if (!st.host.AllocationAllowed(sizeof(std::unique_ptr<IsamTable>) * 3)) {
    st.Fail(kOpenNoMemory);
    return fail();
  }
  st.openList.push_back(std::move(owned));
  *out = &t;
  return true;
}

// Takes the table out of the engine: pool buffers, files, list entry, memory. Returns false
// when a file could not be closed (the table is gone all the same).
bool ReleaseTable(EngineState& st, IsamTable* t) {
  PoolForgetTable(st, *t);
  bool ok = true;
  if (t->indexFile.IsOpen() && !FileClose(st, t->indexFile)) ok = false;
  if (t->dataFile.IsOpen() && !FileClose(st, t->dataFile)) ok = false;
  QuietClose(st, t->indexFile);
  QuietClose(st, t->dataFile);
  t->signature = 0;
  RemoveFromOpenList(st, t);
  return ok;
}

}  // namespace

IsamTable* FindOpenTable(EngineState& st, const IsamTable* t) {
  if (!t) return nullptr;
  for (auto& p : st.openList) {
    if (p.get() == t) return p.get();
  }
  return nullptr;
}

void DoTableCreate(EngineState& st, std::string_view name, int32_t recordLength,
                   int16_t keyCount, const KeySpec keySpecs[kMaxKeys]) {
  // Every check is made; the last one that fails decides the status.
  int refusal = 0;
  if (recordLength < kDataHeaderLength) refusal = kRecordTooShort;
  if (uint16_t(keyCount) > kMaxKeys) refusal = kTooManyKeys;
  if (!st.host.AllocationAllowed(kTableRecordBytes)) refusal = kCreateNoMemory;
  if (refusal != 0) {
    st.Fail(refusal);
    return;
  }
  TableFileNames names = MakeTableFileNames(name);
  // Whatever is left of an earlier table of this name goes first; missing files are fine.
  FileDelete(st, names.index);
  FileDelete(st, names.dialog);
  FileDelete(st, names.data);
  st.Clear();

  if (!st.host.AllocationAllowed(kTableRecordBytes) ||
      !st.host.AllocationAllowed(DescriptorBytes(keyCount))) {
    st.Fail(kNoDescriptorMemory);
    return;
  }
  IsamTable t;
  t.keyCount = uint8_t(keyCount);
  t.descriptors.resize(size_t(keyCount) + 1);
  bool dataCreated = false;
  bool indexCreated = false;
  auto fail = [&] {
    QuietClose(st, t.dataFile);
    QuietClose(st, t.indexFile);
    if (indexCreated) st.host.Delete(names.index);
    if (dataCreated) st.host.Delete(names.data);
  };

  if (!FileCreate(st, t.dataFile, names.data)) return fail();
  dataCreated = true;
  KeyDescriptor& data = t.descriptors[0];
  data.firstFree = -1;
  data.freeCount = 0;
  data.allocatedCount = 0;
  data.slotLength = recordLength;
  if (!FileZeroFill(st, t.dataFile, 0, recordLength) || !WriteHeader(st, t, 0) ||
      !FileClose(st, t.dataFile)) {
    return fail();
  }
  if (keyCount == 0) return;

  if (!FileCreate(st, t.indexFile, names.index)) return fail();
  indexCreated = true;
  t.groupsAllocated = 0;
  t.groupLength = 0;
  for (int key = 1; key <= keyCount; ++key) {
    const KeySpec& spec = keySpecs[key - 1];
    if (spec.keyLength < 1 || spec.keyLength > kMaxKeyLength) {
      st.Fail(kBadKeyLength);
      return fail();
    }
    KeyDescriptor& d = t.descriptors[size_t(key)];
    d.keyLength = spec.keyLength;
    d.slotLength = PageLengthFor(spec.keyLength);
    d.headerPos = t.groupLength;
    t.groupLength += d.slotLength;
    d.entryCount = d.freeCount = d.allocatedCount = d.rootPage = 0;
    d.firstFree = -1;
    d.allowDuplicates = spec.allowDuplicates;
    d.headerDirty = true;
  }
  if (!FileZeroFill(st, t.indexFile, 0, t.groupLength) || !PoolWriteTable(st, t, false) ||
      !FileClose(st, t.indexFile)) {
    return fail();
  }
}

void DoTableOpen(EngineState& st, IsamTable*& table, std::string_view name,
                 const OpenOptions& options) {
  const bool readOnlyNoLocks = options.noLocks;
  const bool readOnly = options.readOnly || readOnlyNoLocks;
  const bool journaled = options.journaled && !readOnly;
  const bool networked = options.networked;
  const bool networkOpen = networked && st.netKind != NetNone;
  const bool useOpenLock = networkOpen && !readOnlyNoLocks;
  const bool dialogNeeded = (networked && !readOnlyNoLocks) || (!networked && journaled);
  const TableFileNames names = MakeTableFileNames(name);

  // What this call has done, undone in reverse order on failure.
  FileSlot dialog;
  bool dialogExisted = true;
  bool dialogCreated = false;
  bool openLocked = false;
  IsamTable* t = nullptr;
  auto fail = [&] {
    if (t) {
      if (t->netState && t->netState->stationNumber != 0) {
        KeepResult keep(st);
        NetReleaseStation(st, *t);
      }
      t->netState.reset();
      if (t->dialogFile.IsOpen()) dialog = t->dialogFile;
      t->dialogFile = FileSlot{};
      ReleaseTable(st, t);
      t = nullptr;
    }
    if (openLocked) {
      KeepResult keep(st);
      DriverUnlock(st, dialog.handle, kOpenLockOffset, 1);
    }
    QuietClose(st, dialog);
    if (dialogCreated) st.host.Delete(names.dialog);
    if (networkOpen && st.status == kDosFailure) Replace(st, kTableBusy);
    if (st.status == 0) Replace(st, kDosFailure);
  };

  if (!FileOpen(st, dialog, names.dialog, readOnly)) {
    if (st.status != kFileNotFound) return fail();
    st.Clear();
    dialogExisted = false;
    if (dialogNeeded) {
      if (readOnly) {
        st.Fail(kDialogInconsistent);
        return fail();
      }
      dialogCreated = true;  // whatever exists of it from here on is this call's
      if (!CreateDialog(st, names.dialog)) return fail();
      if (!FileOpen(st, dialog, names.dialog, false)) return fail();
    }
  }

  if (useOpenLock) {
    if (!DriverLock(st, dialog.handle, kOpenLockOffset, 1, kOpenLockWaitMs, kOpenLockDelayMs)) {
      Replace(st, kTableBusy);
      return fail();
    }
    openLocked = true;
  }

  if (!OpenDataAndIndex(st, names, readOnly, &t)) return fail();

  const int32_t bitmapLength = BitmapLengthFor(t->keyCount);
  const int32_t expected = (st.maxStations + 1) * bitmapLength + kDialogAreaStart;
  DialogState state = dialogNeeded ? DialogState::kFresh : DialogState::kClean;
  if (dialogExisted &&
      !InspectDialog(st, dialog, expected, readOnly, dialogNeeded, &state)) {
    return fail();
  }

  t->dialogFile = dialog;
  dialog = FileSlot{};
  t->readOnly = readOnly;
  t->journaled = journaled;
  t->netState.reset();

  if (networked &&
      !ClaimStation(st, *t, networkOpen && !readOnlyNoLocks, readOnlyNoLocks, bitmapLength,
                    expected - kDialogAreaStart)) {
    return fail();
  }
  if (state != DialogState::kClean &&
      !RepairDialog(st, *t, state, useOpenLock, networked, journaled, bitmapLength)) {
    return fail();
  }

  if (useOpenLock) {
    openLocked = false;  // released, or not releasable: no second attempt either way
    if (!DriverUnlock(st, t->dialogFile.handle, kOpenLockOffset, 1)) {
      Replace(st, kOpenUnlockFailed);
      return fail();
    }
  }

  if (!dialogNeeded && t->dialogFile.IsOpen()) {
    // The dialog file is not used by this open; unless opened read-only, a leftover one
    // (its journal undone above) is removed.
    if (!FileClose(st, t->dialogFile)) {
      QuietClose(st, t->dialogFile);
      return fail();
    }
    if (!readOnly && dialogExisted && !FileDelete(st, names.dialog)) return fail();
  }

  // Only now, after any undo, do the headers stand as the files must hold them.
  if (!FilesHoldAllocation(st, *t)) return fail();
  // The records are read from a view of the data file: a record read is a copy, not a system
  // call (index pages are held in the pool already). A table opened for network use is
  // written by other stations, each change under the write lock and read here under a lock
  // too: its view is made only where it shows their writes as a read call would (the host
  // decides: a local file system). Records are read only by numbers below the allocated
  // count, learnt under the lock. The dialog file is never viewed: it is cut back and
  // written anew with every journal. Without a view the reads go on as before.
  st.host.MapForReading(t->dataFile.handle,
                        t->netState ? Host::ViewSharing::kLockedWriters : Host::ViewSharing::kThisProgramOnly);
  t->signature = kSignature;
  table = t;
}

void DoTableClose(EngineState& st, IsamTable*& table) {
  IsamTable* t = FindOpenTable(st, table);
  if (!t) {
    st.Fail(kCloseNotOpen);
    return;
  }
  if (t->netState && !NetReadHoldEnd(st, *t)) {
    Replace(st, kCloseUnlockFailed);
    return;
  }
  if (t->netState && t->netState->writeLocked) {
    DoTableUnlock(st, *t);
    if (st.status != 0 || !st.succeeded) {
      Replace(st, kCloseUnlockFailed);
      return;
    }
  }
  if (NonNetOrSingleUser(st, *t) && !t->journaled && !t->readOnly) {
    if (t->keyCount > 0 && !PoolWriteTable(st, *t, true)) return;
    if (!WriteDataHeaderBack(st, *t)) return;
  }
  bool ok = true;
  if (t->netState) {
    if (t->netState->stationNumber != 0 && !NetReleaseStation(st, *t)) ok = false;
    t->netState.reset();
  }
  if (t->dialogFile.IsOpen() && !FileClose(st, t->dialogFile)) ok = false;
  QuietClose(st, t->dialogFile);
  if (!ReleaseTable(st, t)) ok = false;
  table = nullptr;
  if (!ok) Replace(st, kCloseFailed);
}

void CloseAllTables(EngineState& st) {
  std::vector<IsamTable*> tables;
  for (auto& p : st.openList) tables.push_back(p.get());
  bool succeeded = true;
  int16_t first = 0;
  for (IsamTable* t : tables) {
    IsamTable* reference = t;
    DoTableClose(st, reference);
    if (st.status != 0 && first == 0) {
      first = st.status;
      succeeded = false;
    }
    st.Clear();
  }
  st.succeeded = succeeded;
  st.status = first;
}

}  // namespace bx::isam
