// The message base of one conference and the adding of a message; the byte layout and its
// invariants are stated in msgbase.h.
//
// Adding a message (AddMessage) holds the base's lock from the index header read to the index
// header write, and the users lock as well while it links the message into the addressee's
// ring. Every lookup comes first and decides every byte; then the writes, in this order:
//   1. the message: index entry (m, end of MSG<n>.DAT) appended, then header and text in one
//      write (they lie side by side), the header already holding its final PrevToUser and
//      NextToUser;
//   2. the ring: the neighbours' headers rewritten in place (the head's PrevToUser, the old
//      last message's NextToUser); for a ring that starts with m, the addressee's records in
//      USERCONF.DAT made when missing (new records first, directory and group in one write
//      where they lie side by side, the group already holding m as its ListHead) or the
//      ListHead stored in the group that exists, then the user record's UserConfPosition;
//   3. the index header, with NextMessageNumber and MessageCount one higher: only from here
//      on does the message count.
//
// What a writer stopped at any point (killed, its machine gone) leaves behind:
//   - in or after 1: an index entry past MessageCount whose number NextMessageNumber has not
//     passed, its message whole or not;
//   - in 2: besides that, links from existing messages of the addressee to m, which exists
//     and is addressed to the same user, and USERCONF.DAT records that no user record or
//     directory names yet (never read; made anew when next needed).
// Nothing else: no link or ListHead ever names a number that a later add could hand out to
// another message. The next writer finishes or takes back such an add under the locks before
// it adds anything (FinishStoppedAdds): a whole message has its ring writes made again from
// its own header, which says where it belongs (each write is checked against what it would
// replace, so a write made before the stop is not made twice), and is counted; a message that
// is not whole is taken back (its ring was not touched yet) and its number handed out again.
//
// A write that fails while the run goes on (a full disk) ends the run; before the locks are
// given up the add is taken back: the ring neighbours get their old headers back, a ListHead
// set by the add returns to its old value, and the two files return to their sizes. When the
// ring cannot be put back (the users lock lost, a write refused), the message is left whole
// for the next writer to finish instead: a link to it then names a message that is there.
//
// Links left by writers that add in the other order (the nodes link first, then write their
// message) are recognised while linking (LookUpMember) and passed over.
//
// Before anything is added the index is checked for what an add trusts (IndexDamage): its
// length in whole entries, MessageCount not above the entries, numbers strictly ascending,
// every entry's header within the data file. A damaged base is refused, never written.
#include "wildcat/msgbase.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "system/config.h"
#include "system/errorlog.h"
#include "system/sharedio.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/userconf.h"
#include "wildcat/usersdb.h"

namespace bx::wildcat {
namespace {

// The base's statuses are the engine's numbers of the same meaning.
static_assert(int16_t(BaseStatus::kNotOpened) == isam::kFileNotFound);
static_assert(int16_t(BaseStatus::kShortRead) == isam::kReadPastEnd);
static_assert(int16_t(BaseStatus::kBadRecordSize) == isam::kBadPageLength);
static_assert(int16_t(BaseStatus::kHigherExists) == isam::kKeyNotFound);
static_assert(int16_t(BaseStatus::kNoHigher) == isam::kSearchNoEntry);
// The codes of two fatal errors, likewise.
constexpr int16_t kStatusLockRefused = isam::kRegionLockRefused;   // 10335
constexpr int16_t kStatusDamaged = isam::kHeaderDamaged;           // 10171

// The lock is asked for once; the waiting is done by MessageBaseRetry.
constexpr int32_t kLockTimeoutMs = 1;
constexpr int32_t kLockRetryDelayMs = 1;

int16_t IoStatus(int e) { return int16_t(kStatusIoBase + e); }

int64_t IndexUnits(MessageBase& b) {
  int64_t size = system::FileSize(b.ctx->host, b.indexFile);
  return size < 0 ? 0 : size / kIndexRecordSize;
}

bool ReadEntry(MessageBase& b, int64_t position, MessageIndexEntry& entry) {
  uint8_t raw[kIndexRecordSize];
  if (system::ReadAt(b.ctx->host, b.indexFile, position * kIndexRecordSize, raw, sizeof raw) != 0) return false;
  entry = GetIndexEntry(raw);
  return true;
}

void CloseFile(Host& host, FileHandle& h) {
  if (h != kNoHandle) host.Close(h);
  h = kNoHandle;
}

// What an add changed before its final writes, so that it can be taken back.
struct AddUndo {
  bool sizesKnown = false;
  int64_t indexSize = 0;
  int64_t dataSize = 0;
  bool messageWritten = false;  // the entry (and perhaps header and text) went out
  struct Neighbour {
    int32_t headerOffset;
    MessageHeader before;
  };
  std::vector<Neighbour> neighbours;  // ring members rewritten, with their old headers
  std::optional<ListHeadChange> listHead;  // the addressee's ListHead, when the add set it
};

// What an add knows of the base while it holds the lock: nobody else writes either file
// then, so their sizes, taken once, stay true until its own writes.
struct LockedSizes {
  int64_t indexSize = -1;
  int64_t dataSize = -1;
  uint16_t nextNumber = 0;  // the index header's NextMessageNumber
};

// FindMessage over an index of `units` 6-byte units. The entry that matches is not read a
// second time for its header: under the base's lock it cannot have changed.
//
// A binary search over entries sorted by number. When the caller knows the index header's
// NextMessageNumber (`next`, 0 when not known), the first probe goes where the number stands
// in a base without gaps: numbers are handed out one by one, so the entry of number x is
// (next - 1 - x) places before the last. In a base that nodes have purged, the true place lies
// after that probe and the search goes on by halves above it. On sorted entries the result is
// the same wherever the probes fall; only the number of reads differs, and the lookups of a
// ring (head and last message) take one read each instead of log2 of the entries.
MessageLookup FindInIndex(MessageBase& b, int64_t units, uint16_t number, MessageHeader& header,
                          uint16_t next = 0) {
  const int32_t c = uint16_t(units < 0 ? 0 : units);
  int32_t lo = 1, hi = c - 1, candidate = c;
  int32_t probe = next > number ? c - int32_t(next) + int32_t(number) : -1;
  while (lo <= hi) {
    const int32_t mid = probe >= lo && probe <= hi ? probe : (lo + hi) / 2;
    probe = -1;
    MessageIndexEntry entry;
    if (!ReadEntry(b, mid, entry)) break;
    if (entry.messageNumber == number) {
      const bool read = entry.headerOffset >= 0 &&
                        system::ReadAt(b.ctx->host, b.dataFile, entry.headerOffset, header.data(), kMessageHeaderSize) == 0;
      return {uint16_t(mid), entry, read ? BaseStatus::kOk : BaseStatus::kShortRead};
    }
    if (number < entry.messageNumber) {
      candidate = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return {uint16_t(candidate), {}, candidate < c ? BaseStatus::kHigherExists : BaseStatus::kNoHigher};
}

// The fatal error of an entry whose header holds another number: the base is damaged, and a
// header written over it would give one message the links of another.
[[noreturn]] void NumberMismatch(MessageBase& b, uint16_t entryNumber, uint16_t headerNumber) {
  FatalError(*b.ctx,
             "MsgNumber mismatch, conf=" + std::to_string(b.conference) + " ie=" + std::to_string(entryNumber) +
                 " hdr=" + std::to_string(headerNumber),
             0);
}

// What a ring link names, as the add finds it.
enum class Member {
  kYes,         // a message of the addressee
  kLeftOver,    // a link left by an add that never finished (see LookUpMember)
  kUnreadable,  // the lookup failed: not in the index, or the entry or header unreadable
};

// A node that stops between rewriting the ring and appending its message (the nodes link
// first) leaves links to a number that is not in the index; the next add is given that same
// number, possibly for another addressee. Such a link is recognised here, under both locks,
// so that the ring is mended by the next message to the addressee instead of being linked
// further into a dead end, or into another user's ring:
//   - a number not below m, the one this add is handing out, was never given to a message;
//   - a message found under the number but addressed to somebody else is not the
//     addressee's (the number was handed out again after the writer stopped).
// Any other failed lookup (a number below m missing from the index, say after a node took
// messages out) is a damaged ring as such: linking stops there. An entry whose header holds
// another number ends the run: the message would be rewritten with another one's links.
Member LookUpMember(MessageBase& b, const LockedSizes& sizes, uint16_t number, uint16_t m, int32_t userId,
                    MessageHeader& header, MessageLookup& found) {
  found = FindInIndex(b, sizes.indexSize / kIndexRecordSize, number, header, sizes.nextNumber);
  if (found.status != BaseStatus::kOk) {
    return found.status != BaseStatus::kShortRead && number >= m ? Member::kLeftOver : Member::kUnreadable;
  }
  if (header.MessageNumber() != number) NumberMismatch(b, number, header.MessageNumber());
  return header.ToUserId() == userId ? Member::kYes : Member::kLeftOver;
}

// The addressee's user record, under the users lock: the caller's read when it is sure to
// stand, else looked up by user id. Sets FlagReceivable when the user is in the table; false
// when the user is not there or the record cannot be read.
//
// While the table's change count is what it was when the caller read the record, nobody
// has added, removed or moved a user since (the refresh at the lock counts every header or
// key change another station announced): the record number the caller read stands, and no
// lookup by id is needed. On an unshared board the caller's bytes stand too, and so they do
// on a network where the users table is journaled (every node's unlock is announced then,
// whatever it wrote). Elsewhere on a network the record itself is read again all the same:
// nodes that do not journal do not announce a record rewritten in place (a node that gives
// the user conference data, say), and the add must not write back a record older than
// that; a record that no longer holds the user is looked up as if nothing had been read.
bool FindAddressee(UsersDatabase& users, MessageHeader& h, const AddresseeRead* addressee, UserRecord& user) {
  const bool standing = addressee && addressee->record && addressee->record->UserId() == h.ToUserId() &&
                        addressee->changeCount == TableChangeCount(users.table);
  if (standing && (users.ctx.makeWild.NetworkKind() == 0 || users.table.othersAnnounceEveryHold)) {
    user = *addressee->record;
    // Taken as read in this hold: the rewrite of the record needs no lookup either.
    RememberTableRecord(users.table, addressee->recordNumber, user.data());
    h.SetMessageFlags(uint16_t(h.MessageFlags() | kFlagReceivable));
    return true;
  }
  if (standing && ReadTableRecord(users.table, addressee->recordNumber, user.data()) &&
      user.UserId() == h.ToUserId()) {
    h.SetMessageFlags(uint16_t(h.MessageFlags() | kFlagReceivable));
    return true;
  }
  int32_t record = 0;
  if (!FindUserById(users, h.ToUserId(), record)) return false;
  h.SetMessageFlags(uint16_t(h.MessageFlags() | kFlagReceivable));
  return ReadTableRecord(users.table, record, user.data());
}

// The ring part of an add, decided by the lookups before anything is written.
struct RingPlan {
  bool startsRing = false;   // m becomes the addressee's ListHead
  struct Rewrite {
    MessageLookup found;
    MessageHeader before;
    MessageHeader after;
  };
  std::vector<Rewrite> rewrites;  // the neighbours, in the order they are written
  BaseStatus failedLookup = BaseStatus::kOk;  // the lookup that stopped the linking
};

// Decides where h (number m) joins the ring of the addressee whose record and USERCONF.DAT
// view the caller holds, under the users lock; sets h's links. Writes nothing.
RingPlan PlanRing(MessageBase& b, UserConfView& view, MessageHeader& h, uint16_t m, const LockedSizes& sizes) {
  RingPlan plan;
  const int32_t userId = h.ToUserId();
  // The message starts a ring of its own: it links to itself and is the head.
  auto startRing = [&] {
    h.SetPrevToUser(m);
    h.SetNextToUser(m);
    plan.startsRing = true;
    return plan;
  };
  const uint16_t head = view.PeekListHead(b.conference);
  if (head == 0) return startRing();
  MessageHeader first;
  MessageLookup pH;
  switch (LookUpMember(b, sizes, head, m, userId, first, pH)) {
    case Member::kYes: break;
    case Member::kUnreadable:  // the ring cannot be followed: the message stays unlinked
      plan.failedLookup = pH.status;
      return plan;
    case Member::kLeftOver:    // the head of a ring that was never finished: start afresh
      return startRing();
  }

  // The last message of the ring: the head's PrevToUser, or, when that link was left by an
  // add that never finished, the message reached from the head whose NextToUser leads back
  // to the head or out of the addressee's messages.
  MessageHeader last = first;
  MessageLookup pL = pH;
  bool found = true;
  if (first.PrevToUser() != head) {
    switch (LookUpMember(b, sizes, first.PrevToUser(), m, userId, last, pL)) {
      case Member::kYes: break;
      case Member::kUnreadable:
        found = false;
        plan.failedLookup = pL.status;
        break;
      case Member::kLeftOver: {
        last = first;
        pL = pH;
        const int64_t limit = sizes.indexSize / kIndexRecordSize;
        int64_t steps = 0;
        for (;;) {
          const uint16_t next = last.NextToUser();
          MessageHeader candidate;
          MessageLookup pC;
          if (next == head || next == 0) break;
          const Member member = LookUpMember(b, sizes, next, m, userId, candidate, pC);
          if (member == Member::kLeftOver) break;
          if (member == Member::kUnreadable) plan.failedLookup = pC.status;
          if (member == Member::kUnreadable || ++steps > limit) {
            found = false;
            break;
          }
          last = candidate;
          pL = pC;
        }
        break;
      }
    }
  }
  if (!found) {
    // Linking stops here: the message points at the head and nothing else is written.
    h.SetNextToUser(head);
    return plan;
  }
  h.SetNextToUser(head);
  if (last.MessageNumber() == head) {  // the head is alone in its ring
    MessageHeader after = first;
    after.SetNextToUser(m);
    after.SetPrevToUser(m);
    plan.rewrites.push_back({pH, first, after});
    h.SetPrevToUser(head);
  } else {
    h.SetPrevToUser(last.MessageNumber());
    MessageHeader headAfter = first, lastAfter = last;
    headAfter.SetPrevToUser(m);
    lastAfter.SetNextToUser(m);
    plan.rewrites.push_back({pH, first, headAfter});
    plan.rewrites.push_back({pL, last, lastAfter});
  }
  return plan;
}

// The ring writes of an add, after its message is out: the neighbours, then the ListHead
// (with the addressee's USERCONF.DAT records when they are missing, the user record last).
void ApplyRing(MessageBase& b, UserConfView& view, const RingPlan& plan, uint16_t m, AddUndo& undo) {
  for (const RingPlan::Rewrite& w : plan.rewrites) {
    undo.neighbours.push_back({w.found.entry.headerOffset, w.before});
    RewriteHeaderOf(b, w.found.entry, w.after);
  }
  if (!plan.startsRing) return;
  undo.listHead = view.SetListHead(b.conference, m);
}

// The message's own writes: entry, then header and text; the first that fails ends the run.
void WriteMessage(MessageBase& b, MessageHeader& h, const uint8_t* text, const LockedSizes& sizes, AddUndo& undo) {
  Host& host = b.ctx->host;
  auto check = [&](int e) {
    if (e != 0) MessageBaseFail(b, "Error writing index header", IoStatus(e));
  };
  const int64_t offset = sizes.dataSize;
  const int64_t entryAt = sizes.indexSize;
  if (offset < 0 || entryAt < 0) check(kDosInvalidHandle);
  // HeaderOffset is a signed 32-bit number: a data file that would grow past 2 GB is full.
  if (offset + int64_t(kMessageHeaderSize) + h.TextLength() > INT32_MAX) check(kDosShortWrite);

  uint8_t entry[kIndexRecordSize];
  PutIndexEntry(entry, {h.MessageNumber(), int32_t(offset)});
  undo.messageWritten = true;
  check(system::WriteAt(host, b.indexFile, entryAt, entry, sizeof entry));
  const uint16_t length = h.TextLength();
  if (text && length > 0) {
    // Header and text lie one after the other: one write puts both in place.
    std::vector<uint8_t>& message = b.messageBuffer;
    message.resize(kMessageHeaderSize + size_t(length));
    std::memcpy(message.data(), h.data(), kMessageHeaderSize);
    std::memcpy(message.data() + kMessageHeaderSize, text, length);
    check(system::WriteAt(host, b.dataFile, offset, message.data(), message.size()));
  } else {
    check(system::WriteAt(host, b.dataFile, offset, h.data(), kMessageHeaderSize));
  }
  if (!text && length > 0) {
    // No text yet: the room for it is made by writing its last byte.
    const uint8_t zero = 0;
    check(system::WriteAt(host, b.dataFile, offset + int64_t(kMessageHeaderSize) + length - 1, &zero, 1));
  }
}

// Takes back what an add that is being abandoned changed. Runs while the run is ending on
// a fatal error, so nothing here may end it again: every step is tried once. The ListHead
// goes back under the users lock (the add's own hold when it still has it, else taken once),
// which is then given up. The message is cut off only when every ring write was put back;
// otherwise it stays, whole, past MessageCount, and the next writer finishes it (a link to it
// names a message that is there).
void UndoAdd(MessageBase& b, UsersDatabase& users, const AddUndo& undo, TableLock& usersLock) noexcept {
  Host& host = b.ctx->host;
  bool ringRestored = true;
  if (undo.listHead) {
    ringRestored = (usersLock.Held() || usersLock.TryTake(users.table)) && RestoreListHead(users, *undo.listHead);
  }
  usersLock.Abandon();
  for (auto it = undo.neighbours.rbegin(); it != undo.neighbours.rend(); ++it) {
    if (system::WriteAt(host, b.dataFile, it->headerOffset, it->before.data(), kMessageHeaderSize) != 0) ringRestored = false;
  }
  if (undo.sizesKnown && undo.messageWritten && ringRestored) {
    host.Truncate(b.indexFile, undo.indexSize);
    host.Truncate(b.dataFile, undo.dataSize);
  }
}

// ---- The index as a whole: damage, and adds that stopped before their index header.

// The entries of the index (unit 1 on), read in one call.
std::vector<MessageIndexEntry> ReadEntries(MessageBase& b, int64_t indexSize) {
  std::vector<MessageIndexEntry> entries;
  const int64_t count = indexSize / kIndexRecordSize - 1;
  if (count <= 0) return entries;
  std::vector<uint8_t> raw(size_t(count) * kIndexRecordSize);
  if (int e = system::ReadAt(b.ctx->host, b.indexFile, kIndexRecordSize, raw.data(), raw.size())) {
    MessageBaseFail(b, "Error reading index header", IoStatus(e));
  }
  entries.reserve(size_t(count));
  for (size_t at = 0; at < raw.size(); at += kIndexRecordSize) entries.push_back(GetIndexEntry(&raw[at]));
  return entries;
}

// True when the message of `entry` is whole in a data file of `dataSize` bytes: its header is
// there, carries the magic and the entry's number, and its text ends within the file.
bool WholeMessage(MessageBase& b, const MessageIndexEntry& entry, int64_t dataSize, MessageHeader& h) {
  if (entry.headerOffset < 0 || int64_t(entry.headerOffset) + int64_t(kMessageHeaderSize) > dataSize) return false;
  return system::ReadAt(b.ctx->host, b.dataFile, entry.headerOffset, h.data(), kMessageHeaderSize) == 0 &&
         h.HeaderMagic() == kHeaderMagic && h.MessageNumber() == entry.messageNumber &&
         int64_t(entry.headerOffset) + int64_t(kMessageHeaderSize) + h.TextLength() <= dataSize;
}

// The state of the index as read, and what finishing its stopped adds would make of it.
struct IndexReview {
  int64_t indexSize = -1;
  int64_t dataSize = -1;
  std::vector<MessageIndexEntry> entries;  // as on file
  size_t keep = 0;                         // entries left once the stopped adds not whole are taken back
  size_t counted = 0;                      // entries below the first one NextMessageNumber has not passed
  std::string damage;                      // empty for a sound index
  bool StoppedAdds() const { return keep < entries.size() || counted < keep; }
};

// Reads the index and decides: the trailing entries whose numbers NextMessageNumber has not
// passed are adds that stopped before their index header (in any order of writes); from the
// end, those whose message is not whole are taken back. What remains must be what an add
// trusts.
IndexReview ReviewIndex(MessageBase& b, const MessageIndexHeader& ih) {
  Host& host = b.ctx->host;
  IndexReview r;
  r.indexSize = system::FileSize(host, b.indexFile);
  r.dataSize = system::FileSize(host, b.dataFile);
  if (r.indexSize < 0 || r.dataSize < 0) MessageBaseFail(b, "Error reading index header", IoStatus(kDosInvalidHandle));
  if (r.indexSize % kIndexRecordSize != 0) {
    r.damage = "its length (" + std::to_string(r.indexSize) + " bytes) is not a whole number of 6-byte entries";
    return r;
  }
  r.entries = ReadEntries(b, r.indexSize);
  r.keep = r.entries.size();
  MessageHeader h;
  while (r.keep > 0 && r.entries[r.keep - 1].messageNumber >= ih.nextMessageNumber &&
         !WholeMessage(b, r.entries[r.keep - 1], r.dataSize, h)) {
    --r.keep;
  }
  r.counted = r.keep;
  while (r.counted > 0 && r.entries[r.counted - 1].messageNumber >= ih.nextMessageNumber) --r.counted;
  if (ih.messageCount > r.keep) {
    r.damage = "its MessageCount " + std::to_string(ih.messageCount) + " is above its " + std::to_string(r.keep) +
               " entries";
    return r;
  }
  for (size_t k = 0; k < r.keep; ++k) {
    const MessageIndexEntry& e = r.entries[k];
    if (k > 0 && e.messageNumber <= r.entries[k - 1].messageNumber) {
      r.damage = "its entries do not ascend (message " + std::to_string(e.messageNumber) + " at position " +
                 std::to_string(k + 1) + " follows message " + std::to_string(r.entries[k - 1].messageNumber) + ")";
      return r;
    }
    if (e.headerOffset < 0 || int64_t(e.headerOffset) + int64_t(kMessageHeaderSize) > r.dataSize) {
      r.damage = "the header of message " + std::to_string(e.messageNumber) + " lies outside " + b.dataName +
                 " (offset " + std::to_string(e.headerOffset) + ", file size " + std::to_string(r.dataSize) + ")";
      return r;
    }
  }
  for (size_t k = r.counted; k < r.keep; ++k) {
    if (!WholeMessage(b, r.entries[k], r.dataSize, h)) {
      r.damage = "message " + std::to_string(r.entries[k].messageNumber) + " of an unfinished add is not whole";
      return r;
    }
  }
  return r;
}

// Ends the run for a damaged index; nothing has been written.
[[noreturn]] void IndexDamaged(MessageBase& b, const std::string& what) {
  MessageBaseFail(b, b.indexName + " is damaged: " + what + "; nothing was written (see bulletix-inspect check)",
                  kStatusDamaged);
}

// True for a message that an add linked into its addressee's ring (a message whose linking
// stopped at a damaged ring has PrevToUser 0, and nothing of the ring was written for it).
bool InARing(const MessageHeader& h) {
  return h.ToUserId() > 0 && !(h.MessageFlags() & kFlagUnlinked) && h.PrevToUser() != 0 && h.NextToUser() != 0;
}

// Makes the ring writes of a whole message again from its own header, as an add that stopped
// after its message may not have made them all. Each write is made only when the field holds
// what the add found there or already m, so a write made before the stop, or a ring changed
// since by a writer that knew better, is left alone. Under both locks.
void RedoRing(MessageBase& b, UsersDatabase& users, const MessageHeader& h, const LockedSizes& sizes) {
  const uint16_t m = h.MessageNumber();
  const int32_t userId = h.ToUserId();
  if (!InARing(h)) return;
  int32_t record = 0;
  if (!FindUserById(users, userId, record)) return;
  UserRecord user;
  if (!ReadTableRecord(users.table, record, user.data())) return;
  UserConfView view(users, user);
  if (h.PrevToUser() == m && h.NextToUser() == m) {
    // The message started a ring: it is the head unless the head names a message of the
    // addressee's (then a ring was made without it, and it is left alone).
    const uint16_t head = view.PeekListHead(b.conference);
    if (head == m) return;
    if (head != 0) {
      MessageHeader other;
      MessageLookup found;
      if (LookUpMember(b, sizes, head, m, userId, other, found) != Member::kLeftOver) return;
    }
    view.SetListHead(b.conference, m);
    return;
  }
  const uint16_t head = h.NextToUser(), last = h.PrevToUser();
  MessageHeader first, tail;
  MessageLookup pH, pL;
  if (head >= m || last >= m) return;
  if (LookUpMember(b, sizes, head, m, userId, first, pH) != Member::kYes) return;
  if (head == last) {
    const bool before = first.NextToUser() == head && first.PrevToUser() == head;
    const bool after = first.NextToUser() == m && first.PrevToUser() == m;
    if (!before || after) return;
    first.SetNextToUser(m);
    first.SetPrevToUser(m);
    RewriteHeaderOf(b, pH.entry, first);
    return;
  }
  if (LookUpMember(b, sizes, last, m, userId, tail, pL) != Member::kYes) return;
  if (first.PrevToUser() == last) {
    first.SetPrevToUser(m);
    RewriteHeaderOf(b, pH.entry, first);
  }
  if (tail.NextToUser() == head) {
    tail.SetNextToUser(m);
    RewriteHeaderOf(b, pL.entry, tail);
  }
}

// The index header once the stopped adds ReviewIndex found are finished or taken back:
// MessageCount raised by the messages kept (never above the entries), NextMessageNumber one
// above the last entry kept when it had not passed it.
MessageIndexHeader RepairedHeader(MessageIndexHeader ih, const IndexReview& r) {
  const size_t raised = size_t(ih.messageCount) + (r.keep - r.counted);
  ih.messageCount = uint16_t(std::min(raised, r.keep));
  if (r.keep > 0 && r.entries[r.keep - 1].messageNumber >= ih.nextMessageNumber) {
    // 65535 is no message number; an entry that holds it leaves the base full, not at 0.
    const uint16_t lastNumber = r.entries[r.keep - 1].messageNumber;
    ih.nextMessageNumber = lastNumber == kBaseFullNumber ? kBaseFullNumber : uint16_t(lastNumber + 1);
  }
  return ih;
}

// Finishes or takes back the adds that stopped before their index header, as ReviewIndex
// decided, then writes the index header: MessageCount raised by the messages kept (never
// above the entries), NextMessageNumber one above the last. Under the base's lock; the users
// lock is taken for the rings.
void FinishStoppedAdds(MessageBase& b, UsersDatabase* users, MessageIndexHeader& ih, IndexReview& r) {
  Host& host = b.ctx->host;
  if (r.keep < r.entries.size()) {
    // The entries of adds that never wrote their message: taken back. The bytes they may have
    // left at the end of the data file are not a message; the next add appends after them.
    if (int e = host.Truncate(b.indexFile, int64_t(r.keep + 1) * kIndexRecordSize)) {
      MessageBaseFail(b, "Error writing index header", IoStatus(e));
    }
    r.entries.resize(r.keep);
    r.indexSize = int64_t(r.keep + 1) * kIndexRecordSize;
  }
  const LockedSizes sizes{r.indexSize, r.dataSize, 0};
  TableLock usersLock;  // taken for the first ring, held until the last one is made
  for (size_t k = r.counted; k < r.keep; ++k) {
    MessageHeader h;
    if (!WholeMessage(b, r.entries[k], r.dataSize, h) || !InARing(h) || !users || !users->open) continue;
    if (!usersLock.Held()) usersLock.Take(users->table);
    RedoRing(b, *users, h, sizes);
  }
  usersLock.Release();
  ih = RepairedHeader(ih, r);
  WriteIndexHeader(b, ih);
  r.counted = r.keep;
}

// Checks the index under the base's lock and finishes the adds that stopped; ends the run for
// a damaged index.
void ReviewAndRepair(MessageBase& b, UsersDatabase* users, MessageIndexHeader& ih) {
  IndexReview r = ReviewIndex(b, ih);
  if (!r.damage.empty()) IndexDamaged(b, r.damage);
  if (r.StoppedAdds()) FinishStoppedAdds(b, users, ih, r);
}

}  // namespace

void PutIndexHeader(uint8_t* p, const MessageIndexHeader& h) {
  PutU16(p, h.recordSize);
  PutU16(p + 2, h.messageCount);
  PutU16(p + 4, h.nextMessageNumber);
}

MessageIndexHeader GetIndexHeader(const uint8_t* p) { return {GetU16(p), GetU16(p + 2), GetU16(p + 4)}; }

void PutIndexEntry(uint8_t* p, const MessageIndexEntry& e) {
  PutU16(p, e.messageNumber);
  PutI32(p + 2, e.headerOffset);
}

MessageIndexEntry GetIndexEntry(const uint8_t* p) { return {GetU16(p), GetI32(p + 2)}; }

std::string MessageBaseName(std::string_view messageDir, uint16_t conference) {
  return WithSeparator(messageDir, '\\') + "MSG" + std::to_string(conference);
}

BaseStatus OpenMessageBase(system::RunContext& ctx, isam::Engine& engine, UsersDatabase* users, uint16_t conference,
                           MessageBase& base) {
  Host& host = ctx.host;
  base.ctx = &ctx;
  base.engine = &engine;
  base.conference = conference;
  base.open = false;
  base.left = {};  // what an earlier opening left behind says nothing of the files now
  system::ReadConferenceDesc(ctx, base.desc, conference);
  const std::string name = MessageBaseName(base.desc.MessageDir(), conference);
  base.indexName = name + ".IX";
  base.dataName = name + ".DAT";

  // A new index starts with its header (no messages, first number 1). A header that cannot
  // be written leaves the file empty; the header read below then ends the run.
  uint8_t newHeader[kIndexRecordSize];
  PutIndexHeader(newHeader, MessageIndexHeader{});
  bool created = false;
  int headerError = 0;
  if (system::OpenOrCreateShared(host, base.indexName, std::string_view(reinterpret_cast<const char*>(newHeader), sizeof newHeader),
                         &base.indexFile, &created, &headerError) != 0) {
    return BaseStatus::kNotOpened;
  }

  MessageIndexHeader ih = ReadIndexHeader(base);
  if (ih.recordSize != kIndexRecordSize) {
    CloseFile(host, base.indexFile);
    return BaseStatus::kBadRecordSize;
  }

  int unused = 0;
  if (system::OpenOrCreateShared(host, base.dataName, {}, &base.dataFile, &created, &unused) != 0) {
    CloseFile(host, base.indexFile);
    return BaseStatus::kNotOpened;
  }

  // Before anything is added, the index is checked for what an add trusts, and adds that
  // stopped before their index header (killed, or their machine went down) are finished or
  // taken back, so that no number is handed out twice and no node follows an entry into bytes
  // that were never written. A first look is taken without the lock: a sound base (by far the
  // usual case) is not locked at open. Anything else is decided on the index as it stands
  // under the lock: a node in the middle of an add shows the same state for a moment, and its
  // own header write must not be undone by an older copy of the header.
  try {
    IndexReview first = ReviewIndex(base, ih);
    if (!first.damage.empty() || first.StoppedAdds()) {
      MessageBaseLock lock(base);
      ih = ReadIndexHeader(base);
      ReviewAndRepair(base, users, ih);
    }
  } catch (...) {
    CloseFile(host, base.indexFile);
    CloseFile(host, base.dataFile);
    throw;
  }

  // Headers, entries and the messages a ring reaches are read from views of the two files
  // (on a network the host makes them only where they show the nodes' writes as a read call
  // would). Every read lies within the sizes and the message count read under the base's
  // lock, which a node's add taken back never cuts below.
  const Host::ViewSharing sharing = system::BoardFileSharing(ctx);
  host.MapForReading(base.indexFile, sharing);
  host.MapForReading(base.dataFile, sharing);
  base.addedCount = 0;
  base.open = true;
  return BaseStatus::kOk;
}

MessageIndexHeader ForeseeIndexHeader(MessageBase& base, const MessageIndexHeader& ih) {
  IndexReview r = ReviewIndex(base, ih);
  if (!r.damage.empty()) IndexDamaged(base, r.damage);
  return r.StoppedAdds() ? RepairedHeader(ih, r) : ih;
}

void CloseMessageBase(MessageBase& base) {
  if (!base.open) return;
  base.open = false;
  Host& host = base.ctx->host;
  try {
    if (base.addedCount != 0) AddNodeMessageTotals(base);
  } catch (...) {
    CloseFile(host, base.indexFile);
    CloseFile(host, base.dataFile);
    throw;
  }
  CloseFile(host, base.indexFile);
  CloseFile(host, base.dataFile);
}

RetryVerdict MessageBaseRetry(system::RunContext& ctx, bool failed, system::PauseStop stop) {
  if (!failed) {
    system::RetryAfterSuccess(ctx.host, ctx.messageBaseRetry);
    return RetryVerdict::kDone;
  }
  return system::RetryAfterFailure(ctx.host, ctx.messageBaseRetry, system::RetryNotice::kShown, stop) ? RetryVerdict::kRetry
                                                                                        : RetryVerdict::kGiveUp;
}

MessageBaseLock::MessageBaseLock(MessageBase& base) : base_(&base), exceptions_(std::uncaught_exceptions()) {
  bool locked = false;
  RetryVerdict verdict;
  do {
    locked = base.engine->RegionLock(0, 1, base.indexFile, kLockTimeoutMs, kLockRetryDelayMs);
    // Nothing is held yet: a stop signal may end the run at this wait's pauses, before the
    // add (or the repair at open) has begun.
    verdict = MessageBaseRetry(*base.ctx, !locked, system::PauseStop::kStop);
  } while (!locked && verdict != RetryVerdict::kGiveUp);
  if (!locked) FatalError(*base.ctx, "Error locking message database", kStatusLockRefused);
}

MessageBaseLock::~MessageBaseLock() noexcept(false) {
  if (!base_) return;
  if (std::uncaught_exceptions() > exceptions_) {
    base_->engine->RegionUnlock(0, 1, base_->indexFile);
  } else {
    Release();
  }
}

void MessageBaseLock::Release() {
  MessageBase* base = base_;
  base_ = nullptr;
  if (base && !base->engine->RegionUnlock(0, 1, base->indexFile)) {
    FatalError(*base->ctx, "Error unlocking message database", base->engine->IsamStatus());
  }
}

MessageIndexHeader ReadIndexHeader(MessageBase& base) {
  Host& host = base.ctx->host;
  uint8_t raw[kIndexRecordSize] = {};
  size_t done = 0;
  // The first attempt reads the 6 bytes at offset 0 in one call. When it does not give them,
  // the file is positioned on its own first (a handle that cannot be positioned is reported
  // as such) and the attempt is judged as always: a failed read is retried after the pause,
  // at the same position.
  int r = host.ReadAtOffset(base.indexFile, 0, raw, sizeof raw, &done);
  if (r != 0 || done != sizeof raw) {
    int64_t pos = 0;
    if (int e = host.Seek(base.indexFile, 0, Whence::kBegin, &pos)) {
      FatalError(*base.ctx, "Error seeking file " + base.indexName, e);
    }
  }
  for (;;) {
    RetryVerdict verdict = MessageBaseRetry(*base.ctx, r != 0);
    if (r == 0 || verdict == RetryVerdict::kGiveUp) break;
    // Another node holds the header's first byte: read the same 6 bytes again.
    int64_t pos = 0;
    host.Seek(base.indexFile, 0, Whence::kBegin, &pos);
    done = 0;
    r = host.Read(base.indexFile, raw, sizeof raw, &done);
  }
  if (r != 0 || done < sizeof raw) {
    MessageBaseFail(base, "Error reading index header",
                    r != 0 ? IoStatus(r) : int16_t(BaseStatus::kShortRead));
  }
  return GetIndexHeader(raw);
}

void WriteIndexHeader(MessageBase& base, const MessageIndexHeader& header) {
  uint8_t raw[kIndexRecordSize];
  PutIndexHeader(raw, header);
  if (int e = system::WriteAt(base.ctx->host, base.indexFile, 0, raw, sizeof raw)) {
    MessageBaseFail(base, "Error writing index header", IoStatus(e));
  }
}

MessageLookup FindMessage(MessageBase& base, uint16_t number, MessageHeader& header) {
  return FindInIndex(base, IndexUnits(base), number, header);
}

BaseStatus ReadHeaderAt(MessageBase& base, uint16_t position, MessageHeader& header) {
  MessageIndexEntry entry;
  if (!ReadEntry(base, position, entry) || entry.headerOffset < 0 ||
      system::ReadAt(base.ctx->host, base.dataFile, entry.headerOffset, header.data(), kMessageHeaderSize) != 0) {
    return BaseStatus::kShortRead;
  }
  return BaseStatus::kOk;
}

BaseStatus RewriteHeader(MessageBase& base, uint16_t position, const MessageHeader& header) {
  MessageIndexEntry entry;
  if (!ReadEntry(base, position, entry)) return BaseStatus::kShortRead;
  RewriteHeaderOf(base, entry, header);
  return BaseStatus::kOk;
}

void RewriteHeaderOf(MessageBase& base, const MessageIndexEntry& entry, const MessageHeader& header) {
  if (entry.messageNumber != header.MessageNumber()) {
    FatalError(*base.ctx,
               "MsgNumber mismatch, conf=" + std::to_string(base.conference) + " ie=" +
                   std::to_string(entry.messageNumber) + " hdr=" + std::to_string(header.MessageNumber()),
               0);
  }
  if (entry.headerOffset < 0 ||
      system::WriteAt(base.ctx->host, base.dataFile, entry.headerOffset, header.data(), kMessageHeaderSize) != 0) {
    MessageBaseFail(base, "Error writing message header", int16_t(BaseStatus::kShortRead));
  }
}

void MessageBaseFail(const MessageBase& base, std::string_view text, int code) {
  FatalError(*base.ctx,
             "MESSAGE DATABASE (Conference " + std::to_string(base.conference) + ") : " + std::string(text), code);
}

namespace {

// Takes the users lock for an add that has written nothing of its message yet: a stop signal
// may end the wait, as it may the wait for the base's lock before it (the add then never
// began; a repair of stopped adds that ran under the base's lock is complete by now). A run
// walking all users waits here for a node that holds the users table between two messages.
void TakeUsersLockBeforeWriting(UsersDatabase& users, TableLock& usersLock) {
  const TablePauses stoppable(users.table, system::PauseStop::kStop);
  usersLock.Take(users.table);
}

// One try of an add (AddMessage). With `giveWay`, a users lock that is refused as busy at the
// first ask, before the add has written anything, ends the try: nothing is returned, and the
// base's lock is given up with the try's scope.
std::optional<AddResult> TryAddMessage(MessageBase& base, UsersDatabase& users, MessageHeader& h, const uint8_t* text,
                                       const AddresseeRead* addressee, const std::function<void()>* underUsersLock,
                                       bool giveWay) {
  MessageBaseLock baseLock(base);
  // The users lock, while the add links: taken after the base's lock, given up before it.
  TableLock usersLock;
  AddUndo undo;
  AddResult result;
  try {
    // On an unshared home (no node, and the home lock keeps other runs away) nobody else
    // writes the base: the header this run last wrote is the header on file.
    const bool unshared = base.ctx->makeWild.NetworkKind() == 0;
    MessageIndexHeader ih = unshared && base.left.known ? base.left.header : ReadIndexHeader(base);
    LockedSizes sizes;
    if (base.left.known && base.left.header == ih) {
      // Nobody has finished an add since this run's last one. (A writer that stopped in the
      // middle of one left an entry and bytes past what counts; they are written over, which
      // takes that add back as its repair would.)
      sizes.indexSize = base.left.indexSize;
      sizes.dataSize = base.left.dataSize;
    } else {
      sizes.indexSize = system::FileSize(base.ctx->host, base.indexFile);
      sizes.dataSize = system::FileSize(base.ctx->host, base.dataFile);
    }
    base.left.known = false;
    // What the add trusts, from what it has read anyway: whole entries and a MessageCount
    // that matches them. Anything else (an add stopped since the base was opened, or damage)
    // is looked at in full, under the lock already held.
    const int64_t entries = sizes.indexSize / kIndexRecordSize - 1;
    bool review = sizes.indexSize < 0 || sizes.indexSize % kIndexRecordSize != 0 || entries < ih.messageCount;
    MessageIndexEntry last;
    if (!review && entries > ih.messageCount) {
      review = !ReadEntry(base, entries, last) || last.messageNumber >= ih.nextMessageNumber;
    }
    if (review) {
      ReviewAndRepair(base, &users, ih);
      sizes.indexSize = system::FileSize(base.ctx->host, base.indexFile);
    }
    if (ih.nextMessageNumber != kBaseFullNumber) {
      const uint16_t m = ih.nextMessageNumber;
      h.SetHeaderMagic(kHeaderMagic);
      h.SetMessageNumber(m);
      h.SetPrevToUser(0);
      h.SetNextToUser(0);
      sizes.nextNumber = m;
      undo.indexSize = sizes.indexSize;
      undo.dataSize = sizes.dataSize;
      undo.sizesKnown = undo.indexSize >= 0 && undo.dataSize >= 0;

      // The addressee's ring is planned under the users lock, which is held on through the
      // writes of the message and of the ring, so that nothing read for the plan can change.
      UserRecord& user = base.addresseeRecord;
      UserConfView view(users, user);
      RingPlan plan;
      if (h.ToUserId() > 0 && !(h.MessageFlags() & kFlagUnlinked)) {
        if (!giveWay || !usersLock.TryTake(users.table)) {
          if (giveWay && TableBusy(users.table)) return std::nullopt;
          TakeUsersLockBeforeWriting(users, usersLock);
        }
        if (FindAddressee(users, h, addressee, user)) {
          plan = PlanRing(base, view, h, m, sizes);
        } else {
          usersLock.Release();
        }
      }
      WriteMessage(base, h, text, sizes, undo);
      if (usersLock.Held()) {
        ApplyRing(base, view, plan, m, undo);
        if (underUsersLock && *underUsersLock) (*underUsersLock)();
        usersLock.Release();
      }
      ++ih.nextMessageNumber;
      ++ih.messageCount;
      WriteIndexHeader(base, ih);
      base.left = {true, ih, sizes.indexSize + kIndexRecordSize,
                   sizes.dataSize + int64_t(kMessageHeaderSize) + h.TextLength()};
      ++base.addedCount;
      result = {true, plan.failedLookup};
    }
  } catch (...) {
    UndoAdd(base, users, undo, usersLock);
    throw;
  }
  return result;
}

}  // namespace

// A node that holds the users table when an add asks for it is not waited for under the
// base's lock, which would hold off every node that posts meanwhile for the retries' pauses:
// the add gives the base's lock up, waits for the users lock alone (a stop signal may end
// that wait: nothing of the message is written), gives it back and starts again. A second
// refusal for the same message is waited for under the base's lock, as the add always did,
// so that a busy board cannot put the message off for ever.
AddResult AddMessage(MessageBase& base, UsersDatabase& users, MessageHeader& h, const uint8_t* text,
                     const AddresseeRead* addressee, const std::function<void()>* underUsersLock) {
  if (std::optional<AddResult> added = TryAddMessage(base, users, h, text, addressee, underUsersLock, true)) {
    return *added;
  }
  {
    TableLock waited;
    TakeUsersLockBeforeWriting(users, waited);
  }
  return *TryAddMessage(base, users, h, text, addressee, underUsersLock, false);
}

}  // namespace bx::wildcat
