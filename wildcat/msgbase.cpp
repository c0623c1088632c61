// The message base of one conference and the adding of a message; the byte layout and its
// invariants are stated in msgbase.h.
//
// Adding a message (AddMessage), under the base's lock from the index header read to the
// index header write:
//   1. the number m = NextMessageNumber (65535: the base is full, nothing is written);
//   2. for an addressee in the users database, under the users lock as well: the message
//      joins the end of the addressee's ring (just before the head), rewriting the head and
//      the old last message in place, or starts a ring and becomes the ListHead;
//   3. index entry (m, end of MSGn.DAT) appended, header and text appended (in one write,
//      as they lie side by side), index header written with NextMessageNumber and
//      MessageCount one higher - in this order.
// Every write is checked at once. When one fails (a full disk), or anything else ends the
// run in the middle of an add, the add is taken back before the locks are given up: the
// index and data files return to their sizes from before the add, the ring neighbours get
// their old headers back and a ListHead set by the add returns to its old value. No node
// then finds a half-written message, an entry past the end of the data file, or a ring
// that points at a message that is not there.
//
// A writer that could not take its add back (killed, or its machine stopped) leaves one of
// these, which the next writer puts right under the locks it holds anyway: an index entry
// past MessageCount (finished or taken back at open, OpenMessageBase), or ring links to a
// message that never came (passed over by the next add to that addressee, LookUpMember).
#include "wildcat/msgbase.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/bytes.h"
#include "system/config.h"
#include "system/errorlog.h"
#include "system/sharedio.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/userconf.h"
#include "wildcat/usersdb.h"

namespace bx::wildcat {
namespace {

// The engine's status codes, in the meaning this file gives them.
constexpr int16_t kStatusNotOpened = isam::kFileNotFound;          // 9903
constexpr int16_t kStatusShort = isam::kReadPastEnd;               // 10070
constexpr int16_t kStatusBadRecordSize = isam::kBadPageLength;     // 10120
constexpr int16_t kStatusHigherExists = isam::kKeyNotFound;        // 10200
constexpr int16_t kStatusNoHigher = isam::kSearchNoEntry;          // 10210
constexpr int16_t kStatusLockRefused = isam::kRegionLockRefused;   // 10335

// The lock is asked for once; the waiting is done by MessageBaseRetry.
constexpr int32_t kLockTimeoutMs = 1;
constexpr int32_t kLockRetryDelayMs = 1;

void ClearResult(MessageBase& b) {
  b.succeeded = true;
  b.status = 0;
}

void SetFailure(MessageBase& b, int16_t status) {
  b.succeeded = false;
  b.status = status;
}

int16_t IoStatus(int e) { return int16_t(kStatusIoBase + e); }

int64_t IndexUnits(MessageBase& b) {
  int64_t size = FileSize(b.ctx->host, b.indexFile);
  return size < 0 ? 0 : size / kIndexRecordSize;
}

bool ReadEntry(MessageBase& b, int64_t position, MessageIndexEntry& entry) {
  uint8_t raw[kIndexRecordSize];
  if (ReadAt(b.ctx->host, b.indexFile, position * kIndexRecordSize, raw, sizeof raw) != 0) return false;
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
  struct Neighbour {
    int32_t headerOffset;
    MessageHeader before;
  };
  std::vector<Neighbour> neighbours;  // ring members rewritten, with their old headers
  struct ListHeadChange {
    int32_t groupPosition;  // the addressee's group record in USERCONF.DAT
    uint16_t index;         // the conference's entry in it
    uint16_t before;
    uint16_t after;
  };
  std::optional<ListHeadChange> listHead;
};

// What an add knows of the base while it holds the lock: nobody else writes either file
// then, so their sizes, taken once, stay true until its own writes.
struct LockedSizes {
  int64_t indexSize = -1;
  int64_t dataSize = -1;
  uint16_t nextNumber = 0;  // the index header's NextMessageNumber
};

// A message found by an add's lookup: where its entry stands and the entry itself.
struct Found {
  uint16_t position = 0;
  MessageIndexEntry entry;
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
Found FindInIndex(MessageBase& b, int64_t units, uint16_t number, MessageHeader& header, uint16_t next = 0) {
  ClearResult(b);
  const int32_t c = uint16_t(units < 0 ? 0 : units);
  int32_t lo = 1, hi = c - 1, candidate = c;
  int32_t probe = next > number ? c - int32_t(next) + int32_t(number) : -1;
  while (lo <= hi) {
    const int32_t mid = probe >= lo && probe <= hi ? probe : (lo + hi) / 2;
    probe = -1;
    MessageIndexEntry entry;
    if (!ReadEntry(b, mid, entry)) break;
    if (entry.messageNumber == number) {
      if (entry.headerOffset < 0 ||
          ReadAt(b.ctx->host, b.dataFile, entry.headerOffset, header.data(), kMessageHeaderSize) != 0) {
        SetFailure(b, kStatusShort);
      }
      return {uint16_t(mid), entry};
    }
    if (number < entry.messageNumber) {
      candidate = mid;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  SetFailure(b, candidate < c ? kStatusHigherExists : kStatusNoHigher);
  return {uint16_t(candidate), {}};
}

// Rewrites a ring neighbour and remembers its old header first.
void RewriteNeighbour(MessageBase& b, AddUndo& undo, const Found& found, const MessageHeader& before,
                      const MessageHeader& after) {
  undo.neighbours.push_back({found.entry.headerOffset, before});
  RewriteHeaderOf(b, found.entry, after);
}

// What a ring link names, as the add finds it.
enum class Member {
  kYes,         // a message of the addressee
  kLeftOver,    // a link left by an add that never finished (see LookUpMember)
  kUnreadable,  // the lookup failed: not in the index, or the entry or header unreadable
};

// A writer that stops between rewriting the ring and appending its message (a killed run,
// a node that went down) leaves links to a number that is not in the index; the next add
// is given that same number, possibly for another addressee. Such a link is recognised
// here, under both locks, so that the ring is mended by the next message to the addressee
// instead of being linked further into a dead end, or into another user's ring:
//   - a number not below m, the one this add is handing out, was never given to a message;
//   - a message found under the number but addressed to somebody else is not the
//     addressee's (the number was handed out again after the writer stopped).
// Any other failed lookup (a number below m missing from the index, say after a node took
// messages out) is a damaged ring as such: linking stops there, as it always has.
Member LookUpMember(MessageBase& b, const LockedSizes& sizes, uint16_t number, uint16_t m, int32_t userId,
                    MessageHeader& header, Found& found) {
  found = FindInIndex(b, sizes.indexSize / kIndexRecordSize, number, header, sizes.nextNumber);
  if (!b.succeeded) {
    return b.status != kStatusShort && number >= m ? Member::kLeftOver : Member::kUnreadable;
  }
  if (header.MessageNumber() != number) return Member::kUnreadable;
  return header.ToUserId() == userId ? Member::kYes : Member::kLeftOver;
}

// Links h (number m) into the ring of its addressee, under the users lock.
void LinkIntoRing(MessageBase& b, UsersDatabase& users, MessageHeader& h, uint16_t m, const LockedSizes& sizes,
                  AddUndo& undo) {
  const int64_t units = sizes.indexSize / kIndexRecordSize;
  BeginUsersLock(users);
  UserRecord probe;
  probe.SetUserId(h.ToUserId());
  int32_t record = 0;
  if (!FindUserKey(users, kUserIdKey, record, UserKey(probe, kUserIdKey))) {
    EndUsersLock(users);
    return;
  }
  h.SetMessageFlags(uint16_t(h.MessageFlags() | kFlagReceivable));
  UserRecord user;
  if (!ReadUser(users, record, user)) {
    EndUsersLock(users);
    return;
  }
  const int32_t userId = h.ToUserId();
  UserConfView view(users, user);
  // The message starts a ring of its own: it links to itself and is the head.
  auto startRing = [&](uint16_t before) {
    h.SetPrevToUser(m);
    h.SetNextToUser(m);
    const UserConfGroup& group = view.CachedGroup();
    undo.listHead = AddUndo::ListHeadChange{group.Position(), uint16_t(b.conference % users.confFile.layout.perGroup),
                                            before, m};
    EndUsersLock(users);
  };
  const uint16_t head = view.ClaimListHead(b.conference, m);
  if (head == 0) return startRing(0);
  MessageHeader first;
  Found pH;
  switch (LookUpMember(b, sizes, head, m, userId, first, pH)) {
    case Member::kYes: break;
    case Member::kUnreadable:  // the ring cannot be followed: the message stays unlinked
      EndUsersLock(users);
      return;
    case Member::kLeftOver:  // the head of a ring that was never finished: start afresh
      ClearResult(b);
      view.SetListHead(b.conference, m);
      return startRing(head);
  }

  // The last message of the ring: the head's PrevToUser, or, when that link was left by an
  // add that never finished, the message reached from the head whose NextToUser leads back
  // to the head or out of the addressee's messages.
  const MessageHeader firstBefore = first;
  MessageHeader last = first;
  Found pL = pH;
  bool found = true;
  if (first.PrevToUser() != head) {
    switch (LookUpMember(b, sizes, first.PrevToUser(), m, userId, last, pL)) {
      case Member::kYes: break;
      case Member::kUnreadable: found = false; break;
      case Member::kLeftOver: {
        ClearResult(b);
        last = first;
        pL = pH;
        const int64_t limit = units;
        int64_t steps = 0;
        for (;;) {
          const uint16_t next = last.NextToUser();
          MessageHeader candidate;
          Found pC;
          if (next == head || next == 0) break;
          const Member member = LookUpMember(b, sizes, next, m, userId, candidate, pC);
          if (member == Member::kLeftOver) {
            ClearResult(b);
            break;
          }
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
    EndUsersLock(users);
    return;
  }
  if (last.MessageNumber() == head) {  // the head is alone in its ring
    first.SetNextToUser(m);
    first.SetPrevToUser(m);
    RewriteNeighbour(b, undo, pH, firstBefore, first);
    h.SetNextToUser(head);
    h.SetPrevToUser(head);
  } else {
    const MessageHeader lastBefore = last;
    h.SetNextToUser(head);
    h.SetPrevToUser(last.MessageNumber());
    first.SetPrevToUser(m);
    RewriteNeighbour(b, undo, pH, firstBefore, first);
    last.SetNextToUser(m);
    RewriteNeighbour(b, undo, pL, lastBefore, last);
  }
  EndUsersLock(users);
}

// The writes of an add: entry, header and text, index header; the first that fails ends the run.
void WriteMessage(MessageBase& b, MessageHeader& h, const uint8_t* text, MessageIndexHeader& ih,
                  const LockedSizes& sizes) {
  Host& host = b.ctx->host;
  auto check = [&](int e) {
    if (e == 0) return;
    b.status = IoStatus(e);
    MessageBaseFail(b, "Error writing index header");
  };
  const int64_t offset = sizes.dataSize;
  const int64_t entryAt = sizes.indexSize;
  if (offset < 0 || entryAt < 0) check(kDosInvalidHandle);
  // HeaderOffset is a signed 32-bit number: a data file that would grow past 2 GB is full.
  if (offset + int64_t(kMessageHeaderSize) + h.TextLength() > INT32_MAX) check(kDosShortWrite);

  uint8_t entry[kIndexRecordSize];
  PutIndexEntry(entry, {h.MessageNumber(), int32_t(offset)});
  check(WriteAt(host, b.indexFile, entryAt, entry, sizeof entry));
  const uint16_t length = h.TextLength();
  if (text && length > 0) {
    // Header and text lie one after the other: one write puts both in place.
    std::vector<uint8_t>& message = b.messageBuffer;
    message.resize(kMessageHeaderSize + size_t(length));
    std::memcpy(message.data(), h.data(), kMessageHeaderSize);
    std::memcpy(message.data() + kMessageHeaderSize, text, length);
    check(WriteAt(host, b.dataFile, offset, message.data(), message.size()));
  } else {
    check(WriteAt(host, b.dataFile, offset, h.data(), kMessageHeaderSize));
  }
  if (!text && length > 0) {
    // No text yet: the room for it is made by writing its last byte.
    const uint8_t zero = 0;
    check(WriteAt(host, b.dataFile, offset + int64_t(kMessageHeaderSize) + length - 1, &zero, 1));
  }
  ++ih.nextMessageNumber;
  ++ih.messageCount;
  WriteIndexHeader(b, ih);
}

// Takes back what an add that is being abandoned changed. Runs while the run is ending on
// a fatal error, so nothing here may end it again: every step is tried once, failures are
// left as they are.
void UndoAdd(MessageBase& b, UsersDatabase& users, const AddUndo& undo, int16_t usersDepth) noexcept {
  Host& host = b.ctx->host;
  bool usersLocked = users.table.lockDepth > usersDepth;
  if (undo.listHead && !usersLocked && users.table.block) {
    users.table.engine->IsamTableLock(users.table.block);
    usersLocked = users.table.engine->IsamSucceeded();
    if (usersLocked) ++users.table.lockDepth;
  }
  if (undo.listHead && usersLocked) {
    // Only this one entry goes back, read afresh: nodes may have changed others since.
    const AddUndo::ListHeadChange& c = *undo.listHead;
    UserConfGroup group;
    group.bytes.assign(users.confFile.layout.groupSize, 0);
    if (ReadAt(host, users.confFile.handle, c.groupPosition, group.bytes.data(), group.bytes.size()) == 0 &&
        group.Position() == c.groupPosition && group.ListHead(c.index) == c.after) {
      group.SetListHead(c.index, c.before);
      WriteAt(host, users.confFile.handle, c.groupPosition, group.bytes.data(), group.bytes.size());
    }
  }
  while (users.table.lockDepth > usersDepth) AbandonTableLock(users.table);
  for (auto it = undo.neighbours.rbegin(); it != undo.neighbours.rend(); ++it) {
    WriteAt(host, b.dataFile, it->headerOffset, it->before.data(), kMessageHeaderSize);
  }
  if (undo.sizesKnown) {
    host.Truncate(b.indexFile, undo.indexSize);
    host.Truncate(b.dataFile, undo.dataSize);
  }
}

// The last entry lies past MessageCount with a number that NextMessageNumber has not passed
// (see OpenMessageBase). Called under the base's lock.
void RepairStoppedAdd(MessageBase& b, MessageIndexHeader& ih, const MessageIndexEntry& last) {
  Host& host = b.ctx->host;
  const int64_t entries = IndexUnits(b) - 1;
  const int64_t dataSize = FileSize(host, b.dataFile);
  bool whole = false;
  if (entries == int64_t(ih.messageCount) + 1 && dataSize >= 0 && last.headerOffset >= 0 &&
      int64_t(last.headerOffset) + int64_t(kMessageHeaderSize) <= dataSize) {
    MessageHeader h;
    whole = ReadAt(host, b.dataFile, last.headerOffset, h.data(), kMessageHeaderSize) == 0 &&
            h.HeaderMagic() == kHeaderMagic && h.MessageNumber() == last.messageNumber &&
            int64_t(last.headerOffset) + int64_t(kMessageHeaderSize) + h.TextLength() <= dataSize;
  }
  if (entries == int64_t(ih.messageCount) + 1 && !whole) {
    // The entry of an add that never wrote its message: taken back. The bytes it may have
    // left at the end of the data file are not a message; the next add appends after them.
    if (int e = host.Truncate(b.indexFile, entries * kIndexRecordSize)) {
      b.status = IoStatus(e);
      MessageBaseFail(b, "Error writing index header");
    }
    return;
  }
  if (entries == int64_t(ih.messageCount) + 1) ih.messageCount = uint16_t(entries);
  // 65535 is no message number; an entry that holds it leaves the base full, not at 0.
  ih.nextMessageNumber = last.messageNumber == kBaseFullNumber ? kBaseFullNumber : uint16_t(last.messageNumber + 1);
  WriteIndexHeader(b, ih);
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
  std::string name(messageDir);
  if (!name.empty() && name.back() != '\\' && name.back() != ':' && name.back() != '/') name += '\\';
  return name + "MSG" + std::to_string(conference);
}

bool OpenMessageBase(RunContext& ctx, isam::Engine& engine, uint16_t conference, MessageBase& base) {
  Host& host = ctx.host;
  base.ctx = &ctx;
  base.engine = &engine;
  base.conference = conference;
  base.open = false;
  ClearResult(base);
  ReadConferenceDesc(ctx, base.desc, conference);
  const std::string name = MessageBaseName(base.desc.MessageDir(), conference);
  base.indexName = name + ".IX";
  base.dataName = name + ".DAT";

  // A new index starts with its header (no messages, first number 1). A header that cannot
  // be written leaves the file empty; the header read below then ends the run.
  uint8_t newHeader[kIndexRecordSize];
  PutIndexHeader(newHeader, MessageIndexHeader{});
  bool created = false;
  int headerError = 0;
  if (OpenOrCreateShared(host, base.indexName, std::string_view(reinterpret_cast<const char*>(newHeader), sizeof newHeader),
                         &base.indexFile, &created, &headerError) != 0) {
    SetFailure(base, kStatusNotOpened);
    return false;
  }
  if (headerError != 0) SetFailure(base, kStatusNotOpened);

  MessageIndexHeader ih = ReadIndexHeader(base);
  if (ih.recordSize != kIndexRecordSize) {
    CloseFile(host, base.indexFile);
    SetFailure(base, kStatusBadRecordSize);
    return false;
  }

  int unused = 0;
  if (OpenOrCreateShared(host, base.dataName, {}, &base.dataFile, &created, &unused) != 0) {
    CloseFile(host, base.indexFile);
    SetFailure(base, kStatusNotOpened);
    return false;
  }

  // A writer that stopped half way through an add (killed, or its machine went down) leaves
  // its index entry appended but the index header unwritten: the last entry's number is not
  // below NextMessageNumber and MessageCount is one short. Before anything is added this is
  // put right, so that no number is handed out twice and no node follows an entry into bytes
  // that were never written:
  //   - an entry whose header and text are not whole in the data file (the writer stopped
  //     before its text was out) is taken back; its number is handed out again;
  //   - a whole message is kept and counted: NextMessageNumber one above it, MessageCount
  //     one higher.
  // The repair is made under the base's lock, on the index as it stands then: a node in the
  // middle of an add shows the same state for a moment, and its own header write must not be
  // undone by an older copy of the header (its MessageCount would be lost).
  auto lagging = [&](const MessageIndexHeader& h, MessageIndexEntry& last) {
    const int64_t entries = IndexUnits(base) - 1;
    return entries >= 1 && ReadEntry(base, entries, last) && last.messageNumber >= h.nextMessageNumber;
  };
  MessageIndexEntry last;
  if (lagging(ih, last)) {
    LockMessageBase(base);
    try {
      ih = ReadIndexHeader(base);
      if (lagging(ih, last)) RepairStoppedAdd(base, ih, last);
    } catch (...) {
      base.engine->RegionUnlock(0, 1, base.indexFile);
      CloseFile(host, base.dataFile);
      throw;
    }
    UnlockMessageBase(base);
  }

  base.addedCount = 0;
  base.open = true;
  return true;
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

RetryVerdict MessageBaseRetry(RunContext& ctx, bool failed) {
  if (!failed) {
    RetryAfterSuccess(ctx.host, ctx.messageBaseRetry);
    return RetryVerdict::kDone;
  }
  return RetryAfterFailure(ctx.host, ctx.messageBaseRetry, RetryNotice::kShown) ? RetryVerdict::kRetry
                                                                                  : RetryVerdict::kGiveUp;
}

void LockMessageBase(MessageBase& base) {
  bool locked = false;
  RetryVerdict verdict;
  do {
    ClearResult(base);
    locked = base.engine->RegionLock(0, 1, base.indexFile, kLockTimeoutMs, kLockRetryDelayMs);
    if (!locked) SetFailure(base, kStatusLockRefused);
    verdict = MessageBaseRetry(*base.ctx, !locked);
  } while (!locked && verdict != RetryVerdict::kGiveUp);
  if (!locked) FatalError(*base.ctx, "Error locking message database", base.status);
}

void UnlockMessageBase(MessageBase& base) {
  if (!base.engine->RegionUnlock(0, 1, base.indexFile)) {
    base.status = base.engine->IsamStatus();
    FatalError(*base.ctx, "Error unlocking message database", base.status);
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
    base.status = r != 0 ? IoStatus(r) : kStatusShort;
    MessageBaseFail(base, "Error reading index header");
  }
  return GetIndexHeader(raw);
}

void WriteIndexHeader(MessageBase& base, const MessageIndexHeader& header) {
  uint8_t raw[kIndexRecordSize];
  PutIndexHeader(raw, header);
  if (int e = WriteAt(base.ctx->host, base.indexFile, 0, raw, sizeof raw)) {
    base.status = IoStatus(e);
    MessageBaseFail(base, "Error writing index header");
  }
}

uint16_t FindMessage(MessageBase& base, uint16_t number, MessageHeader& header) {
  return FindInIndex(base, IndexUnits(base), number, header).position;
}

bool ReadHeaderAt(MessageBase& base, uint16_t position, MessageHeader& header) {
  MessageIndexEntry entry;
  if (!ReadEntry(base, position, entry) || entry.headerOffset < 0 ||
      ReadAt(base.ctx->host, base.dataFile, entry.headerOffset, header.data(), kMessageHeaderSize) != 0) {
    SetFailure(base, kStatusShort);
    return false;
  }
  return true;
}

void RewriteHeader(MessageBase& base, uint16_t position, const MessageHeader& header) {
  MessageIndexEntry entry;
  if (!ReadEntry(base, position, entry)) {
    SetFailure(base, kStatusShort);
    return;
  }
  RewriteHeaderOf(base, entry, header);
}

void RewriteHeaderOf(MessageBase& base, const MessageIndexEntry& entry, const MessageHeader& header) {
  if (entry.messageNumber != header.MessageNumber()) {
    FatalError(*base.ctx,
               "MsgNumber mismatch, conf=" + std::to_string(base.conference) + " ie=" +
                   std::to_string(entry.messageNumber) + " hdr=" + std::to_string(header.MessageNumber()),
               0);
  }
  if (entry.headerOffset < 0 ||
      WriteAt(base.ctx->host, base.dataFile, entry.headerOffset, header.data(), kMessageHeaderSize) != 0) {
    base.status = kStatusShort;
    MessageBaseFail(base, "Error writing message header");
  }
}

void MessageBaseFail(MessageBase& base, std::string_view text) {
  FatalError(*base.ctx,
             "MESSAGE DATABASE (Conference " + std::to_string(base.conference) + ") : " + std::string(text),
             base.status);
}

bool AddMessage(MessageBase& base, UsersDatabase& users, MessageHeader& h, const uint8_t* text) {
  ClearResult(base);
  LockMessageBase(base);
  const int16_t usersDepth = users.table.lockDepth;
  AddUndo undo;
  bool added = false;
  try {
    MessageIndexHeader ih = ReadIndexHeader(base);
    if (ih.nextMessageNumber != kBaseFullNumber) {
      const uint16_t m = ih.nextMessageNumber;
      h.SetHeaderMagic(kHeaderMagic);
      h.SetMessageNumber(m);
      h.SetPrevToUser(0);
      h.SetNextToUser(0);
      LockedSizes sizes;
      sizes.indexSize = FileSize(base.ctx->host, base.indexFile);
      sizes.dataSize = FileSize(base.ctx->host, base.dataFile);
      sizes.nextNumber = m;
      undo.indexSize = sizes.indexSize;
      undo.dataSize = sizes.dataSize;
      undo.sizesKnown = undo.indexSize >= 0 && undo.dataSize >= 0;
      if (h.ToUserId() > 0 && !(h.MessageFlags() & kFlagUnlinked)) LinkIntoRing(base, users, h, m, sizes, undo);
      const bool linkSucceeded = base.succeeded;
      const int16_t linkStatus = base.status;
      WriteMessage(base, h, text, ih, sizes);
      // A lookup that failed while linking stays visible to the caller.
      base.succeeded = linkSucceeded;
      base.status = linkStatus;
      ++base.addedCount;
      added = true;
    }
  } catch (...) {
    UndoAdd(base, users, undo, usersDepth);
    base.engine->RegionUnlock(0, 1, base.indexFile);
    throw;
  }
  UnlockMessageBase(base);
  return added;
}

}  // namespace bx::wildcat
