// Engine internals shared by the files of isam/. Not for use outside the engine.
//
// File layout of the engine (each file states the invariants of what it owns at its top):
//   engine.cpp   Engine methods: the operation frame (check, work, finish), start and stop,
//                status classes
//   files.cpp    file primitives mapping host failures to status codes; flush
//   names.cpp    table name -> data, index and dialog file names
//   alloc.cpp    slot allocator, header read/write, mark modified, record operations
//   pool.cpp     page buffer pool, page packing
//   journal.cpp  undo journal: page and header images, commit, undo
//   btree.cpp    search, navigation, insertion and removal
//   table.cpp    create, open, close, close-all
//   net.cpp      network drivers, station claims, read/write locks, refresh, change sets
//
// Result convention inside the engine: a function that can fail returns bool; on false it
// has set the status through EngineState::Fail (the first failure sets it; callers do not
// overwrite it).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "isam/isam.h"
#include "isam/layout.h"
#include "platform/host.h"

namespace bx::isam {

constexpr int32_t kSignature = 0x11195851;
constexpr int32_t kNoRelink = -2;

// ---- In-memory structures.

struct FileSlot {
  FileHandle handle = kNoHandle;
  std::string path;  // at most 64 characters
  bool IsOpen() const { return handle != kNoHandle; }
};

struct PathEntry {
  int32_t page = 0;
  uint8_t index = 0;
};

// Entry 0 describes the data file, entry i key i.
struct KeyDescriptor {
  int32_t entryCount = 0;
  int32_t firstFree = -1;
  int32_t freeCount = 0;
  int32_t allocatedCount = 0;
  int32_t slotLength = 0;  // record length (entry 0) or PageLength (keys)
  int32_t rootPage = 0;
  bool allowDuplicates = false;
  bool headerDirty = false;
  bool headerChanged = false;
  bool tookFromChain = false;
  bool positionValid = false;
  uint8_t keyLength = 0;
  int32_t headerPos = 0;
  PathEntry path[kMaxDepth + 1];  // path[1..pathDepth]; path[0] unused
  uint8_t pathDepth = 0;
};

struct NetState {
  bool writeLocked = false;
  bool temporaryReadLock = false;
  bool noLocking = false;
  bool refreshIncomplete = false;
  bool announceAll = false;
  int32_t stationAreaLength = 0;  // (MaxStations + 1) * BitmapLength
  uint16_t bitmapLength = 0;
  uint16_t stationNumber = 0;     // 1..MaxStations; 0 = no slot held
};

struct Buffer;

struct IsamTable {
  int32_t signature = 0;
  FileSlot dataFile, indexFile, dialogFile;
  uint8_t keyCount = 0;
  int32_t groupLength = 0;
  int32_t groupsAllocated = 0;
  std::vector<KeyDescriptor> descriptors;  // 0..keyCount
  bool modified = false;
  bool readOnly = false;
  bool journaled = false;
  std::unique_ptr<NetState> netState;
  // Added by CORE (alloc.cpp): the data slots on the deleted chain, known once the chain has
  // been walked (deletedKnown); index = slot number. Dropped whenever header 0 is reread.
  bool deletedKnown = false;
  std::vector<bool> deletedSlots;
  // Added for the pool (pool.cpp owns these): the buffers holding this table's pages, one
  // list per key number, and the dirty ones among them; both lists are linked through Buffer.
  Buffer* poolPages[kMaxKeys + 1] = {};
  Buffer* poolDirty = nullptr;
};

// One unpacked page item: record number, right child, key string (length + 35 bytes).
struct Item {
  int32_t recordRef = 0;
  int32_t rightChild = 0;
  uint8_t length = 0;
  uint8_t chars[kMaxKeyLength] = {};
  std::string_view Key() const { return {reinterpret_cast<const char*>(chars), length}; }
  void SetKey(std::string_view k);  // cuts to 35
};

// Unpacked page; items are numbered 1..itemCount as in the tree algorithms (items[0] unused).
struct Page {
  uint16_t itemCount = 0;
  int32_t leftChild = 0;
  Item items[kMaxItems + 1];
};

struct Buffer {
  Buffer* prev = nullptr;
  Buffer* next = nullptr;
  IsamTable* owner = nullptr;  // none = free
  int32_t pageNumber = 0;
  uint16_t keyNumber = 0;
  bool dirty = false;
  bool journaled = false;  // set only through PoolMarkJournaled (the pool lists such buffers)
  Page page;
  // Pool bookkeeping (pool.cpp only): ring position (larger = more recent), links of the
  // owner's per-key list and dirty list, membership of the dirty and journaled lists.
  uint64_t ringStamp = 0;
  Buffer* keyPrev = nullptr;
  Buffer* keyNext = nullptr;
  Buffer* dirtyPrev = nullptr;
  Buffer* dirtyNext = nullptr;
  bool dirtyListed = false;
  bool journaledListed = false;
};

// Index of the pool: the buffers holding each (table, key, page). A page is normally held by
// one buffer; `newest` is the most recent holder, the one a lookup finds.
struct PageId {
  const IsamTable* owner = nullptr;
  int32_t page = 0;
  uint16_t key = 0;
  bool operator==(const PageId&) const = default;
};
struct PageIdHash {
  size_t operator()(const PageId& id) const noexcept {
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(id.owner)) * 0x9E3779B97F4A7C15ull;
    x ^= (uint64_t(uint32_t(id.page)) << 16) | id.key;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return size_t(x);
  }
};
struct PageHolders {
  Buffer* newest = nullptr;
  uint32_t count = 0;
};

// The 26-byte image of a header as journaled: a KeyHeader, or for the data file the 21-byte
// DataHeader (UpdateOpen 0) followed by 5 zero bytes.
struct HeaderImage {
  uint8_t bytes[kKeyHeaderLength] = {};
};

// Per-operation journal bookkeeping (one operation runs at a time).
struct OpJournal {
  std::vector<std::pair<uint16_t, int32_t>> pages;  // (key, page) already journaled
  bool headerWritten = false;
  uint16_t headerKey = 0;
  HeaderImage header;          // image captured when the operation began
  int chainTakes = 0;          // pages taken from the key's free chain in this operation
};

struct EngineState {
  explicit EngineState(Host& h) : host(h) {}
  Host& host;

  // Result of the current operation.
  bool succeeded = true;
  int16_t status = 0;
  void Clear() { succeeded = true; status = 0; }
  // Records a failure; the first failure of an operation stands.
  void Fail(int code) {
    if (succeeded || status == 0) status = int16_t(code);
    succeeded = false;
  }

  bool started = false;
  NetKind netKind = NetNone;
  bool singleUser = true;
  int maxStations = 0;
  bool commitAvailable = true;
  bool driveNotReady = false;
  bool criticalError = false;

  // Page buffer pool: a ring, head = least recently used.
  std::vector<std::unique_ptr<Buffer>> buffers;
  Buffer* head = nullptr;
  // Pool bookkeeping (pool.cpp only): the index of held pages (kept only in a pool too large
  // to search), the buffers whose journaled flag may be set, the last ring stamp given out,
  // how many holders beyond the first the index counts in all, and - when known - the last
  // of the free buffers that run from the head (none: no free buffer).
  bool poolIndexed = false;
  std::unordered_map<PageId, PageHolders, PageIdHash> poolIndex;
  std::vector<Buffer*> journaledBuffers;
  uint64_t ringClock = 0;
  uint32_t poolDuplicates = 0;
  bool freeRunKnown = true;
  Buffer* freeRunLast = nullptr;

  // Open tables in open order; the engine owns them.
  std::list<std::unique_ptr<IsamTable>> openList;

  OpJournal op;

  // Network driver selected at start.
  bool driverActive = false;
};

// Keeps the current result across a clean-up call whose own failure must not replace it:
// the result as it stood when the guard was made is restored when the guard goes.
class KeepResult {
 public:
  explicit KeepResult(EngineState& st) : st_(st), succeeded_(st.succeeded), status_(st.status) {}
  ~KeepResult() {
    st_.succeeded = succeeded_;
    st_.status = status_;
  }
  KeepResult(const KeepResult&) = delete;
  KeepResult& operator=(const KeepResult&) = delete;

 private:
  EngineState& st_;
  bool succeeded_;
  int16_t status_;
};

// True when the table has no NetState or the engine is single-user: only then does the
// engine flush files to disk.
inline bool NonNetOrSingleUser(const EngineState& st, const IsamTable& t) {
  return !t.netState || st.netKind == NetNone;
}

// ---- files.cpp: primitives. Each sets the status on failure (mapping of host errors:
// open 2->9903 3->9900 4->9901 12->9908 else 10140; create 3->9900 4->9901 else 10140;
// delete 2->9903 3->9900 else 10140; others 6->9904 else 10140; short read 10070, short
// write 10075).
bool FileOpen(EngineState& st, FileSlot& f, std::string_view path, bool readOnly);
bool FileCreate(EngineState& st, FileSlot& f, std::string_view path);
bool FileClose(EngineState& st, FileSlot& f);
bool FileDelete(EngineState& st, std::string_view path);
bool FileSeek(EngineState& st, FileSlot& f, int32_t offset);
bool FileRead(EngineState& st, FileSlot& f, void* buffer, int32_t n);   // at current position
bool FileWrite(EngineState& st, FileSlot& f, const void* buffer, int32_t n);
bool FileReadAt(EngineState& st, FileSlot& f, int32_t offset, void* buffer, int32_t n);
bool FileWriteAt(EngineState& st, FileSlot& f, int32_t offset, const void* buffer, int32_t n);
bool FileSize(EngineState& st, FileSlot& f, int32_t* size);
bool FileZeroFill(EngineState& st, FileSlot& f, int32_t offset, int32_t n);
// Writing 0 bytes at an offset cuts the file there (the DOS way to truncate).
bool FileTruncateAt(EngineState& st, FileSlot& f, int32_t offset);
// Forces the file to disk; `isDialog` keeps the append position at the end on reopen.
bool FileFlush(EngineState& st, IsamTable* t, FileSlot& f, bool isDialog);

// ---- names.cpp
struct TableFileNames {
  std::string data, index, dialog;
};
TableFileNames MakeTableFileNames(std::string_view name);

// ---- alloc.cpp: allocator and headers (key 0 = data file).
bool TakeSlot(EngineState& st, IsamTable& t, int key, int32_t* slot);
bool GiveBackSlot(EngineState& st, IsamTable& t, int key, int32_t slot);
bool ReadHeader(EngineState& st, IsamTable& t, int key, bool* updateOpen);
bool WriteHeader(EngineState& st, IsamTable& t, int key);
bool WriteDataHeaderBackAndFlush(EngineState& st, IsamTable& t);
bool MarkModified(EngineState& st, IsamTable& t);
int32_t SlotPosition(const IsamTable& t, int key, int32_t slot);
void DoRecordAdd(EngineState& st, IsamTable& t, int32_t& recordNumber, const void* source);
void DoRecordRead(EngineState& st, IsamTable& t, int32_t recordNumber, void* destination);
void DoRecordWrite(EngineState& st, IsamTable& t, int32_t recordNumber, const void* source);
void DoRecordDelete(EngineState& st, IsamTable& t, int32_t recordNumber);

// ---- pool.cpp
int32_t PoolAllocate(EngineState& st, int32_t bufferMemory);  // count; 10000 when < 8
void PoolFree(EngineState& st);
Buffer* PoolGetPage(EngineState& st, IsamTable& t, int32_t page, uint16_t key);
Buffer* PoolNewPage(EngineState& st, IsamTable& t, uint16_t key, int32_t* pageNumber);
void PoolMarkDirty(Buffer* b);
bool PoolFreePage(EngineState& st, IsamTable& t, Buffer* b);
void PoolReleaseBuffer(EngineState& st, Buffer* b);  // owner none, page 0, clean; regroup
bool PoolWritePage(EngineState& st, Buffer* b, bool discard);
bool PoolWriteTable(EngineState& st, IsamTable& t, bool discard);
void PoolForgetTable(EngineState& st, IsamTable& t);
void PoolForgetKey(EngineState& st, IsamTable& t, uint16_t key);
void PoolClearJournaled(EngineState& st);
void PoolMakeMostRecent(EngineState& st, Buffer* b);
// Packs items as stored (6 + count * (keyLength + 9) bytes); returns the stored length.
int32_t PackPage(const Page& p, int keyLength, uint8_t* out);
void UnpackPage(const uint8_t* in, int keyLength, Page* p);

// ---- journal.cpp
HeaderImage CaptureHeader(const IsamTable& t, int key);
void JournalBegin(EngineState& st);  // clears the per-operation set
// Journals the page's before-image once per operation (no-op when already in the set).
bool JournalPage(EngineState& st, IsamTable& t, Buffer* b);
bool JournalHeader(EngineState& st, IsamTable& t, uint16_t key, const HeaderImage& image,
                   int32_t relink);
bool JournalCommit(EngineState& st, IsamTable& t);
bool JournalUndo(EngineState& st, IsamTable& t);

// ---- btree.cpp (bodies run inside the operation frame of engine.cpp)
void DoKeyFind(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string_view k);
void DoKeySearch(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k);
void DoKeyNext(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k);
void DoKeyPrev(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k);
void DoKeyReset(EngineState& st, IsamTable& t, int key);
// Whole operation sequence including the journaled finish (undo -> 10003/10004, commit).
void DoKeyAdd(EngineState& st, IsamTable& t, int key, int32_t recordNumber, std::string_view k);
void DoKeyRemove(EngineState& st, IsamTable& t, int key, int32_t recordNumber, std::string_view k);
// Entry order of the index: -1, 0, 1 for probe before, equal to, after the item.
int CompareEntry(std::string_view probeKey, int32_t probeRecord, const Item& item,
                 bool allowDuplicates);

// ---- table.cpp
void DoTableCreate(EngineState& st, std::string_view name, int32_t recordLength, int16_t keyCount,
                   const KeySpec keySpecs[kMaxKeys]);
void DoTableOpen(EngineState& st, IsamTable*& table, std::string_view name, bool readOnly,
                 bool readOnlyNoLocks, bool journaled, bool networked);
void DoTableClose(EngineState& st, IsamTable*& table);
void CloseAllTables(EngineState& st);
IsamTable* FindOpenTable(EngineState& st, const IsamTable* t);  // nullptr when not open

// ---- net.cpp
bool NetDriverStart(EngineState& st, NetKind kind);  // 10310 on failure; sets maxStations
bool NetDriverEnd(EngineState& st);
bool DriverLock(EngineState& st, FileHandle h, int32_t offset, int32_t length, int32_t timeoutMs,
                int32_t retryDelayMs);
bool DriverUnlock(EngineState& st, FileHandle h, int32_t offset, int32_t length);
void PauseMs(EngineState& st, uint32_t milliseconds);  // cut to one hour
bool NetClaimStation(EngineState& st, IsamTable& t);    // 10306
bool NetReleaseStation(EngineState& st, IsamTable& t);  // 10341
// Operation frame, check step 7: temporary read lock and refresh (sets the temporary mark).
bool NetFrameRefresh(EngineState& st, IsamTable& t);
// Operation frame, finish: releases the temporary read lock if taken (10341).
bool NetFrameRelease(EngineState& st, IsamTable& t);
// Publishes an all-ones change set to every station (open repair; writes the clean marker).
bool NetAnnounceAll(EngineState& st, IsamTable& t);
void DoTableLock(EngineState& st, IsamTable& t);
void DoTableUnlock(EngineState& st, IsamTable& t);  // also used by close (10322 there)

}  // namespace bx::isam

// ---- Added by CORE (owner CORE). JournalHeaderPair (journal.cpp) writes two header images
// of one key in a single journal write, so that a failure can never split the pair.
namespace bx::isam {
// files.cpp (owner CORE): writes n bytes at the current end of the file (journal entries).
bool FileAppend(EngineState& st, FileSlot& f, const void* buffer, int32_t n);
// alloc.cpp (owner CORE): forgets the table's set of deleted data slots (header 0 reread).
void ForgetDeletedSlots(IsamTable& t);
// alloc.cpp (owner CORE): loads a header as stored (or as journaled) into descriptor `key`.
void LoadHeader(IsamTable& t, int key, const uint8_t* bytes);
bool JournalHeaderPair(EngineState& st, IsamTable& t, uint16_t key, const HeaderImage& a,
                       int32_t relinkA, const HeaderImage& b, int32_t relinkB);
}  // namespace bx::isam

// ---- Added by POOLPERF (owner of pool.cpp).
namespace bx::isam {
// pool.cpp: sets the buffer's journaled flag and lists the buffer, so that clearing the flags
// touches only the buffers that have one. Every journaled := true goes through here.
void PoolMarkJournaled(EngineState& st, Buffer* b);
}  // namespace bx::isam
