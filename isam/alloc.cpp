// Slot allocator, headers and the four record operations.
//
// The headers and slots are laid out in isam/layout.h.
//
// Invariants of one allocator (entry 0 for the data file, entry i for key i):
// - slots 1..AllocatedCount have been handed out; each is live or on the free chain;
// - the free chain starts at FirstFree (-1 = empty), runs through the first 4 bytes (i32) of
//   each freed slot, ends with -1, is last in first out and holds FreeCount slots;
// - a link of 0, below -1 or above AllocatedCount is a damaged chain (10170).
// Data records never pass through the page pool: every record operation goes to the file.
//
// Deleting a slot that is already on the chain would make the chain loop; it is refused with
// 10136. So that a delete need not walk the chain, the table keeps the set of deleted slots
// (IsamTable::deleted), built by walking the chain once - validating every link - at the
// first delete, and kept current by every take and give-back of a data slot. The set is
// dropped whenever the data header is reread or reloaded (refresh after another station's
// change, undo), and is then rebuilt at the next delete.
#include <algorithm>
#include <climits>

#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {
namespace {

FileSlot& FileOf(IsamTable& t, int key) { return key == 0 ? t.dataFile : t.indexFile; }

// The allocator's own four fields, the same for data slots and index pages.
void LoadAllocator(KeyDescriptor& d, int32_t firstFree, int32_t freeCount, int32_t allocated, int32_t length) {
  d.firstFree = firstFree;
  d.freeCount = freeCount;
  d.allocatedCount = allocated;
  d.slotLength = length;
}

// Loads a header (as stored, or as a journal image) into the table's descriptor.
void Load(IsamTable& t, int key, const uint8_t* b) {
  KeyDescriptor& d = t.descriptors[size_t(key)];
  if (key == 0) {
    const DataHeader h = DecodeDataHeader(b);
    LoadAllocator(d, h.firstFreeSlot, h.freeSlotCount, h.allocatedSlots, h.slotLength);
    t.keyCount = h.keyCount;
    return;
  }
  const KeyHeader h = DecodeKeyHeader(b);
  LoadAllocator(d, h.firstFreePage, h.freePageCount, h.allocatedPages, h.pageLength);
  d.rootPage = h.rootPage;
  d.allowDuplicates = h.allowDuplicates != 0;
  d.entryCount = h.entryCount;
}

// Walks the data file's deleted chain once and remembers every slot on it.
bool KnowDeletedSlots(EngineState& st, IsamTable& t) {
  if (t.deleted.known) return true;
  const KeyDescriptor& d = t.descriptors[0];
  // The set grows only to slots that were read, so a damaged AllocatedSlots cannot make it
  // larger than the file.
  std::vector<bool> seen;
  int32_t slot = d.firstFree;
  while (slot != -1) {
    // A slot met twice would be a loop: the chain is as damaged as with a bad link.
    if (slot < 1 || slot > d.allocatedCount ||
        (size_t(slot) < seen.size() && seen[size_t(slot)])) {
      st.Fail(kChainDamaged);
      return false;
    }
    uint8_t link[4];
    if (!FileReadAt(st, t.dataFile, SlotPosition(t, 0, slot), link, 4)) return false;
    if (size_t(slot) >= seen.size()) seen.resize(size_t(slot) + 1, false);
    seen[size_t(slot)] = true;
    slot = GetI32(link);
  }
  t.deleted.slots = std::move(seen);
  t.deleted.known = true;
  return true;
}

void NoteDeleted(IsamTable& t, int32_t slot, bool deleted) {
  if (!t.deleted.known) return;
  if (size_t(slot) >= t.deleted.slots.size()) t.deleted.slots.resize(size_t(slot) + 1, false);
  t.deleted.slots[size_t(slot)] = deleted;
}

// After a failed journaled record operation: undo from the journal and report `undone`;
// after a successful one: commit. Tables without a journal keep the result as it is.
void FinishJournaled(EngineState& st, IsamTable& t, int undone) {
  if (!t.journaled) return;
  if (st.status == 0 && st.succeeded) {
    JournalCommit(st, t);
    return;
  }
  st.Clear();  // the undo's own failure, if any, is the one to report
  if (JournalUndo(st, t)) st.Fail(undone);
}

bool AddRecord(EngineState& st, IsamTable& t, const void* source, int32_t* slot) {
  if (!MarkModified(st, t)) return false;
  KeyDescriptor& d = t.descriptors[0];
  HeaderImage image;
  if (t.journaled) image = CaptureHeader(t, 0);
  int32_t rememberedFirstFree = d.firstFree;
  if (!TakeSlot(st, t, 0, slot)) return false;
  bool fromChain = d.tookFromChain;
  // Any failure from here on puts the allocator back as it was before the call.
  auto giveUp = [&] {
    if (fromChain) {
      d.firstFree = rememberedFirstFree;
      d.freeCount += 1;
      NoteDeleted(t, *slot, true);
    } else {
      d.allocatedCount -= 1;
    }
    return false;
  };
  if (t.journaled) {
    if (!JournalHeader(st, t, 0, image, fromChain ? d.firstFree : kNoRelink)) return giveUp();
    if (NonNetOrSingleUser(st, t) && !FileFlush(st, &t, t.dialogFile, true)) return giveUp();
  }
  if (!FileWriteAt(st, t.dataFile, SlotPosition(t, 0, *slot), source, d.slotLength)) {
    return giveUp();
  }
  if (t.journaled && !WriteDataHeaderBackAndFlush(st, t)) return false;
  return true;
}

bool DeleteRecord(EngineState& st, IsamTable& t, int32_t recordNumber) {
  if (!MarkModified(st, t)) return false;
  if (t.journaled) {
    if (!JournalHeader(st, t, 0, CaptureHeader(t, 0), kNoRelink)) return false;
    if (NonNetOrSingleUser(st, t) && !FileFlush(st, &t, t.dialogFile, true)) return false;
  }
  if (!GiveBackSlot(st, t, 0, recordNumber)) return false;
  if (t.journaled && !WriteDataHeaderBackAndFlush(st, t)) return false;
  return true;
}

}  // namespace

void ForgetDeletedSlots(IsamTable& t) {
  t.deleted.known = false;
  t.deleted.slots.clear();
  t.deleted.slots.shrink_to_fit();
}

// The descriptor as a header image: the reverse of Load.
HeaderImage CaptureHeader(const IsamTable& t, int key) {
  HeaderImage image;
  const KeyDescriptor& d = t.descriptors[size_t(key)];
  if (key == 0) {  // UpdateOpen and the 5 bytes after the data header stay 0
    EncodeDataHeader({.firstFreeSlot = d.firstFree, .freeSlotCount = d.freeCount, .allocatedSlots = d.allocatedCount,
                      .slotLength = d.slotLength, .keyCount = t.keyCount},
                     image.bytes);
  } else {
    EncodeKeyHeader({.firstFreePage = d.firstFree, .freePageCount = d.freeCount, .allocatedPages = d.allocatedCount,
                     .pageLength = d.slotLength, .rootPage = d.rootPage,
                     .allowDuplicates = uint8_t(d.allowDuplicates ? 1 : 0), .entryCount = d.entryCount},
                    image.bytes);
  }
  return image;
}

void LoadHeader(IsamTable& t, int key, const uint8_t* bytes) {
  Load(t, key, bytes);
  if (key == 0) ForgetDeletedSlots(t);
}

int32_t SlotPosition(const IsamTable& t, int key, int32_t slot) {
  int64_t position = key == 0
                         ? int64_t(slot) * t.descriptors[0].slotLength
                         : int64_t(slot) * t.groupLength + t.descriptors[size_t(key)].headerPos;
  // Positions beyond what a 32-bit offset reaches are refused by the seek.
  return position < 0 || position > INT32_MAX ? -1 : int32_t(position);
}

bool TakeSlot(EngineState& st, IsamTable& t, int key, int32_t* slot) {
  KeyDescriptor& d = t.descriptors[size_t(key)];
  d.headerDirty = true;
  if (d.firstFree == -1) {
    if (d.allocatedCount >= INT32_MAX) {  // a count no sound table reaches
      st.Fail(kHeaderDamaged);
      return false;
    }
    d.tookFromChain = false;
    d.allocatedCount += 1;
    int32_t n = d.allocatedCount;
    if (key != 0 && n > t.groupsAllocated) {
      // The key needs a page beyond the last group: the file grows by one zeroed group.
      int64_t at = int64_t(t.groupsAllocated + 1) * t.groupLength;
      if (!FileZeroFill(st, t.indexFile, at > INT32_MAX ? -1 : int32_t(at), t.groupLength)) {
        d.allocatedCount -= 1;
        return false;
      }
      t.groupsAllocated += 1;
    }
    if (key == 0) NoteDeleted(t, n, false);
    *slot = n;
    return true;
  }
  int32_t f = d.firstFree;
  if (f < 1 || f > d.allocatedCount) {
    st.Fail(kChainDamaged);
    return false;
  }
  uint8_t bytes[4];
  if (!FileReadAt(st, FileOf(t, key), SlotPosition(t, key, f), bytes, 4)) return false;
  int32_t link = GetI32(bytes);
  if (link == 0 || link < -1 || link > d.allocatedCount) {
    st.Fail(kChainDamaged);
    return false;
  }
  d.firstFree = link;
  d.tookFromChain = true;
  d.freeCount -= 1;
  if (key == 0) NoteDeleted(t, f, false);
  *slot = f;
  return true;
}

bool GiveBackSlot(EngineState& st, IsamTable& t, int key, int32_t slot) {
  KeyDescriptor& d = t.descriptors[size_t(key)];
  d.headerDirty = true;
  uint8_t bytes[4];
  PutI32(bytes, d.firstFree);
  if (!FileWriteAt(st, FileOf(t, key), SlotPosition(t, key, slot), bytes, 4)) return false;
  d.firstFree = slot;
  d.freeCount += 1;
  if (key == 0) NoteDeleted(t, slot, true);
  return true;
}

bool HeaderInRange(EngineState& st, const IsamTable& t, int key) {
  const KeyDescriptor& d = t.descriptors[size_t(key)];
  // Counts read from disk are outside input: every later step adds to them or uses them as
  // file positions, so a value that would overflow or point outside the table is refused.
  bool ok = d.allocatedCount >= 0 && d.allocatedCount < INT32_MAX && d.freeCount >= 0 &&
            d.freeCount <= d.allocatedCount &&
            (d.firstFree == -1 || (d.firstFree >= 1 && d.firstFree <= d.allocatedCount));
  if (key != 0) {
    // RootPage 0 is the empty index and only that: a root of 0 over counted entries would
    // leave every entry unreachable.
    ok = ok && d.rootPage >= 0 && d.rootPage <= d.allocatedCount && d.entryCount >= 0 &&
         d.entryCount < INT32_MAX && (d.rootPage == 0) == (d.entryCount == 0);
  }
  if (!ok) st.Fail(kHeaderDamaged);
  return ok;
}

bool FilesHoldAllocation(EngineState& st, IsamTable& t) {
  int32_t size = 0;
  if (!FileSize(st, t.dataFile, &size)) return false;
  const KeyDescriptor& data = t.descriptors[0];
  if ((int64_t(data.allocatedCount) + 1) * data.slotLength > size) {
    st.Fail(kHeaderDamaged);
    return false;
  }
  if (t.keyCount == 0) return true;
  if (!FileSize(st, t.indexFile, &size)) return false;
  if ((int64_t(t.groupsAllocated) + 1) * t.groupLength > size) {
    st.Fail(kHeaderDamaged);
    return false;
  }
  return true;
}

bool ReadHeader(EngineState& st, IsamTable& t, int key, bool* updateOpen) {
  uint8_t b[kKeyHeaderLength] = {};
  if (key == 0) {
    if (!FileReadAt(st, t.dataFile, 0, b, kDataHeaderLength)) return false;
    // An open table's shape is fixed: a header that changes the key count or the record
    // length under it cannot be taken (callers' buffers and the descriptors depend on it).
    DataHeader h = DecodeDataHeader(b);
    if (t.signature == kSignature &&
        (h.keyCount != t.keyCount || h.slotLength != t.descriptors[0].slotLength)) {
      st.Fail(kTableUnusable);
      return false;
    }
    LoadHeader(t, 0, b);
    if (updateOpen) *updateOpen = h.updateOpen != 0;
    return HeaderInRange(st, t, 0);
  }
  KeyDescriptor& d = t.descriptors[size_t(key)];
  if (!FileReadAt(st, t.indexFile, d.headerPos, b, kKeyHeaderLength)) return false;
  if (t.signature == kSignature && DecodeKeyHeader(b).pageLength != d.slotLength) {
    st.Fail(kTableUnusable);
    return false;
  }
  LoadHeader(t, key, b);
  return HeaderInRange(st, t, key);
}

bool WriteHeader(EngineState& st, IsamTable& t, int key) {
  HeaderImage image = CaptureHeader(t, key);
  if (key == 0) return FileWriteAt(st, t.dataFile, 0, image.bytes, kDataHeaderLength);
  return FileWriteAt(st, t.indexFile, t.descriptors[size_t(key)].headerPos, image.bytes,
                     kKeyHeaderLength);
}

bool WriteDataHeaderBack(EngineState& st, IsamTable& t) {
  KeyDescriptor& d = t.descriptors[0];
  if (d.headerDirty || !t.journaled) {
    d.headerDirty = false;
    d.headerChanged = true;
    if (!WriteHeader(st, t, 0)) {
      d.headerDirty = true;
      return false;
    }
  }
  return true;
}

bool WriteDataHeaderBackAndFlush(EngineState& st, IsamTable& t) {
  if (!WriteDataHeaderBack(st, t)) return false;
  if (!NonNetOrSingleUser(st, t)) return true;
  return FileFlush(st, &t, t.dataFile, false);
}

bool MarkModified(EngineState& st, IsamTable& t) {
  if (t.modified) return true;
  t.modified = true;
  if (t.journaled) return true;  // a journaled table is repaired from its journal instead
  const uint8_t one = 1;
  if (!FileWriteAt(st, t.dataFile, 20, &one, 1)) {
    t.modified = false;  // UpdateOpen is not on disk: the next change tries again
    return false;
  }
  return true;
}

void DoRecordAdd(EngineState& st, IsamTable& t, int32_t& recordNumber, const void* source) {
  JournalBegin(st);
  int32_t slot = 0;
  if (AddRecord(st, t, source, &slot)) recordNumber = slot;
  FinishJournaled(st, t, kRecordAddUndone);
}

void DoRecordRead(EngineState& st, IsamTable& t, int32_t recordNumber, void* destination) {
  FileReadAt(st, t.dataFile, SlotPosition(t, 0, recordNumber), destination,
             t.descriptors[0].slotLength);
}

void DoRecordWrite(EngineState& st, IsamTable& t, int32_t recordNumber, const void* source) {
  DoRecordWritePart(st, t, recordNumber, 0, source, t.descriptors[0].slotLength);
}

void DoRecordWritePart(EngineState& st, IsamTable& t, int32_t recordNumber, int32_t offset, const void* source,
                       int32_t length) {
  if (recordNumber == 0) {
    st.Fail(kWriteRecordZero);
    return;
  }
  const int32_t slot = t.descriptors[0].slotLength;
  if (offset < 0 || length < 0 || offset > slot || length > slot - offset) {
    st.Fail(kRecordTooShort);
    return;
  }
  if (!FileWriteAt(st, t.dataFile, SlotPosition(t, 0, recordNumber) + offset, source, length)) return;
  if (t.journaled && NonNetOrSingleUser(st, t)) FileFlush(st, &t, t.dataFile, false);
}

void DoRecordDelete(EngineState& st, IsamTable& t, int32_t recordNumber) {
  // Refusals come before anything is written, journaled or not.
  if (recordNumber < 1 || recordNumber > t.descriptors[0].allocatedCount) {
    st.Fail(kDeleteOutOfRange);
    return;
  }
  if (!KnowDeletedSlots(st, t)) return;
  if (size_t(recordNumber) < t.deleted.slots.size() && t.deleted.slots[size_t(recordNumber)]) {
    st.Fail(kAlreadyDeleted);
    return;
  }
  JournalBegin(st);
  DeleteRecord(st, t, recordNumber);
  FinishJournaled(st, t, kRecordDeleteUndone);
}

}  // namespace bx::isam
