// Undo journal in the dialog file (TABLE.DIA).
//
//   offset 0   filler byte (no meaning)
//   offset 1.. entries in the order written, up to the end of the file or an entry type 2000:
//     page image  type = ItemCount (1..62) u16 | key u16 | high half of LeftChild (2 bytes) |
//                 ItemCount * (KeyLength + 9) bytes of items as stored | page i32 | LeftChild i32
//     header      type 1000 u16 | key u16 (0 = data file) | 26-byte image | Relink i32
//                 (a KeyHeader, or the 21-byte DataHeader with UpdateOpen 0 and 5 zero bytes)
//     end         type 2000
//   Any other type makes the journal unreadable (10180). An empty journal is the 1-byte file,
//   or the network station form (its clean marker 2000 at offset 1 reads as the end entry).
//
// Invariants:
// - a page image is the page before the operation first changed it, written once per
//   operation; a header image is the header as it was when the operation began;
// - Relink is -2 unless the operation took a slot from that header's free chain; then it is
//   the link that was stored in the slot taken (the slot named by the image's FirstFree);
// - every entry is written with one host write at the end of the file, so a failure can cut
//   off only the entry being written, never mix two;
// - commit cuts the file back to its filler byte; under a network write lock the first
//   cut waits for the hold's first entry (net.cpp), so a hold that journals nothing leaves
//   the station form as it stands.
#include <algorithm>
#include <cstring>

#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {
namespace {

constexpr uint16_t kHeaderEntry = 1000;
constexpr uint16_t kEndEntry = 2000;
constexpr int kHeaderEntryLength = 2 + 2 + kKeyHeaderLength + 4;

// The undo's own failures replace whatever status the failing step left.
bool Unreadable(EngineState& st) {
  st.succeeded = false;
  st.status = kJournalUnreadable;
  return false;
}

void PutHeaderEntry(uint8_t* out, uint16_t key, const HeaderImage& image, int32_t relink) {
  PutU16(out, kHeaderEntry);
  PutU16(out + 2, key);
  std::memcpy(out + 4, image.bytes, kKeyHeaderLength);
  PutI32(out + 4 + kKeyHeaderLength, relink);
}

// Reads the rest of a page image of `itemCount` items and writes the page back.
bool ReplayPage(EngineState& st, IsamTable& t, uint16_t itemCount) {
  uint8_t keyBytes[2];
  if (!FileRead(st, t.dialogFile, keyBytes, 2)) return false;
  uint16_t key = GetU16(keyBytes);
  if (key < 1 || key > t.keyCount) return Unreadable(st);
  const KeyDescriptor& d = t.descriptors[key];
  const int32_t itemsLength = int32_t(itemCount) * ItemLengthFor(d.keyLength);
  // Laid out as the stored page: count, LeftChild, items; then page number and LeftChild.
  uint8_t raw[kLargestPage + 8];
  PutU16(raw, itemCount);
  if (!FileRead(st, t.dialogFile, raw + 4, 2 + itemsLength + 8)) return false;
  const uint8_t* tail = raw + 6 + itemsLength;
  int32_t page = GetI32(tail);
  PutI32(raw + 2, GetI32(tail + 4));
  if (page < 1 || page > t.groupsAllocated) return Unreadable(st);
  Page unpacked;
  UnpackPage(raw, d.keyLength, &unpacked);
  int32_t n = PackPage(unpacked, d.keyLength, raw);
  return FileWriteAt(st, t.indexFile, SlotPosition(t, key, page), raw, n);
}

// Reads the rest of a header image and restores the header, its free chain link included.
bool ReplayHeader(EngineState& st, IsamTable& t) {
  uint8_t body[kHeaderEntryLength - 2];
  if (!FileRead(st, t.dialogFile, body, int32_t(sizeof body))) return false;
  uint16_t key = GetU16(body);
  const uint8_t* image = body + 2;
  int32_t relink = GetI32(body + 2 + kKeyHeaderLength);
  if (key > t.keyCount) return Unreadable(st);
  if (key == 0 && DecodeDataHeader(image).keyCount != t.keyCount) return Unreadable(st);
  KeyDescriptor& d = t.descriptors[key];
  if (relink != kNoRelink) {
    // The operation took the slot at the image's chain head and overwrote its link:
    // put the link back so that the chain is whole again.
    int32_t slot = GetI32(image);
    if (slot < 1) return Unreadable(st);
    d.firstFree = relink;
    if (!GiveBackSlot(st, t, key, slot)) return false;
  }
  LoadHeader(t, key, image);
  if (key != 0) d.positionValid = false;
  if (!WriteHeader(st, t, key)) return false;
  d.headerDirty = false;
  return true;
}

}  // namespace

void JournalBegin(EngineState& st) { st.op = OpJournal{}; }

namespace {

// Appends one entry (or a pair that must stay together) at the journal's end. A write lock
// that has journaled nothing yet left the station form in place: it is cut back to the
// filler byte first, so that the entry follows it.
bool AppendEntry(EngineState& st, IsamTable& t, const uint8_t* entry, int32_t n) {
  if (t.netState && t.netState->stationFormKept && !JournalCommit(st, t)) return false;
  return FileAppend(st, t.dialogFile, entry, n);
}

}  // namespace

bool JournalPage(EngineState& st, IsamTable& t, Buffer* b) {
  if (!t.journaled) return true;
  auto id = std::make_pair(b->keyNumber, b->pageNumber);
  if (std::find(st.op.pages.begin(), st.op.pages.end(), id) != st.op.pages.end()) return true;
  uint8_t entry[kLargestPage + 8];
  int32_t stored = PackPage(b->page, t.descriptors[b->keyNumber].keyLength, entry);
  // The stored page begins with ItemCount and LeftChild; the entry puts the type (the same
  // ItemCount) and the key number where ItemCount and LeftChild's low half were.
  PutU16(entry + 2, b->keyNumber);
  PutI32(entry + stored, b->pageNumber);
  PutI32(entry + stored + 4, b->page.leftChild);
  if (!AppendEntry(st, t, entry, stored + 8)) return false;
  PoolMarkJournaled(st, b);
  st.op.pages.push_back(id);
  return true;
}

bool JournalHeader(EngineState& st, IsamTable& t, uint16_t key, const HeaderImage& image,
                   int32_t relink) {
  if (!t.journaled) return true;
  uint8_t entry[kHeaderEntryLength];
  PutHeaderEntry(entry, key, image, relink);
  if (!AppendEntry(st, t, entry, kHeaderEntryLength)) return false;
  st.op.headerWritten = true;
  st.op.headerKey = key;
  return true;
}

bool JournalHeaderPair(EngineState& st, IsamTable& t, uint16_t key, const HeaderImage& a,
                       int32_t relinkA, const HeaderImage& b, int32_t relinkB) {
  if (!t.journaled) return true;
  uint8_t entries[2 * kHeaderEntryLength];
  PutHeaderEntry(entries, key, a, relinkA);
  PutHeaderEntry(entries + kHeaderEntryLength, key, b, relinkB);
  if (!AppendEntry(st, t, entries, 2 * kHeaderEntryLength)) return false;
  st.op.headerWritten = true;
  st.op.headerKey = key;
  return true;
}

bool JournalCommit(EngineState& st, IsamTable& t) {
  if (!FileTruncateAt(st, t.dialogFile, 1)) return false;
  if (t.netState) {
    t.netState->stationFormKept = false;
    t.netState->heldForm.clear();
  }
  if (!NonNetOrSingleUser(st, t)) return true;
  return FileFlush(st, &t, t.dialogFile, true);
}

bool JournalUndo(EngineState& st, IsamTable& t) {
  if (t.readOnly) {
    st.Fail(kUndoOnReadOnly);
    return false;
  }
  PoolForgetTable(st, t);
  const uint8_t filler = 0;
  if (!FileSeek(st, t.dialogFile, 0) || !FileWrite(st, t.dialogFile, &filler, 1)) {
    return Unreadable(st);
  }
  while (true) {
    uint8_t typeBytes[2];
    bool ok = FileRead(st, t.dialogFile, typeBytes, 2);
    if (ok) {
      uint16_t type = GetU16(typeBytes);
      if (type == kEndEntry) break;
      if (type >= 1 && type <= kMaxItems) {
        ok = ReplayPage(st, t, type);
      } else if (type == kHeaderEntry) {
        ok = ReplayHeader(st, t);
      } else {
        return Unreadable(st);
      }
    }
    if (ok) continue;
    // The end of the file ends the journal, also inside an entry: an entry cut short was
    // being written when the operation stopped, before the change it protects was made.
    if (st.status != kReadPastEnd) return false;
    st.Clear();
    break;
  }
  // The restored headers and pages go to disk before the journal is given up, both after
  // an end marker and at the end of the file.
  bool ok = true;
  if (NonNetOrSingleUser(st, t)) {
    ok = WriteDataHeaderBackAndFlush(st, t) &&
         (t.keyCount == 0 || FileFlush(st, &t, t.indexFile, false));
  }
  if (!ok || !JournalCommit(st, t)) return Unreadable(st);
  return true;
}

}  // namespace bx::isam
