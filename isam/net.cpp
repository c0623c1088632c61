// Network stations: the lock drivers, station claims, read and write locks, refresh of a
// station's view and the change sets that tell other stations what a writer changed.
//
// Dialog file of a table opened for network use (station form; B = BitmapLength =
// (KeyCount + 1) div 8 + 1, M = MaxStations = 250):
//
//   offset 0              filler byte, no meaning
//   offset 1   uint16     clean marker 2000
//   offset 3 + s*B        B bytes: ChangeBitmap of station slot s (0..M; slot 0 is nobody's)
//   length                3 + (M + 1) * B; any other length means a writer did not finish
//
// ChangeBitmap: bit k in byte k div 8 under mask 1 shl (k mod 8). Bits 0..KeyCount stand for
// the headers (0 data header, k key k): "this header and its pages changed since you last
// refreshed". Bit KeyCount + 1 is the any-change bit: clear means nothing to refresh.
//
// Lock ranges in the dialog file (never read or written as data):
//   open lock            offset 3, length 1
//   station claim of s   offset 2147483647 - s, length 1, held from open to close
//   read lock of s       offset 3 + s*B, length B (timeout 768 ms, retry every 64 ms)
//   write lock           offset 3, length (M + 1) * B (timeout 3072 ms, retry every 64 ms)
//   others-lock of s     every bitmap but s's own, taken without waiting, for repair
//
// The write lock covers the open lock and every read lock, so a writer excludes all readers
// and all opens; readers share, each holding only its own bitmap. While a journaled table is
// write-locked, its dialog file holds the undo journal (offset 1 on) instead of the station
// area from the hold's first journal entry on (until then the station form, whose clean
// marker stands where the journal's end entry would, is itself an empty journal); the
// unlock writes the station form back. A dialog file that is not in clean station
// form when a station looks at it was left by a writer that stopped: the station repairs it
// (undo, then everyone is told that every header changed).
//
// Drivers: both network kinds lock through the host's region locks (a lock belongs to one
// open handle, a refused lock is DOS error 33). NetDosShare retries every delay until the
// waited time reaches the timeout; NetNetWare first lets the "server" wait (retrying at every
// 55 ms clock tick for timeout div 55 ticks), then retries every delay until delay times the
// number of further attempts reaches the timeout. NetNone grants every lock at once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {

namespace {

constexpr int32_t kClaimBase = 2147483647;  // station s claims byte kClaimBase - s
constexpr int32_t kReadLockTimeoutMs = 768;
constexpr int32_t kWriteLockTimeoutMs = 768 * 4;
constexpr int32_t kLockRetryDelayMs = 64;
constexpr int32_t kTickMs = 55;             // one clock tick of the server-side wait
constexpr uint32_t kLongestPauseMs = 60 * 60 * 1000;
constexpr int32_t kShortcutBytes = 512;     // own bitmap read together with the marker
constexpr int32_t kPublishChunkBytes = 513; // stations per chunk: 513 div BitmapLength

// One station's bitmap: BitmapLength bytes, at most 2 (10 keys and the any-change bit).
constexpr int32_t kMaxBitmapLength = (kMaxKeys + 1) / 8 + 1;
struct Bitmap {
  uint8_t bytes[kMaxBitmapLength] = {};
  uint8_t operator[](size_t i) const { return bytes[i]; }
  uint8_t* data() { return bytes; }
};

bool TestBit(const Bitmap& b, int k) { return (b.bytes[k / 8] & (1u << (k % 8))) != 0; }
void SetBit(Bitmap& b, int k) { b.bytes[k / 8] = uint8_t(b.bytes[k / 8] | (1u << (k % 8))); }

int AnyChangeBit(const IsamTable& t) { return t.keyCount + 1; }

Bitmap AllOnes(const NetState& ns) {
  Bitmap b;
  std::memset(b.bytes, 0xFF, ns.bitmapLength);
  return b;
}

bool EveryHeaderBitSet(const IsamTable& t, const Bitmap& b) {
  for (int k = 0; k <= t.keyCount; ++k)
    if (!TestBit(b, k)) return false;
  return true;
}

int32_t ReadLockOffset(const NetState& ns) {
  return kDialogAreaStart + int32_t(ns.stationNumber) * ns.bitmapLength;
}

// ---- Drivers.

bool TryRegionLock(EngineState& st, FileHandle h, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0) return false;
  return st.host.LockRegion(h, uint32_t(offset), uint32_t(length)) == kDosOk;
}

// DOS SHARE style: waited grows by the delay before every attempt; pause only while the
// timeout is not reached. Timeout 3072 with delay 64 gives at most 48 attempts, timeout 0
// exactly one. A delay below 1 ms counts as 1 ms so that the loop always ends.
bool DosShareLock(EngineState& st, FileHandle h, int32_t offset, int32_t length,
                  int32_t timeoutMs, int32_t retryDelayMs) {
  const int32_t step = std::max<int32_t>(retryDelayMs, 1);
  int64_t waited = 0;
  for (;;) {
    waited += step;
    if (TryRegionLock(st, h, offset, length)) return true;
    if (waited >= timeoutMs) return false;
    PauseMs(st, uint32_t(std::max<int32_t>(retryDelayMs, 0)));
  }
}

// NetWare style: the first attempt waits on the server side for timeout div 55 ticks (here:
// a fresh attempt at every tick); then, with a non-zero timeout, further attempts every
// delay until delay x attempts reaches the timeout.
bool NetWareLock(EngineState& st, FileHandle h, int32_t offset, int32_t length,
                 int32_t timeoutMs, int32_t retryDelayMs) {
  if (TryRegionLock(st, h, offset, length)) return true;
  const int32_t ticks = std::max<int32_t>(timeoutMs, 0) / kTickMs;
  for (int32_t i = 0; i < ticks; ++i) {
    PauseMs(st, uint32_t(kTickMs));
    if (TryRegionLock(st, h, offset, length)) return true;
  }
  if (timeoutMs == 0) return false;
  const int32_t step = std::max<int32_t>(retryDelayMs, 1);
  int64_t attempts = 0;
  do {
    PauseMs(st, uint32_t(std::max<int32_t>(retryDelayMs, 0)));
    ++attempts;
    if (TryRegionLock(st, h, offset, length)) return true;
  } while (int64_t(step) * attempts < timeoutMs);
  return false;
}

// ---- Dialog file access.

FileSlot& Dialog(IsamTable& t) { return t.dialogFile; }

// Reads the station's own bitmap. Sets *clean when the dialog file carries the clean
// marker; a dialog file too short to hold it (a journal, or a writer that stopped) reads as
// not clean. Other read failures end the call with their status.
bool ReadOwnBitmap(EngineState& st, IsamTable& t, bool underWriteLock, bool* clean,
                   Bitmap* own) {
  NetState& ns = *t.netState;
  const int32_t B = ns.bitmapLength;
  const int32_t s = ns.stationNumber;
  *own = {};
  *clean = false;
  const int32_t through = kDialogAreaStart + (s + 1) * B;
  bool ok;
  if (underWriteLock && through <= kShortcutBytes) {
    // Where the whole station form fits the shortcut, it is read whole: the unlock compares
    // its announcement with it. A file too short for it is read as far as the own bitmap.
    // The bytes are read into the held form's buffer (kept from hold to hold); they count as
    // the held form only when they are the whole station form with its clean marker.
    const int32_t whole = kDialogAreaStart + ns.stationAreaLength;
    std::vector<uint8_t>& head = ns.heldForm;
    head.resize(size_t(whole <= kShortcutBytes ? whole : through));
    ok = FileReadAt(st, Dialog(t), 0, head.data(), int32_t(head.size()));
    if (!ok && st.status == kReadPastEnd && head.size() > size_t(through)) {
      st.Clear();
      head.resize(size_t(through));
      ok = FileReadAt(st, Dialog(t), 0, head.data(), through);
    }
    if (ok) {
      *clean = GetU16(head.data() + 1) == kCleanMarker;
      if (*clean) std::memcpy(own->data(), head.data() + (through - B), size_t(B));
    }
    if (!ok || !*clean || head.size() != size_t(whole)) head.clear();
  } else {
    // The marker and the own bitmap, each read by itself. Under a read lock this is the
    // only way: the bitmaps between them may be read-locked by their stations, and where
    // locks are enforced (DOS SHARE, a file server) a read across another's lock is refused.
    uint8_t head[3] = {};
    ok = FileReadAt(st, Dialog(t), 0, head, 3);
    if (ok) {
      *clean = GetU16(head + 1) == kCleanMarker;
      if (*clean) ok = FileReadAt(st, Dialog(t), kDialogAreaStart + s * B, own->data(), B);
      if (!ok) *clean = false;
    }
  }
  if (ok) return true;
  if (st.status == kReadPastEnd) {
    // Shorter than the station form: not clean. The refresh clears the result.
    *own = {};
    *clean = false;
    return true;
  }
  return false;
}

// Writes the change set into every station's bitmap (the own one is cleared), chunk by
// chunk; the first chunk goes out together with the clean marker. With `onFile`, the dialog
// file's bytes from offset 0 as they stand under the write lock, a chunk that would write
// them again unchanged is not written.
bool Publish(EngineState& st, IsamTable& t, const Bitmap& changes,
             const std::vector<uint8_t>* onFile = nullptr) {
  NetState& ns = *t.netState;
  const int32_t B = ns.bitmapLength;
  const int32_t slots = st.maxStations + 1;
  const int32_t perChunk = std::max<int32_t>(kPublishChunkBytes / B, 1);
  const bool skipRead = EveryHeaderBitSet(t, changes);
  std::vector<uint8_t>& chunk = ns.publishChunk;
  for (int32_t first = 0; first < slots; first += perChunk) {
    const int32_t count = std::min(perChunk, slots - first);
    const int32_t offset = kDialogAreaStart + first * B;
    chunk.assign(size_t(2 + count * B), 0);
    uint8_t* area = chunk.data() + 2;
    if (!skipRead && !FileReadAt(st, Dialog(t), offset, area, count * B)) return false;
    // Every station from 1 on gets the change set ORed in (slot 0 is nobody's and keeps
    // what it holds); the own bitmap is cleared.
    const int32_t from = std::max<int32_t>(first, 1) - first;
    uint8_t* bytes = area + from * B;
    const int32_t n = (count - from) * B;
    if (B == 1 && skipRead) {
      std::memset(bytes, changes[0], size_t(n));  // nothing was read: the area is zero
    } else if (B == 1) {
      const uint8_t c = changes[0];
      int32_t i = 0;
      const uint64_t wide = 0x0101010101010101ull * c;
      for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        w |= wide;
        std::memcpy(bytes + i, &w, 8);
      }
      for (; i < n; ++i) bytes[i] = uint8_t(bytes[i] | c);
    } else {
      for (int32_t i = 0; i < n; ++i) bytes[i] = uint8_t(bytes[i] | changes[size_t(i % B)]);
    }
    if (ns.stationNumber >= first + from && ns.stationNumber < first + count) {
      std::memset(area + (ns.stationNumber - first) * B, 0, size_t(B));
    }
    bool ok;
    if (first == 0) {
      PutU16(chunk.data(), kCleanMarker);
      const size_t written = size_t(2 + count * B);
      if (onFile && onFile->size() >= 1 + written && std::memcmp(onFile->data() + 1, chunk.data(), written) == 0) continue;
      ok = FileWriteAt(st, Dialog(t), 1, chunk.data(), 2 + count * B);
    } else {
      ok = FileWriteAt(st, Dialog(t), offset, area, count * B);
    }
    if (!ok) return false;
  }
  return true;
}

// Reloads every header whose bit is set and drops what this station cached of those keys.
bool ApplyBitmap(EngineState& st, IsamTable& t, const Bitmap& bitmap) {
  NetState& ns = *t.netState;
  if (!TestBit(bitmap, AnyChangeBit(t))) return true;
  ++t.changeCount;
  ++t.othersChangeCount;
  bool ok = true;
  if (!t.readOnly) {
    Bitmap zero;
    ok = FileWriteAt(st, Dialog(t), ReadLockOffset(ns), zero.data(), ns.bitmapLength);
    const size_t at = size_t(ReadLockOffset(ns));
    if (!ok) ns.heldForm.clear();
    if (ok && ns.heldForm.size() >= at + ns.bitmapLength) std::memset(ns.heldForm.data() + at, 0, ns.bitmapLength);
  }
  for (int k = 0; ok && k <= t.keyCount; ++k) {
    if (!TestBit(bitmap, k)) continue;
    bool updateOpen = false;
    ok = ReadHeader(st, t, k, &updateOpen);
    if (ok && k > 0) {
      KeyDescriptor& d = t.descriptors[size_t(k)];
      d.positionValid = false;
      t.groupsAllocated = std::max(t.groupsAllocated, d.allocatedCount);
      PoolForgetKey(st, t, uint16_t(k));
    }
  }
  if (!ok) ns.refreshIncomplete = true;
  return ok;
}

bool TakeReadLock(EngineState& st, IsamTable& t) {
  const NetState& ns = *t.netState;
  if (DriverLock(st, Dialog(t).handle, ReadLockOffset(ns), ns.bitmapLength, kReadLockTimeoutMs,
                 kLockRetryDelayMs))
    return true;
  st.Fail(kDosFailure);
  return false;
}

bool ReleaseReadLock(EngineState& st, IsamTable& t) {
  const NetState& ns = *t.netState;
  return DriverUnlock(st, Dialog(t).handle, ReadLockOffset(ns), ns.bitmapLength);
}

bool TakeWriteLock(EngineState& st, IsamTable& t) {
  const NetState& ns = *t.netState;
  return DriverLock(st, Dialog(t).handle, kDialogAreaStart, ns.stationAreaLength,
                    kWriteLockTimeoutMs, kLockRetryDelayMs);
}

bool ReleaseWriteLock(EngineState& st, IsamTable& t) {
  const NetState& ns = *t.netState;
  return DriverUnlock(st, Dialog(t).handle, kDialogAreaStart, ns.stationAreaLength);
}

// The two ranges around the station's own bitmap: with its read lock they cover the whole
// station area. Taken without waiting.
struct OthersLock {
  bool below = false, above = false;
};

int32_t AboveOffset(const NetState& ns) {
  return kDialogAreaStart + (int32_t(ns.stationNumber) + 1) * ns.bitmapLength;
}
int32_t AboveLength(const EngineState& st, const NetState& ns) {
  return (st.maxStations - int32_t(ns.stationNumber)) * ns.bitmapLength;
}

bool TakeOthersLock(EngineState& st, IsamTable& t, OthersLock* held) {
  const NetState& ns = *t.netState;
  const FileHandle h = Dialog(t).handle;
  if (ns.stationNumber >= 1) {
    if (!DriverLock(st, h, kDialogAreaStart, int32_t(ns.stationNumber) * ns.bitmapLength, 0, 0))
      return false;
    held->below = true;
  }
  if (ns.stationNumber < st.maxStations) {
    if (!DriverLock(st, h, AboveOffset(ns), AboveLength(st, ns), 0, 0)) {
      if (held->below)
        DriverUnlock(st, h, kDialogAreaStart, int32_t(ns.stationNumber) * ns.bitmapLength);
      held->below = false;
      return false;
    }
    held->above = true;
  }
  return true;
}

void ReleaseOthersLock(EngineState& st, IsamTable& t, OthersLock* held) {
  const NetState& ns = *t.netState;
  const FileHandle h = Dialog(t).handle;
  if (held->below)
    DriverUnlock(st, h, kDialogAreaStart, int32_t(ns.stationNumber) * ns.bitmapLength);
  if (held->above) DriverUnlock(st, h, AboveOffset(ns), AboveLength(st, ns));
  *held = {};
}

// Undoes the journal a stopped writer left. This station's view may be older than the
// writer's (other stations may have added index groups since this one last refreshed), so
// for the undo every group that exists in the index file counts as allocated; afterwards the
// view is rebuilt from the restored headers as usual.
bool UndoWithCurrentGroups(EngineState& st, IsamTable& t) {
  const int32_t known = t.groupsAllocated;
  if (t.keyCount > 0 && t.groupLength > 0) {
    int32_t size = 0;
    if (!FileSize(st, t.indexFile, &size)) return false;
    t.groupsAllocated = std::max(known, size / t.groupLength - 1);
  }
  const bool ok = JournalUndo(st, t);
  t.groupsAllocated = known;
  return ok;
}

// Brings this station's view of the table up to date: under a read lock it takes (and keeps
// on success), or under the write lock the caller holds.
bool Refresh(EngineState& st, IsamTable& t, bool underWriteLock) {
  NetState& ns = *t.netState;
  if (!underWriteLock && !TakeReadLock(st, t)) return false;
  bool clean = false;
  Bitmap own;
  if (!ReadOwnBitmap(st, t, underWriteLock, &clean, &own)) {
    if (!underWriteLock) ReleaseReadLock(st, t);
    return false;
  }
  OthersLock others;
  bool ok;
  if (clean) {
    if (ns.refreshIncomplete) {
      own = AllOnes(ns);
      ns.refreshIncomplete = false;
    }
    ok = ApplyBitmap(st, t, own);
  } else {
    // A writer stopped before finishing: undo its journal and tell everyone that every
    // header changed.
    ns.heldForm.clear();
    st.Clear();
    ok = underWriteLock || TakeOthersLock(st, t, &others);
    if (!ok) st.Fail(kLockNotObtained);
    if (ok) ok = UndoWithCurrentGroups(st, t);
    if (ok) ok = ApplyBitmap(st, t, AllOnes(ns));
    if (ok) {
      if (underWriteLock && t.journaled)
        ns.announceAll = true;
      else
        ok = Publish(st, t, AllOnes(ns));
    }
    if (!underWriteLock) ReleaseOthersLock(st, t, &others);
  }
  if (!ok && !underWriteLock) ReleaseReadLock(st, t);
  return ok;
}

// The change set of an unlock: every header of a journaled table or of a repair to be
// announced, else the headers this station wrote or still has to write.
Bitmap BuildChangeSet(IsamTable& t) {
  NetState& ns = *t.netState;
  if (ns.announceAll) {
    ns.announceAll = false;
    return AllOnes(ns);
  }
  Bitmap changes;
  if (!t.modified) return changes;
  SetBit(changes, AnyChangeBit(t));
  for (int k = 0; k <= t.keyCount; ++k) {
    const KeyDescriptor& d = t.descriptors[size_t(k)];
    if (d.headerDirty || d.headerChanged) SetBit(changes, k);
  }
  return changes;
}

}  // namespace

// ---- Drivers.

bool NetDriverStart(EngineState& st, NetKind kind) {
  switch (kind) {
    case NetNone:
      st.maxStations = 0;
      break;
    case NetNetWare:
    case NetDosShare:
      // Neither a SHARE nor a NetWare shell exists here: the host's region locks stand in
      // for both, so the driver is available exactly when the host has them.
      if (!st.host.RegionLocksSupported()) {
        st.Fail(kNoNetDriver);
        return false;
      }
      st.maxStations = kMaxStations;
      break;
    default:
      st.Fail(kNoNetDriver);
      return false;
  }
  st.netKind = kind;
  st.driverActive = true;
  return true;
}

bool NetDriverEnd(EngineState& st) {
  st.driverActive = false;
  return true;
}

bool DriverLock(EngineState& st, FileHandle h, int32_t offset, int32_t length, int32_t timeoutMs,
                int32_t retryDelayMs) {
  switch (st.netKind) {
    case NetNetWare: return NetWareLock(st, h, offset, length, timeoutMs, retryDelayMs);
    case NetDosShare: return DosShareLock(st, h, offset, length, timeoutMs, retryDelayMs);
    default: return true;
  }
}

bool DriverUnlock(EngineState& st, FileHandle h, int32_t offset, int32_t length) {
  if (st.netKind == NetNone) return true;
  if (offset < 0 || length < 0) return false;
  return st.host.UnlockRegion(h, uint32_t(offset), uint32_t(length)) == kDosOk;
}

// Millisecond pause by the host clock, cut to one hour. Sleeps again when woken early.
void PauseMs(EngineState& st, uint32_t milliseconds) {
  const uint64_t want = std::min(milliseconds, kLongestPauseMs);
  if (want == 0) return;
  const uint64_t start = st.host.MonotonicMs();
  uint64_t now = start;
  while (now - start < want) {
    st.host.SleepMs(uint32_t(want - (now - start)));
    const uint64_t later = st.host.MonotonicMs();
    if (later == now) break;  // a clock that does not move cannot time a pause
    now = later;
  }
}

// ---- Station claims.

bool NetClaimStation(EngineState& st, IsamTable& t) {
  NetState& ns = *t.netState;
  const int maxStations = st.maxStations;
  if (maxStations < 1) {
    st.Fail(kNoStationSlot);
    return false;
  }
  const int start = int(st.host.Random(uint32_t(maxStations))) + 1;
  int s = start;
  do {
    if (DriverLock(st, Dialog(t).handle, kClaimBase - s, 1, 0, 0)) {
      ns.stationNumber = uint16_t(s);
      return true;
    }
    s = s - 1;
    if (s == 0) s = maxStations;
  } while (s != start);
  st.Fail(kNoStationSlot);
  return false;
}

bool NetReleaseStation(EngineState& st, IsamTable& t) {
  NetState& ns = *t.netState;
  if (ns.stationNumber == 0) return true;
  const bool ok = DriverUnlock(st, Dialog(t).handle, kClaimBase - ns.stationNumber, 1);
  ns.stationNumber = 0;
  if (!ok) st.Fail(kUnlockFailed);
  return ok;
}

// ---- Operation frame.

bool NetFrameRefresh(EngineState& st, IsamTable& t) {
  if (!t.netState) return true;
  NetState& ns = *t.netState;
  ns.temporaryReadLock = false;
  if (ns.writeLocked || ns.noLocking || ns.readHeld) return true;
  if (!Refresh(st, t, false)) {
    if (st.status == kDosFailure) st.status = kReadLockFailed;
    return false;
  }
  ns.temporaryReadLock = true;
  return true;
}

// The frame calls this when its check took the temporary read lock (it clears the mark).
bool NetFrameRelease(EngineState& st, IsamTable& t) {
  if (!t.netState) return true;
  t.netState->temporaryReadLock = false;
  if (ReleaseReadLock(st, t)) return true;
  st.succeeded = false;
  st.status = kUnlockFailed;
  return false;
}

bool NetReadHoldBegin(EngineState& st, IsamTable& t) {
  if (!t.netState) return true;
  NetState& ns = *t.netState;
  if (ns.readHeld || ns.writeLocked || ns.noLocking) return true;
  if (!NetFrameRefresh(st, t)) return false;
  ns.temporaryReadLock = false;
  ns.readHeld = true;
  return true;
}

bool NetReadHoldEnd(EngineState& st, IsamTable& t) {
  if (!t.netState || !t.netState->readHeld) return true;
  t.netState->readHeld = false;
  if (ReleaseReadLock(st, t)) return true;
  st.Fail(kUnlockFailed);
  return false;
}

bool NetAnnounceAll(EngineState& st, IsamTable& t) { return Publish(st, t, AllOnes(*t.netState)); }

// ---- Write lock.

void DoTableLock(EngineState& st, IsamTable& t) {
  if (!t.netState) return;
  NetState& ns = *t.netState;
  if (ns.noLocking || ns.writeLocked) return;
  ns.heldForm.clear();
  // The write lock's range covers this station's read lock, and its release would take a
  // read hold with it: a hold ends here.
  if (!NetReadHoldEnd(st, t)) return;
  if (!TakeWriteLock(st, t)) {
    st.Fail(kLockNotObtained);
    return;
  }
  if (!Refresh(st, t, true)) {
    ns.heldForm.clear();
    ReleaseWriteLock(st, t);
    return;
  }
  // A journaled table's journal starts at its first entry of this hold (journal.cpp cuts
  // the station form back then): a hold that only rewrites records changes no size.
  ns.stationFormKept = t.journaled;
  ns.writeLocked = true;
  for (KeyDescriptor& d : t.descriptors) d.headerChanged = false;
}

void DoTableUnlock(EngineState& st, IsamTable& t) {
  if (!t.netState || !t.netState->writeLocked) return;
  NetState& ns = *t.netState;
  if (!t.readOnly && (t.journaled || t.modified || ns.announceAll)) {
    // A journaled table's dialog file holds the journal now: the station form must be
    // written back whatever happened, and every header counts as changed.
    Bitmap changes = t.journaled ? AllOnes(ns) : BuildChangeSet(t);
    if (t.journaled) ns.announceAll = false;
    if (!PoolWriteTable(st, t, false)) return;
    KeyDescriptor& data = t.descriptors[0];
    if (data.headerDirty || data.headerChanged) {
      if (!WriteHeader(st, t, 0)) return;
      data.headerDirty = false;
    } else if (!t.journaled) {
      // UpdateOpen back to 0: the hold's first change set it. A journaled table never sets
      // it (its journal stands for it), so there is nothing to put back; a 0 written there
      // would only wipe the mark of a station that stopped in the middle of its changes.
      const uint8_t zero = 0;
      if (!FileWriteAt(st, t.dataFile, 20, &zero, 1)) return;
    }
    if (!Publish(st, t, changes, ns.heldForm.empty() ? nullptr : &ns.heldForm)) {
      ns.heldForm.clear();  // what the failed write left is not known
      return;
    }
  }
  if (!ReleaseWriteLock(st, t)) {
    st.Fail(kTableLockFailed);
    return;
  }
  ns.writeLocked = false;
  ns.stationFormKept = false;
  ns.heldForm.clear();
  if (!st.singleUser) t.modified = false;
}

}  // namespace bx::isam
