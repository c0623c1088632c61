// The generic shared-table wrapper; its rules are stated in keyedtable.h.
#include "wildcat/keyedtable.h"

#include <algorithm>
#include <exception>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/bytes.h"

namespace bx::wildcat {
namespace {

constexpr int kBusyClass = 2;

void Fail(KeyedTable& t, std::string_view text, int16_t status) {
  t.profile.fail(text, status);
  // The report must not return; should one do so anyway, stop here all the same.
  throw std::logic_error("table failure report returned");
}
void Fail(KeyedTable& t, std::string_view text) { Fail(t, text, t.engine->IsamStatus()); }

// A damaged table is reported at once and in words, never retried as busy: it needs the
// sysop, who finds what is wrong with bulletix-inspect.
[[noreturn]] void FailDamaged(KeyedTable& t, int16_t status) {
  Fail(t,
       "The table " + t.name + " is damaged (" + std::string(isam::StatusMeaning(status)) +
           "); run bulletix-inspect check " + t.name + " to see what is wrong",
       status);
  throw std::logic_error("table failure report returned");
}

// A record number that a key handed out must name a slot of the data file: anything else is
// an index that contradicts its table, and acting on it would join two users in one record.
bool KeptRecordInRange(KeyedTable& t, bool found, int32_t recordNumber) {
  if (found && (recordNumber < 1 || recordNumber > t.engine->AllocatedSlots(t.block))) {
    FailDamaged(t, isam::kIndexDamaged);
  }
  return found;
}

// Repeats one engine call until RetryDecision stops; returns IsamSucceeded.
template <class Call>
bool Repeat(KeyedTable& t, Call call) {
  do {
    call();
  } while (!RetryDecision(t));
  return t.engine->IsamSucceeded();
}

std::string KeyText(const KeyedTable& t, const uint8_t* record, int k) {
  return Cut(t.profile.keyText(record, k), isam::kMaxKeyLength);
}

// The record as read or written under the lock, for the rest of this hold.
void Remember(KeyedTable& t, int32_t r, const uint8_t* record) {
  if (t.lockDepth <= 0) {
    t.held.hold = 0;
    return;
  }
  t.held.number = r;
  t.held.hold = t.lockHolds;
  t.held.bytes.resize(size_t(t.profile.recordLength));
  std::memcpy(t.held.bytes.data(), record, t.held.bytes.size());
}

bool Recall(const KeyedTable& t, int32_t r, uint8_t* record) {
  if (t.lockDepth <= 0 || t.held.hold == 0 || t.held.hold != t.lockHolds || t.held.number != r) return false;
  std::memcpy(record, t.held.bytes.data(), t.held.bytes.size());
  return true;
}

void Forget(KeyedTable& t) { t.held.hold = 0; }

// Ends the engine's read hold once, leaving the result of the read before it to the caller
// when the release goes through.
bool EndReadHold(KeyedTable& t) {
  if (!t.readHeld) return true;
  t.readHeld = false;
  t.engine->ReadHoldEnd(t.block);
  return t.engine->IsamSucceeded();
}

}  // namespace

TableReadHold::TableReadHold(KeyedTable& t) : t_(t) {
  if (!t.block || t.readHeld || t.lockDepth > 0) return;
  t.engine->ReadHoldBegin(t.block);
  t.readHeld = t.engine->IsamSucceeded();
}

TableReadHold::~TableReadHold() {
  if (t_.readHeld) EndReadHold(t_);
}

void TableReadHold::End() {
  if (!t_.readHeld) return;
  if (!EndReadHold(t_)) Fail(t_, "Unable to lock database!");
}

void RememberTableRecord(KeyedTable& t, int32_t recordNumber, const uint8_t* record) {
  Remember(t, recordNumber, record);
}

uint32_t TableChangeCount(const KeyedTable& t) { return t.block ? t.engine->ChangeCount(t.block) : 0; }
uint32_t TableOthersChangeCount(const KeyedTable& t) { return t.block ? t.engine->OthersChangeCount(t.block) : 0; }

bool RetryDecision(KeyedTable& t) {
  isam::Engine& e = *t.engine;
  if (e.IsamSucceeded()) {
    system::RetryAfterSuccess(*t.host, t.retries);
    return true;
  }
  if (isam::IsDamageStatus(e.IsamStatus())) FailDamaged(t, e.IsamStatus());
  int cls = e.IsamStatusClass();
  if (cls == kBusyClass) {
    // No retry pause under a read hold: it ends, and the retries lock for themselves.
    if (!EndReadHold(t)) Fail(t, "Unable to lock database!");
    // A stop signal may end the wait only where the caller allows it, and never while this
    // table's lock is held here.
    const system::PauseStop stop = t.lockDepth == 0 ? t.pauseStop : system::PauseStop::kWait;
    if (!system::RetryAfterFailure(*t.host, t.retries, system::RetryNotice::kHidden, stop)) {
      Fail(t, "Unable lock database after 50 retries!");
    }
    return false;
  }
  if (cls > kBusyClass) Fail(t, "Unable to lock database!");
  // Not found, or the end or start of an index: the caller reads the status.
  return true;
}

bool OpenKeyedTable(KeyedTable& t, std::string_view name, const TableOpenOptions& options) {
  isam::Engine& e = *t.engine;
  t.lockDepth = 0;
  t.retries = {};
  t.othersAnnounceEveryHold = options.networked && options.journaled && !options.readOnlyNoLocks;
  if (options.createWhenMissing && !t.host->FileExists(std::string(name) + ".DAT")) {
    e.IsamTableCreate(name, t.profile.recordLength, t.profile.keyCount, t.profile.keySpecs);
    if (!e.IsamSucceeded()) return false;
  }
  isam::IsamTable* table = nullptr;
  t.name = std::string(name);
  const isam::OpenOptions open{
      .noLocks = options.readOnlyNoLocks, .journaled = options.journaled, .networked = options.networked};
  for (;;) {
    e.IsamTableOpen(table, name, open);
    // Without locks the open cannot wait for a writer: a dialog file that holds a node's
    // journal while it writes does not fit a read-only open. On a network that is a node's
    // change under way, over in a moment; anywhere else, and when it stays, it is a change a
    // writer stopped in, which only a writing open undoes.
    if (options.readOnlyNoLocks && e.IsamStatus() == isam::kDialogInconsistent) {
      if (!options.networked || !system::RetryAfterFailure(*t.host, t.retries, system::RetryNotice::kHidden)) {
        Fail(t, "The table " + t.name + " holds an unfinished change, which only a run that writes undoes");
      }
      continue;
    }
    if (RetryDecision(t)) break;
  }
  if (!e.IsamSucceeded()) return false;
  // Records are read into buffers of the profile's length, and keys are built for the
  // profile's keys: a table whose header says otherwise (a damaged header, or another
  // table under this name) would be read past those buffers. Refuse it before any use.
  const int32_t recordLength = e.RecordLength(table);
  const int keyCount = e.KeyCount(table);
  if (recordLength != t.profile.recordLength || keyCount != t.profile.keyCount) {
    e.IsamTableClose(table);
    t.profile.fail(std::string(name) + " is damaged: its header gives records of " + std::to_string(recordLength) +
                       " bytes and " + std::to_string(keyCount) + " keys, not " +
                       std::to_string(t.profile.recordLength) + " and " + std::to_string(t.profile.keyCount) +
                       " (see bulletix-inspect check)",
                   isam::kTableUnusable);
    throw std::logic_error("table failure report returned");
  }
  t.block = table;
  return true;
}

void CloseKeyedTable(KeyedTable& t) {
  if (!t.block) return;
  isam::IsamTable* table = t.block;
  t.block = nullptr;
  t.lockDepth = 0;
  Repeat(t, [&] { t.engine->IsamTableClose(table); });
}

namespace {

void EnterLock(KeyedTable& t) {
  if (t.lockDepth == 0) {
    t.readHeld = false;  // the engine's lock ends a read hold
    Repeat(t, [&] { t.engine->IsamTableLock(t.block); });
    ++t.lockHolds;
  }
  ++t.lockDepth;
}

void LeaveLock(KeyedTable& t) {
  if (t.lockDepth <= 0) return;
  if (--t.lockDepth == 0) Repeat(t, [&] { t.engine->IsamTableUnlock(t.block); });
}

void AbandonLock(KeyedTable& t) noexcept {
  if (t.lockDepth <= 0) return;
  if (--t.lockDepth == 0 && t.block) t.engine->IsamTableUnlock(t.block);
}

}  // namespace

TableLock::~TableLock() noexcept(false) {
  if (!table_) return;
  // A level nested in another is given up alike either way (only the count goes down), so
  // only the last level asks whether an exception is leaving the scope.
  if (table_->lockDepth > 1) {
    Release();
  } else if (std::uncaught_exceptions() > exceptions_) {
    Abandon();
  } else {
    Release();
  }
}

void TableLock::Take(KeyedTable& t) {
  EnterLock(t);
  table_ = &t;
  if (t.lockDepth == 1) exceptions_ = std::uncaught_exceptions();  // only the last level asks
}

bool TableLock::TryTake(KeyedTable& t) noexcept {
  if (t.lockDepth == 0) {
    if (!t.block) return false;
    t.readHeld = false;  // the engine's lock ends a read hold
    t.engine->IsamTableLock(t.block);
    if (!t.engine->IsamSucceeded()) return false;
    ++t.lockHolds;
  }
  ++t.lockDepth;
  table_ = &t;
  if (t.lockDepth == 1) exceptions_ = std::uncaught_exceptions();
  return true;
}

void TableLock::Release() {
  KeyedTable* t = table_;
  table_ = nullptr;
  if (t) LeaveLock(*t);
}

void TableLock::Abandon() noexcept {
  KeyedTable* t = table_;
  table_ = nullptr;
  if (t) AbandonLock(*t);
}

int16_t TableStatus(const KeyedTable& t) { return t.engine->IsamStatus(); }

bool TableBusy(const KeyedTable& t) { return t.engine->IsamStatusClass() == kBusyClass; }

bool ReadTableRecord(KeyedTable& t, int32_t recordNumber, uint8_t* record, bool keepForHold) {
  const bool read = Repeat(t, [&] { t.engine->RecordRead(t.block, recordNumber, record, false); });
  if (read && keepForHold) Remember(t, recordNumber, record);
  return read;
}

bool FindTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string_view key) {
  std::string text = Cut(key, isam::kMaxKeyLength);
  const bool found = Repeat(t, [&] { t.engine->KeyFind(t.block, keyNumber, recordNumber, text); });
  return KeptRecordInRange(t, found, recordNumber);
}

bool SearchTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string& key) {
  key = Cut(key, isam::kMaxKeyLength);
  const std::string wanted = key;
  bool found = Repeat(t, [&] {
    key = wanted;  // a busy answer may have touched it; every attempt searches for the same text
    t.engine->KeySearch(t.block, keyNumber, recordNumber, key);
  });
  return KeptRecordInRange(t, found, recordNumber);
}

bool NextTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string& key) {
  const bool found = Repeat(t, [&] { t.engine->KeyNext(t.block, keyNumber, recordNumber, key); });
  return KeptRecordInRange(t, found, recordNumber);
}

bool PrevTableKey(KeyedTable& t, int keyNumber, int32_t& recordNumber, std::string& key) {
  const bool found = Repeat(t, [&] { t.engine->KeyPrev(t.block, keyNumber, recordNumber, key); });
  return KeptRecordInRange(t, found, recordNumber);
}

void ResetTableKey(KeyedTable& t, int keyNumber) {
  Repeat(t, [&] { t.engine->KeyReset(t.block, keyNumber); });
}

namespace {

// True when the two records differ in the profile's key-free bytes at most.
bool SameKeyBytes(const TableProfile& p, const uint8_t* a, const uint8_t* b) {
  const size_t length = size_t(p.recordLength), from = size_t(p.keyFreeOffset);
  const size_t to = std::min(length, from + size_t(p.keyFreeLength));
  if (p.keyFreeLength <= 0 || from >= length) return std::equal(a, a + length, b);
  return std::equal(a, a + from, b) && std::equal(a + to, a + length, b + to);
}

}  // namespace

void UpdateTableRecord(KeyedTable& t, int32_t r, const uint8_t* before, const uint8_t* after) {
  TableLock lock(t);
  isam::Engine& e = *t.engine;
  Forget(t);
  if (SameKeyBytes(t.profile, before, after)) {
    if (!Repeat(t, [&] { e.RecordWrite(t.block, r, after, false); })) Fail(t, "Unable to delete record!");
    Remember(t, r, after);
    return;
  }
  const int keys = e.KeyCount(t.block);
  // Each key text of either record is built once (the removals and the additions both
  // compare them).
  std::string o[isam::kMaxKeys + 1], n[isam::kMaxKeys + 1];
  for (int k = 1; k <= keys && k <= isam::kMaxKeys; ++k) {
    o[k] = KeyText(t, before, k);
    n[k] = KeyText(t, after, k);
  }
  for (int k = 1; k <= keys && k <= isam::kMaxKeys; ++k) {
    if (o[k].empty() || o[k] == n[k]) continue;
    if (!Repeat(t, [&] { e.KeyRemove(t.block, k, r, o[k]); })) Fail(t, "Unable to delete key!");
  }
  if (!Repeat(t, [&] { e.RecordWrite(t.block, r, after, false); })) Fail(t, "Unable to delete record!");
  for (int k = 1; k <= keys && k <= isam::kMaxKeys; ++k) {
    if (n[k].empty() || n[k] == o[k]) continue;
    if (!Repeat(t, [&] { e.KeyAdd(t.block, k, r, n[k]); })) Fail(t, "Unable to add key to index!");
  }
  Remember(t, r, after);
}

bool RewriteTableRecord(KeyedTable& t, uint8_t* before, const uint8_t* after) {
  TableLock lock(t);
  int32_t r = 0;
  // The record held for this hold, when the caller's copy is that record, needs no lookup
  // and no re-read: nobody else changes the table while the lock is held, and the caller's
  // copy was just found to hold its bytes.
  const bool held = t.held.hold != 0 && t.held.hold == t.lockHolds && t.lockDepth > 0 &&
                    std::memcmp(t.held.bytes.data(), before, t.held.bytes.size()) == 0;
  if (held) {
    r = t.held.number;
  } else if (!FindTableKey(t, t.profile.idKey, r, KeyText(t, before, t.profile.idKey))) {
    return false;
  } else if (!Recall(t, r, before) && !ReadTableRecord(t, r, before)) {
    return false;
  }
  UpdateTableRecord(t, r, before, after);
  return true;
}

bool RewriteRecordBytes(KeyedTable& t, uint8_t* record, size_t offset, const uint8_t* bytes, size_t n) {
  const TableProfile& p = t.profile;
  const size_t length = size_t(p.recordLength);
  if (offset > length || n > length - offset) return false;
  TableLock lock(t);
  const size_t freeFrom = size_t(std::max(p.keyFreeOffset, 0));
  const bool keyFree = p.keyFreeLength > 0 && offset >= freeFrom && offset + n <= freeFrom + size_t(p.keyFreeLength);
  const bool held = keyFree && t.held.hold != 0 && t.held.hold == t.lockHolds && t.lockDepth > 0 &&
                    t.held.bytes.size() == length && std::memcmp(t.held.bytes.data(), record, length) == 0;
  if (!held) {
    std::vector<uint8_t> before(record, record + length);
    std::copy_n(bytes, n, record + offset);
    return RewriteTableRecord(t, before.data(), record);
  }
  const int32_t r = t.held.number;
  const uint32_t hold = t.held.hold;
  Forget(t);  // until the write has gone through, the record on file is not known
  std::copy_n(bytes, n, record + offset);
  // Only the bytes that change are written: the rest of the record on file is the held copy.
  if (!Repeat(t, [&] { t.engine->RecordWritePart(t.block, r, int32_t(offset), bytes, int32_t(n), false); })) {
    Fail(t, "Unable to delete record!");
  }
  std::copy_n(bytes, n, t.held.bytes.begin() + std::ptrdiff_t(offset));
  t.held.hold = hold;
  return true;
}

int32_t AddTableRecord(KeyedTable& t, const uint8_t* record) {
  TableLock lock(t);
  Forget(t);
  isam::Engine& e = *t.engine;
  int32_t r = 0;
  if (!Repeat(t, [&] { e.RecordAdd(t.block, r, record); })) Fail(t, "Unable to add record!");
  const int keys = e.KeyCount(t.block);
  for (int k = 1; k <= keys; ++k) {
    std::string n = KeyText(t, record, k);
    if (n.empty()) continue;
    if (!Repeat(t, [&] { e.KeyAdd(t.block, k, r, n); })) Fail(t, "Unable to add key to index!");
  }
  return r;
}

void DeleteTableRecord(KeyedTable& t, int32_t r, const uint8_t* record) {
  TableLock lock(t);
  isam::Engine& e = *t.engine;
  Forget(t);
  const int keys = e.KeyCount(t.block);
  for (int k = 1; k <= keys; ++k) {
    std::string o = KeyText(t, record, k);
    if (o.empty()) continue;
    if (!Repeat(t, [&] { e.KeyRemove(t.block, k, r, o); })) Fail(t, "Unable to delete key!");
  }
  if (!Repeat(t, [&] { e.RecordDelete(t.block, r); })) Fail(t, "Unable to delete record!");
}

}  // namespace bx::wildcat
