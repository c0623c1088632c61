// An engine table shared with the BBS's nodes, wrapped the way the BBS's own programs use
// it: opened (created when missing), locked with a nesting count through a scoped guard
// (TableLock), every engine call repeated while the table is busy, and records changed
// together with their keys. This is the one layer over the engine's calls for any table.
//
// What makes a table "the users table" is its TableProfile: the key layout it is created
// with, the key builder that turns a record into its key texts, the key that identifies a
// record, and the failure report. Everything else here works for any table given those.
//
// Retry decision after every engine call (RetryDecision):
//   success                     stop; the retry count returns to 0
//   busy (class 2)              pause 500 to 999 ms and repeat, at most 50 times; then the
//                               failure report "Unable lock database after 50 retries!"
//                               (a stop signal ends the wait where pauseStop allows it)
//   undone or fatal (3 and 4)   the failure report "Unable to lock database!"
//   not found, end (class 1)    stop; the caller reads the engine's status
// The failure report never returns (it ends the run, or the tool's job).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "system/retry.h"

namespace bx::wildcat {

struct TableProfile {
  int32_t recordLength = 0;
  int16_t keyCount = 0;
  isam::KeySpec keySpecs[isam::kMaxKeys] = {};
  int idKey = 0;  // the key that identifies a record (unique)
  // Key text `keyNumber` (1 to keyCount) of a record of recordLength bytes, at most 35
  // characters; empty = the record has no entry in that index.
  std::function<std::string(const uint8_t* record, int keyNumber)> keyText;
  // Bytes of a record that no key text is built from (length 0: none named). An update
  // that changes only these writes the record and leaves every index as it is, without
  // building the key texts to find that out.
  int32_t keyFreeOffset = 0;
  int32_t keyFreeLength = 0;
  // Reports a failure that ends the work: the text and the engine's status. Must not
  // return (it throws).
  std::function<void(std::string_view text, int16_t status)> fail;
};

struct KeyedTable {
  KeyedTable(Host& h, isam::Engine& e, TableProfile p) : host(&h), engine(&e), profile(std::move(p)) {}

  Host* host;
  isam::Engine* engine;
  TableProfile profile;
  isam::IsamTable* block = nullptr;  // the open table (owned by the engine)
  std::string name;                  // as opened, for the report of a damaged table
  int16_t lockDepth = 0;             // nesting of the TableLock levels held
  bool readHeld = false;             // a TableReadHold holds the engine's read hold
  // Opened journaled for network use. The board's setting decides whether its tables are
  // journaled, so every station opens the table alike, and every unlock of a journaled table
  // announces every header: an others' change count (TableOthersChangeCount) that stands
  // then says that no other station has written anything in between, records rewritten in
  // place included (a table that is not journaled announces no such rewrite).
  bool othersAnnounceEveryHold = false;
  uint32_t lockHolds = 0;            // times the lock was taken at depth 0: one hold each
  system::RetryState retries;                // busy retries of the current engine call
  // Whether a stop signal may end the work at a busy pause (system/stop.h): set by the
  // caller around calls made between two pieces of work (the delivery's walk over the users
  // between two messages). Never while this table's lock is held here.
  system::PauseStop pauseStop = system::PauseStop::kWait;
  // The record last read or written here while the lock was held, and the hold it belongs
  // to (0: none). Nobody else changes a record while the lock is held, so within that hold
  // RewriteTableRecord's re-read of it is answered from these bytes.
  struct HeldRecord {
    int32_t number = 0;
    uint32_t hold = 0;
    std::vector<uint8_t> bytes;
  } held;
};

struct TableOpenOptions {
  bool createWhenMissing = true;  // create name + ".DAT" with the profile's layout first
  bool journaled = false;
  bool networked = false;
  // Read as a read-only station without locks reads: no station slot, no lock of any kind
  // (nothing a node could wait for), nothing written. A dialog file that holds a node's
  // journal at that moment is retried as busy on a network; one that keeps holding it (or
  // holds it without a network) is a stopped writer's change, which this open cannot undo:
  // the failure report "The table NAME holds an unfinished change, which only a run that
  // writes undoes".
  bool readOnlyNoLocks = false;
};

// Opens the table; false (the engine's status tells why) when it cannot be created or
// opened. A table whose record length or key count is not the profile's is closed again and
// reported as damaged (status 10010) through the failure report.
bool OpenKeyedTable(KeyedTable& t, std::string_view name, const TableOpenOptions& options);
// Closes the table when it is open (a lock still held is released by the engine's close).
void CloseKeyedTable(KeyedTable& t);

// True: stop repeating the engine call just made. See the table at the top.
bool RetryDecision(KeyedTable& t);

// The table's write lock, nested: the engine's table lock is taken at depth 0 -> 1 (repeated
// while busy) and released at 1 -> 0. It is held only through a TableLock.
//
// A TableLock holds one level from Take (or its constructor) to Release or the end of its
// scope. Leaving the scope normally releases as Release does (a refused release ends the
// work through the failure report). Leaving it through an exception gives the level up
// without a report: at depth 0 the engine is asked once, with no retries, to release the
// table lock, so that work ending on a fatal error leaves no node waiting for it.
class TableLock {
 public:
  TableLock() = default;
  explicit TableLock(KeyedTable& t) { Take(t); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  ~TableLock() noexcept(false);

  void Take(KeyedTable& t);  // one level more (this guard holds none yet)
  // One level more without waiting and without a report: at depth 0 the engine is asked
  // once. False when it refused (then nothing is held). For taking back work as a run ends.
  bool TryTake(KeyedTable& t) noexcept;
  void Release();            // gives the level up now
  void Abandon() noexcept;   // gives it up as an exception does
  bool Held() const { return table_ != nullptr; }

 private:
  KeyedTable* table_ = nullptr;
  int exceptions_ = 0;  // uncaught exceptions when the level was taken
};

// For the length of a scope, whether a stop signal may end the run at the table's busy
// pauses (`pauseStop`); the setting before comes back when the scope is left, either way.
class TablePauses {
 public:
  TablePauses(KeyedTable& t, system::PauseStop stop) : table_(t), before_(t.pauseStop) { t.pauseStop = stop; }
  ~TablePauses() { table_.pauseStop = before_; }
  TablePauses(const TablePauses&) = delete;
  TablePauses& operator=(const TablePauses&) = delete;

 private:
  KeyedTable& table_;
  system::PauseStop before_;
};

// A few reads under one read hold of the engine (isam.h, ReadHoldBegin): on a networked table
// one read lock and one refresh for all of them instead of one each, as one view of the
// table. Taken at once or not at all: a busy answer (to the hold or to a read inside it)
// ends the hold, and the reads go on as single reads, each with its own lock and its own
// retries, so that no retry pause is spent holding the read lock. Ends at End or when the
// guard goes (quietly while unwinding).
class TableReadHold {
 public:
  explicit TableReadHold(KeyedTable& t);
  ~TableReadHold();
  TableReadHold(const TableReadHold&) = delete;
  TableReadHold& operator=(const TableReadHold&) = delete;
  void End();  // a release that fails ends the work like any other engine failure

 private:
  KeyedTable& t_;
};

// Engine calls, each repeated while busy; key texts are cut to 35 characters first. The
// boolean results are the engine's IsamSucceeded.
// A record read under the lock is kept as the hold's record (KeyedTable::held) unless
// keepForHold is false: a record read now for use in a later hold, where it is checked anew.
bool ReadTableRecord(KeyedTable& t, int32_t recordNumber, uint8_t* record, bool keepForHold = true);
bool FindTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string_view key);
bool SearchTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string& key);
bool NextTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string& key);
bool PrevTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string& key);
void ResetTableKey(KeyedTable& t, int keyNumber);

// Under the lock: removes every key whose text changed from `before` to `after`, writes
// `after` as record r, adds the changed keys. Keys whose text stayed are not touched.
// Failure reports "Unable to delete key!", "Unable to delete record!", "Unable to add key
// to index!".
void UpdateTableRecord(KeyedTable& t, int32_t recordNumber, const uint8_t* before, const uint8_t* after);
// Under the lock: finds the stored record by the id key of `before`, re-reads it into
// `before`, then UpdateTableRecord with that and `after`. False (nothing written) when the
// record is not found. A record read or written here in the same hold of the lock is as
// it was then: it is taken from `held` instead of being read again.
bool RewriteTableRecord(KeyedTable& t, uint8_t* before, const uint8_t* after);
// Under the lock: sets the n bytes at `offset` of the caller's copy `record` to `bytes` and
// writes the record back. When they lie within the profile's key-free bytes and `record` is
// the record this hold read or wrote (held), that is all: the keys cannot have changed, so no
// key text is built and no index touched. Otherwise it is RewriteTableRecord of the copy as
// it was with the copy as it is now. False (nothing written) when the record is not found.
bool RewriteRecordBytes(KeyedTable& t, uint8_t* record, size_t offset, const uint8_t* bytes, size_t n);

// The engine's status after the last call (what a false result of the calls above means).
int16_t TableStatus(const KeyedTable& t);
// Whether that status says busy: another station holds what the call asked for, and the
// same call may succeed later (the status class the calls above wait and retry on).
bool TableBusy(const KeyedTable& t);

// The engine's change count of the table (isam.h): equal counts, no change in between.
uint32_t TableChangeCount(const KeyedTable& t);
// The engine's count of the other stations' announced changes (isam.h); see
// othersAnnounceEveryHold for what an equal count proves.
uint32_t TableOthersChangeCount(const KeyedTable& t);
// Under the lock: makes `record`, read as record r while the table's change count was what
// it still is, the record held for this hold (as if it had just been read).
void RememberTableRecord(KeyedTable& t, int32_t recordNumber, const uint8_t* record);

// Under the lock: adds a record and then its keys 1 to keyCount in order (empty texts
// skipped); returns the record number. Failure reports "Unable to add record!" and
// "Unable to add key to index!".
int32_t AddTableRecord(KeyedTable& t, const uint8_t* record);
// Under the lock: removes the record's keys 1 to keyCount in order (empty texts skipped),
// then deletes record r. Failure reports "Unable to delete key!", "Unable to delete record!".
void DeleteTableRecord(KeyedTable& t, int32_t recordNumber, const uint8_t* record);

}  // namespace bx::wildcat
