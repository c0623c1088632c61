// The message base of one conference: MSGn.IX (6-byte units) and MSGn.DAT, in the
// conference's MessageDir ("\" appended unless it is empty or ends in "\" or ":").
//
//   IX unit 0   RecordSize u16 (= 6) | MessageCount u16 | NextMessageNumber u16
//   IX unit k   MessageNumber u16    | HeaderOffset i32              (k >= 1, at 6 * k)
//   DAT         MessageHeader (348 bytes, msgheader.h) + TextLength bytes of text, each
//               message appended at the end, never moved
//
// A new index holds the header (6, 0, 1). Message numbers run from 1 to 65534; a
// NextMessageNumber of 65535 means the base is full.
//
// Invariants: entries ascend strictly by number (only a number above all others is ever
// appended); NextMessageNumber is above every number in the index and MessageCount is the
// number of entries, except for the entries of an add that stopped before its index header,
// which the next writer finishes or takes back (see msgbase.cpp); every entry's HeaderOffset
// points at a whole header whose MessageNumber is the entry's.
// A writer holds the one-byte region lock at IX offset 0 from reading unit 0 until it has
// written unit 0 back (MessageBaseLock); nodes that find the byte held retry. Lock order: the
// message base first, the users database second (a TableLock), never a wait for the base's
// lock while the users lock is held; NODEINFO.DAT is locked alone, when the base closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "system/config_records.h"
#include "system/runcontext.h"
#include "wildcat/msgheader.h"
#include "wildcat/users.h"

namespace bx::wildcat {

struct UsersDatabase;

constexpr uint16_t kIndexRecordSize = 6;
constexpr uint16_t kBaseFullNumber = 0xFFFF;

// Every operation below either returns what it found (a BaseStatus where it can miss) or
// ends the run with "MESSAGE DATABASE (Conference <n>) : ..." or one of the other fatal
// messages named with it; the base keeps no result of its own.

// What an operation of the base could not do, by the code it is known by.
enum class BaseStatus : int16_t {
  kOk = 0,
  kNotOpened = 9903,       // a file of the base could be neither opened nor made
  kShortRead = 10070,      // an entry or a header could not be read whole
  kBadRecordSize = 10120,  // the index's RecordSize is not 6
  kHigherExists = 10200,   // no message has the number; a higher number exists
  kNoHigher = 10210,       // no message has the number, nor any higher one
};

// The codes of the base's fatal errors beside those of the engine.
constexpr int16_t kStatusIoBase = 9500;  // + the I/O error number

struct MessageIndexHeader {
  uint16_t recordSize = kIndexRecordSize;
  uint16_t messageCount = 0;
  uint16_t nextMessageNumber = 1;
  bool operator==(const MessageIndexHeader&) const = default;
};

struct MessageIndexEntry {
  uint16_t messageNumber = 0;
  int32_t headerOffset = 0;
  bool operator==(const MessageIndexEntry&) const = default;
};

// The 6-byte forms, for the base and for tools that read the files.
void PutIndexHeader(uint8_t* p, const MessageIndexHeader& h);
MessageIndexHeader GetIndexHeader(const uint8_t* p);
void PutIndexEntry(uint8_t* p, const MessageIndexEntry& e);
MessageIndexEntry GetIndexEntry(const uint8_t* p);

// MessageDir + "MSG" + the number (no leading zeros); add ".IX" or ".DAT".
std::string MessageBaseName(std::string_view messageDir, uint16_t conference);

// One open conference base.
struct MessageBase {
  system::RunContext* ctx = nullptr;
  isam::Engine* engine = nullptr;  // its RegionLock serves the base's lock
  uint16_t conference = 0;
  system::ConferenceDesc desc;             // the conference's description, read at open
  std::string indexName;           // MSGn.IX as built
  std::string dataName;            // MSGn.DAT as built
  FileHandle indexFile = kNoHandle;
  FileHandle dataFile = kNoHandle;
  int32_t addedCount = 0;          // messages added since open or since the totals took them
  // The index header this run last wrote, and the two files' sizes it left: while the header
  // read under the lock is still that one, no other writer has finished an add since, and
  // the sizes are known without asking for them. On an unshared home nobody else writes the
  // base at all: the header is then taken as the one on file, without reading it.
  struct LeftBehind {
    bool known = false;
    MessageIndexHeader header;
    int64_t indexSize = 0;
    int64_t dataSize = 0;
  } left;
  std::vector<uint8_t> messageBuffer;  // header and text of the message being added
  // The addressee's record while a message is added, kept for the run: it is always filled
  // (copied or read) before use, so an add need not clear a record of its own first.
  UserRecord addresseeRecord;
  bool open = false;               // between OpenMessageBase and CloseMessageBase
};

// Opens (creating when missing) the base of `conference`. Before it is used the index is
// checked for what an add trusts (whole 6-byte entries, MessageCount not above the entries,
// numbers strictly ascending, every header within the data file): a damaged base ends the run
// ("MSGn.IX is damaged: ...", 10171) with nothing written. Adds that stopped before their
// index header are finished (their rings made whole through `users`) or taken back, under the
// base's lock. kNotOpened or kBadRecordSize when the base could not be opened (its files are
// then closed and base.open is false). Fatal when the index header cannot be read.
BaseStatus OpenMessageBase(system::RunContext& ctx, isam::Engine& engine, UsersDatabase* users, uint16_t conference,
                           MessageBase& base);

// For a look at a base that changes nothing (a dry run; the files opened read-only, no
// lock): the index header OpenMessageBase would leave once the stopped adds were finished or
// taken back, given the header `ih` as read. Ends the run for a damaged index as the open does.
MessageIndexHeader ForeseeIndexHeader(MessageBase& base, const MessageIndexHeader& ih);

// Raises the node totals by addedCount (when not 0), closes both files. Does nothing for a
// base that is not open.
void CloseMessageBase(MessageBase& base);

// The base's lock (byte 0 of the index), held from the guard's making to Release or the end
// of its scope. The wait for it is MessageBaseRetry's: fatal "Error locking message
// database" after 50 retries; a stop signal ends the run at a pause of the wait (nothing is
// held or written then). A normal release that is refused is fatal "Error unlocking message
// database"; leaving the scope through an exception releases once, without a report, so that
// a run ending on a fatal error leaves no node waiting for the base.
class MessageBaseLock {
 public:
  explicit MessageBaseLock(MessageBase& base);
  MessageBaseLock(const MessageBaseLock&) = delete;
  MessageBaseLock& operator=(const MessageBaseLock&) = delete;
  ~MessageBaseLock() noexcept(false);
  void Release();

 private:
  MessageBase* base_;
  int exceptions_;  // uncaught exceptions when the lock was taken
};

// Unit 0 of the index. Fatal when it cannot be read (after the retries) or written.
MessageIndexHeader ReadIndexHeader(MessageBase& base);
void WriteIndexHeader(MessageBase& base, const MessageIndexHeader& header);

// A message looked up by number.
struct MessageLookup {
  uint16_t position = 0;  // found: the entry's position; missed: where the number would stand
  MessageIndexEntry entry;  // the entry found
  // kOk (found, header read), kHigherExists or kNoHigher (missed), or kShortRead (the
  // entry was found but its header could not be read).
  BaseStatus status = BaseStatus::kOk;
};

// Binary search over the index, one 6-byte entry at a time; the header of the entry found is
// read into `header`.
MessageLookup FindMessage(MessageBase& base, uint16_t number, MessageHeader& header);

// Reads the header of the message at an index position; kShortRead when the entry or the
// whole header cannot be read.
BaseStatus ReadHeaderAt(MessageBase& base, uint16_t position, MessageHeader& header);

// Writes `header` over the one at an index position, after checking that the entry still
// holds the header's number (fatal "MsgNumber mismatch, conf=..." otherwise); kShortRead
// (nothing written) when the entry cannot be read.
BaseStatus RewriteHeader(MessageBase& base, uint16_t position, const MessageHeader& header);
// The same for an index entry that the caller read while holding the base's lock, which it
// still holds: the entry cannot have changed, so it is not read again.
void RewriteHeaderOf(MessageBase& base, const MessageIndexEntry& entry, const MessageHeader& header);

// "MESSAGE DATABASE (Conference <n>) : " + text, with `code`; ends the run.
[[noreturn]] void MessageBaseFail(const MessageBase& base, std::string_view text, int code);

enum class RetryVerdict { kDone, kRetry, kGiveUp };
// The base's retry governor (state in ctx.messageBaseRetry); never ends the run itself,
// except for a stop signal at a pause where `stop` allows it (the wait for the base's lock,
// before an add has written anything; see system/stop.h).
RetryVerdict MessageBaseRetry(system::RunContext& ctx, bool failed, system::PauseStop stop = system::PauseStop::kWait);

// Adds one message: number allocated under the lock, the ring planned when the header names
// a known user (ToUserId > 0, FlagUnlinked clear), then the message (index entry; header and
// text in one write), the ring's writes, and the index header, in that order (msgbase.cpp
// says why). `text` holds header.TextLength() bytes; nullptr reserves that much room instead.
// Not added when the base is full (nothing written). On return the header holds what was
// stored (magic, number, links, and FlagReceivable when the addressee was found).
//
// A write that fails ends the run ("Error writing index header", 9500 + the error); before
// that the files are taken back to what they were before the add, still under the lock.
//
// `addressee`, when given, is the addressee's record as the caller read it (its number in the
// table, and the table's change count right after the read): while that count still stands
// under the users lock, the record is not looked up again by id; on an unshared board it is
// taken as it is, on a network it is read again from its number (nodes rewrite records in
// place without a word).
struct AddresseeRead {
  int32_t recordNumber = 0;
  const UserRecord* record = nullptr;
  uint32_t changeCount = 0;
};
struct AddResult {
  bool added = false;  // false: the base is full
  // A lookup of the addressee's ring that failed (the message then points at the head only,
  // or stays out of the ring); kOk otherwise.
  BaseStatus ringLookup = BaseStatus::kOk;
};
// `underUsersLock`, when given, is run once the addressee's ring is written and before the
// users lock is given up, and only when the add took that lock (a message to a known user
// whose ring could be looked up). A walk of the users reads its next entry there, so that it
// needs no hold of the users lock of its own before the next message. It must not throw: the
// add is complete but for its index header when it runs.
AddResult AddMessage(MessageBase& base, UsersDatabase& users, MessageHeader& header, const uint8_t* text,
                     const AddresseeRead* addressee = nullptr,
                     const std::function<void()>* underUsersLock = nullptr);

}  // namespace bx::wildcat
