// The ISAM engine: tables of fixed-length records with up to ten B-tree keys, a shared page
// buffer pool, an undo journal and network locking between stations.
//
// One Engine object holds all engine state (started flag, network kind, pool, open list,
// result). The program has one; tests may make two to play two stations in one process,
// each with its own handles, so that the host's region locks make them exclude each other
// exactly as two processes would.
//
// Results: every public operation first clears the result, then sets IsamSucceeded() and
// IsamStatus(); callers decide by IsamStatusClass():
//   0 success, 1 not found / end reached, 2 busy (try again), 3 failed and undone, 4 fatal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace bx::isam {

enum NetKind : uint8_t { NetNone = 0, NetNetWare = 1, NetDosShare = 2 };

// Creation parameter of one key.
struct KeySpec {
  uint8_t keyLength = 0;        // 1 to 35
  bool allowDuplicates = false;
};
constexpr int kMaxKeys = 10;
constexpr int kMaxKeyLength = 35;

// Status codes (IsamStatus).
enum Status : int16_t {
  kOk = 0,
  kPathNotFound = 9900,
  kTooManyOpenFiles = 9901,
  kFileNotFound = 9903,
  kInvalidHandle = 9904,
  kInvalidAccess = 9908,
  kTooFewBuffers = 10000,
  kUndoneFirst = 10001,  // 10001 to 10009: failed and undone (class 3)
  kRecordAddUndone = 10001,
  kRecordDeleteUndone = 10002,
  kKeyAddUndone = 10003,
  kKeyRemoveUndone = 10004,
  kUndoneLast = 10009,
  kTableUnusable = 10010,
  kRecordTooShort = 10020,
  kNoDescriptorMemory = 10030,
  kTooManyKeys = 10050,
  kBadKeyLength = 10055,
  kHeaderTooManyKeys = 10060,
  kReadOnlyTable = 10065,
  kReadPastEnd = 10070,
  kDiskFull = 10075,
  kCloseNotOpen = 10080,
  kCreateNoMemory = 10090,
  kOpenNoMemory = 10100,
  kDriveNotReady = 10110,
  kBadPageLength = 10120,
  kBadStoredKeyLength = 10121,
  kKeyTooLong = 10125,
  kWriteRecordZero = 10130,
  kDeleteOutOfRange = 10135,
  kAlreadyDeleted = 10136,  // record delete: slot already deleted
  kDosFailure = 10140,
  kFlushImpossible = 10150,
  kCloseFailed = 10160,
  kBadKeyNumber = 10164,
  kChainDamaged = 10170,
  kHeaderDamaged = 10171,   // a header read from disk is out of range or contradicts its file
  kIndexDamaged = 10172,    // a key names a record, page or child out of range
  kJournalUnreadable = 10180,
  kNotFoundFirst = 10200,  // 10200 to 10299: not found / end reached (class 1)
  kKeyNotFound = 10200,
  kSearchNoEntry = 10210,
  kRemoveNotFound = 10220,
  kDuplicateEntry = 10230,
  kEndOfIndex = 10250,
  kStartOfIndex = 10260,
  kNotFoundLast = 10299,
  kNoStationSlot = 10306,
  kNoNetDriver = 10310,
  kCloseUnlockFailed = 10322,
  kLockNotObtained = 10330,
  kLockNotObtainedWaiting = 10332,  // classified as busy; this engine never gives it
  kRegionLockRefused = 10335,
  kTableLockFailed = 10340,
  kUnlockFailed = 10341,
  kOpenUnlockFailed = 10342,
  kTableBusy = 10355,
  kNoNetStateMemory = 10356,
  kNetDosError = 10397,
  kNeedsWriteLock = 10398,
  kReadLockFailed = 10399,
  kUndoOnReadOnly = 10430,
  kDialogInconsistent = 10440,
  kNotATable = 10445,
  kNotFoundClassOne = 10410,  // classified as not found; this engine never gives it
  kAlreadyStarted = 10450,
  kNotStarted = 10455,
};

// True for the statuses that say a table's files are damaged (10170 to 10172): the table
// must be checked and mended, never retried.
constexpr bool IsDamageStatus(int status) {
  return status >= kChainDamaged && status <= kIndexDamaged;
}

// The class of a status code (0 to 4), as IsamStatusClass() reports it.
int StatusClass(int status);

// What a status code means, in a few words ("unknown status" for a code the engine never
// gives); and "10010 (table unusable: ...)", as the tools print a status for a sysop.
std::string_view StatusMeaning(int status);
std::string StatusWithMeaning(int status);

// How a table is opened.
struct OpenOptions {
  bool readOnly = false;   // no changes; the dialog file must be clean as it stands
  bool noLocks = false;    // read-only, and no station slot or locks (implies readOnly)
  bool journaled = false;  // changes go through the undo journal (ignored when read-only)
  bool networked = false;  // shared with other stations through the dialog file
};

struct IsamTable;  // an open table; owned by the engine from open to close
struct EngineState;

class Engine {
 public:
  explicit Engine(Host& host);
  ~Engine();  // program end: closes every table still open (errors ignored)
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Engine.
  int32_t IsamStartup(NetKind netKind, int32_t bufferMemory);  // returns the buffer count
  void IsamShutdown();
  bool IsamSucceeded() const;
  int16_t IsamStatus() const;
  int IsamStatusClass() const;

  // ---- Tables.
  void IsamTableCreate(std::string_view name, int32_t recordLength, int16_t keyCount,
                       const KeySpec keySpecs[kMaxKeys]);
  void IsamTableOpen(IsamTable*& table, std::string_view name, const OpenOptions& options);
  void IsamTableClose(IsamTable*& table);
  void IsamTableLock(IsamTable* table);
  void IsamTableUnlock(IsamTable* table);
  // A read hold: the read lock and the refresh that every read operation takes for itself
  // on a networked table, taken once for the reads that follow until ReadHoldEnd (a key
  // step and the record it names: one view of the table, one lock). Nothing for a table
  // without network state, opened without locks, write-locked or already held. Busy as a
  // read is (10399) when the read lock cannot be had. IsamTableLock and IsamTableClose end a
  // hold first. Writers wait while it is held: keep it over a few reads, never over a wait.
  void ReadHoldBegin(IsamTable* table);
  void ReadHoldEnd(IsamTable* table);  // 10341 when the release fails

  // ---- Records.
  void RecordAdd(IsamTable* table, int32_t& recordNumber, const void* source);
  void RecordRead(IsamTable* table, int32_t recordNumber, void* destination, bool selfLocked);
  void RecordWrite(IsamTable* table, int32_t recordNumber, const void* source, bool selfLocked);
  // RecordWrite of a part of the record: `length` bytes from source at `offset` within slot
  // recordNumber, the rest of the slot left as it is (a change of a few bytes writes those
  // bytes, not the whole slot again). 10130 for record 0, 10020 for a part that does not lie
  // within the slot.
  void RecordWritePart(IsamTable* table, int32_t recordNumber, int32_t offset, const void* source, int32_t length,
                       bool selfLocked);
  void RecordDelete(IsamTable* table, int32_t recordNumber);

  // ---- Keys (key numbers 1 to the table's key count; key texts are code page 437 bytes).
  void KeyAdd(IsamTable* table, int keyNumber, int32_t recordNumber, std::string_view key);
  void KeyRemove(IsamTable* table, int keyNumber, int32_t recordNumber, std::string_view key);
  void KeyFind(IsamTable* table, int keyNumber, int32_t& recordNumber, std::string_view key);
  void KeySearch(IsamTable* table, int keyNumber, int32_t& recordNumber, std::string& key);
  void KeyNext(IsamTable* table, int keyNumber, int32_t& recordNumber, std::string& key);
  void KeyPrev(IsamTable* table, int keyNumber, int32_t& recordNumber, std::string& key);
  void KeyReset(IsamTable* table, int keyNumber);

  // ---- Raw region locks on other shared files (through the network driver).
  bool RegionLock(int32_t offset, int32_t length, FileHandle handle, int32_t timeoutMs,
                  int32_t retryDelayMs);
  bool RegionUnlock(int32_t offset, int32_t length, FileHandle handle);

  // ---- Introspection for tools and tests.
  int32_t RecordLength(const IsamTable* table) const;
  int32_t AllocatedSlots(const IsamTable* table) const;  // in-memory data header
  // A count raised by every change this station makes to the table and by every refresh
  // (at a lock) that finds changes another station announced. Stations announce changes of
  // headers and keys only, not a record rewritten in place: equal counts say that this
  // station changed nothing, and that no other station changed a header or key, in between.
  uint32_t ChangeCount(const IsamTable* table) const;
  // A count raised only by the refreshes that find changes another station announced. Of a
  // journaled table on a network every station's unlock announces every header (changed or
  // not, records rewritten in place included), so while the stations open the table alike,
  // an equal count says that no other station held the write lock in between.
  uint32_t OthersChangeCount(const IsamTable* table) const;
  int KeyCount(const IsamTable* table) const;
  int32_t EntryCount(const IsamTable* table, int keyNumber) const;  // in-memory header
  int32_t BufferCount() const;

  EngineState& State() { return *state_; }

 private:
  std::unique_ptr<EngineState> state_;
};

}  // namespace bx::isam
