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
// written unit 0 back; nodes that find the byte held retry. Lock order: the message base
// first, the users database second; NODEINFO.DAT is locked alone, when the base closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "isam/isam.h"
#include "system/records.h"
#include "system/runcontext.h"
#include "wildcat/msgheader.h"
#include "wildcat/users.h"

namespace bx::wildcat {

struct UsersDatabase;

constexpr uint16_t kIndexRecordSize = 6;
constexpr uint16_t kBaseFullNumber = 0xFFFF;

// Status codes of the message base (reported as the base's status, and as the code of its
// fatal errors).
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

// One open conference base. Its result state (`succeeded`, `status`) is set by the
// operations below the way the engine sets its own: cleared first, false with a status
// when something was not found or could not be done.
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
  // the sizes are known without asking for them.
  struct LeftBehind {
    bool known = false;
    MessageIndexHeader header;
    int64_t indexSize = 0;
    int64_t dataSize = 0;
  } left;
  std::vector<uint8_t> messageBuffer;  // header and text of the message being added
  bool open = false;               // between OpenMessageBase and CloseMessageBase
  bool succeeded = true;
  int16_t status = 0;
};

// Opens (creating when missing) the base of `conference`. Before it is used the index is
// checked for what an add trusts (whole 6-byte entries, MessageCount not above the entries,
// numbers strictly ascending, every header within the data file): a damaged base ends the run
// ("MSGn.IX is damaged: ...", 10171) with nothing written. Adds that stopped before their
// index header are finished (their rings made whole through `users`) or taken back, under the
// base's lock. False when the base could not be opened (base.status 9903 or 10120; its files
// are then closed and base.open is false). Fatal when the index header cannot be read.
bool OpenMessageBase(system::RunContext& ctx, isam::Engine& engine, UsersDatabase* users, uint16_t conference,
                     MessageBase& base);

// For a look at a base that changes nothing (a dry run; the files opened read-only, no
// lock): the index header OpenMessageBase would leave once the stopped adds were finished or
// taken back, given the header `ih` as read. Ends the run for a damaged index as the open does.
MessageIndexHeader ForeseeIndexHeader(MessageBase& base, const MessageIndexHeader& ih);

// Raises the node totals by addedCount (when not 0), closes both files. Does nothing for a
// base that is not open.
void CloseMessageBase(MessageBase& base);

// The base's lock (byte 0 of the index); fatal "Error locking message database" after 50
// retries, "Error unlocking message database" when the release is refused. A stop signal
// ends the run at a pause of the wait for it (nothing is held or written then).
void LockMessageBase(MessageBase& base);
void UnlockMessageBase(MessageBase& base);

// Unit 0 of the index. Fatal when it cannot be read (after the retries) or written.
MessageIndexHeader ReadIndexHeader(MessageBase& base);
void WriteIndexHeader(MessageBase& base, const MessageIndexHeader& header);

// Binary search over the index, one 6-byte entry at a time. Found: the entry's position,
// its header read into `header`, base.succeeded true. Missed: base.succeeded false, status
// 10200 (a higher number exists) or 10210 (none does) or 10070 (the header could not be
// read), and the position where the number would have to stand.
uint16_t FindMessage(MessageBase& base, uint16_t number, MessageHeader& header);

// Reads the header of the message at an index position; false (status 10070) when the
// entry or the whole header cannot be read.
bool ReadHeaderAt(MessageBase& base, uint16_t position, MessageHeader& header);

// Writes `header` over the one at an index position, after checking that the entry still
// holds the header's number (fatal "MsgNumber mismatch, conf=..." otherwise).
void RewriteHeader(MessageBase& base, uint16_t position, const MessageHeader& header);
// The same for an index entry that the caller read while holding the base's lock, which it
// still holds: the entry cannot have changed, so it is not read again.
void RewriteHeaderOf(MessageBase& base, const MessageIndexEntry& entry, const MessageHeader& header);

// "MESSAGE DATABASE (Conference <n>) : " + text, with base.status as code; ends the run.
[[noreturn]] void MessageBaseFail(MessageBase& base, std::string_view text);

enum class RetryVerdict { kDone, kRetry, kGiveUp };
// The base's retry governor (state in ctx.messageBaseRetry); never ends the run itself,
// except for a stop signal at a pause where `stop` allows it (the wait for the base's lock,
// before an add has written anything; see system/stop.h).
RetryVerdict MessageBaseRetry(system::RunContext& ctx, bool failed, system::PauseStop stop = system::PauseStop::kWait);

// Adds one message: number allocated under the lock, the ring planned when the header names
// a known user (ToUserId > 0, FlagUnlinked clear), then the message (index entry; header and
// text in one write), the ring's writes, and the index header, in that order (msgbase.cpp
// says why). `text` holds header.TextLength() bytes; nullptr reserves that much room instead.
// False when the base is full (nothing written). On return the header holds what was stored
// (magic, number, links, and FlagReceivable when the addressee was found).
//
// A write that fails ends the run ("Error writing index header", 9500 + the error); before
// that the files are taken back to what they were before the add, still under the lock.
//
// `addressee`, when given, is the addressee's record as the caller read it (its number in the
// table, and the table's change count right after the read): on an unshared board, while
// that count still stands under the users lock, the record is taken as it is instead of
// being looked up again (on a network it is always read again).
struct AddresseeRead {
  int32_t recordNumber = 0;
  const UserRecord* record = nullptr;
  uint32_t changeCount = 0;
};
bool AddMessage(MessageBase& base, UsersDatabase& users, MessageHeader& header, const uint8_t* text,
                const AddresseeRead* addressee = nullptr);

}  // namespace bx::wildcat
