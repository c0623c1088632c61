// Page buffer pool: every index page of every open table passes through it.
//
// Stored page (in the index file, PageLength = 62 * KeyLength + 564 bytes; only the
// first 6 + ItemCount * (KeyLength + 9) bytes are significant):
//   0 ItemCount u16 (1..62) | 2 LeftChild i32 | 6 items, each:
//   0 RecordRef i32 | 4 RightChild i32 | 8 length byte L | 9 KeyLength character bytes
// In a buffer the page is unpacked to fixed items (record, child, length + 35 characters).
// Character positions beyond a key's length are written as zeros.
//
// Invariants of the pool:
// - the buffers form one circular doubly-linked ring; head is the least recently used
//   buffer and head->prev the most recently used;
// - a buffer with no owner is free; at most one buffer holds a given (table, key, page);
// - a dirty buffer differs from the file; a journaled buffer's before-image was written to
//   the journal since the dialog file was last flushed, so it may reach the index file only
//   after that flush (write-ahead) - when the table has no network state or the engine is
//   single-user, the only case in which the engine flushes at all.
//
// Pool size. bufferMemory >= 0x40000000 asks for exactly 8 buffers. A smaller value asks for
// as many as the host heap budget allows while keeping bufferMemory bytes free:
//   count = min(65535, (host.LargestFreeBlock() - max(bufferMemory, 0)) / 2784)
// where 2784 is what one buffer and its descriptor cost (2746 + 25 bytes, each rounded up to
// a multiple of 8). The POSIX host reports a constant budget of 256 MiB, so a bufferMemory of
// 0 gives 65535 buffers. Every buffer is also subject to host.AllocationAllowed, so a memory
// shortage can be simulated; fewer than 8 buffers fail the start with 10000.
#include <algorithm>
#include <cstring>

#include "isam/internal.h"
#include "platform/bytes.h"

namespace bx::isam {
namespace {

constexpr int32_t kEightBuffersAsked = 0x40000000;
constexpr uint64_t kBufferCost = 2784;
constexpr uint64_t kMaxBuffers = 65535;
constexpr int kLargestPage = 62 * kMaxKeyLength + 564;

// Ring order, least recently used first.
std::vector<Buffer*> RingOrder(const EngineState& st) {
  std::vector<Buffer*> order;
  order.reserve(st.buffers.size());
  if (!st.head) return order;
  Buffer* b = st.head;
  do {
    order.push_back(b);
    b = b->next;
  } while (b != st.head);
  return order;
}

// Free buffers move to the least recently used end, so they are reused first.
void Regroup(EngineState& st) {
  for (Buffer* b : RingOrder(st)) {
    if (b->owner) PoolMakeMostRecent(st, b);
  }
}

Buffer* FindBuffer(EngineState& st, const IsamTable* t, int32_t page, uint16_t key) {
  Buffer* b = st.head->prev;  // most recent first
  while (true) {
    if (b->owner == t && b->pageNumber == page && b->keyNumber == key) return b;
    if (b == st.head) return nullptr;
    b = b->prev;
  }
}

// True when the operation under way journaled this page: a buffer that reads such a page
// back (after it was evicted) must still obey the write-ahead rule.
bool JournaledInThisOperation(const EngineState& st, uint16_t key, int32_t page) {
  return std::find(st.op.pages.begin(), st.op.pages.end(), std::make_pair(key, page)) !=
         st.op.pages.end();
}

}  // namespace

void Item::SetKey(std::string_view k) {
  length = uint8_t(std::min<size_t>(k.size(), kMaxKeyLength));
  std::memcpy(chars, k.data(), length);
  std::memset(chars + length, 0, size_t(kMaxKeyLength - length));
}

int32_t PoolAllocate(EngineState& st, int32_t bufferMemory) {
  PoolFree(st);
  uint64_t limit = 8;
  if (bufferMemory < kEightBuffersAsked) {
    uint64_t reserve = uint64_t(std::max(bufferMemory, 0));
    uint64_t free = st.host.LargestFreeBlock();
    limit = free > reserve ? std::min(kMaxBuffers, (free - reserve) / kBufferCost) : 0;
  }
  while (st.buffers.size() < limit && st.host.AllocationAllowed(sizeof(Buffer))) {
    st.buffers.push_back(std::make_unique<Buffer>());
    Buffer* b = st.buffers.back().get();
    if (!st.head) {
      st.head = b;
      b->prev = b->next = b;
    } else {  // directly after the head
      b->prev = st.head;
      b->next = st.head->next;
      st.head->next->prev = b;
      st.head->next = b;
    }
  }
  if (st.buffers.size() < 8) {
    PoolFree(st);
    st.Fail(kTooFewBuffers);
    return 0;
  }
  return int32_t(st.buffers.size());
}

void PoolFree(EngineState& st) {
  st.head = nullptr;
  st.buffers.clear();
}

void PoolMakeMostRecent(EngineState& st, Buffer* b) {
  Buffer* head = st.head;
  if (b == head->prev) return;
  if (b == head) {  // in a ring the old head becomes the most recent by moving the head on
    st.head = head->next;
    return;
  }
  b->prev->next = b->next;
  b->next->prev = b->prev;
  b->prev = head->prev;
  b->next = head;
  head->prev->next = b;
  head->prev = b;
}

Buffer* PoolGetPage(EngineState& st, IsamTable& t, int32_t page, uint16_t key) {
  Buffer* b = FindBuffer(st, &t, page, key);
  if (!b) {
    b = st.head;
    if (b->dirty && !PoolWritePage(st, b, true)) return nullptr;
    b->owner = nullptr;  // holds nothing until the read has succeeded
    b->pageNumber = 0;
    b->journaled = false;
    const KeyDescriptor& d = t.descriptors[key];
    uint8_t raw[kLargestPage];
    if (!FileReadAt(st, t.indexFile, SlotPosition(t, key, page), raw, d.slotLength)) {
      return nullptr;
    }
    if (GetU16(raw) > kMaxItems) {  // not an index page (a damaged tree or a free page)
      st.Fail(kBadPageLength);
      return nullptr;
    }
    UnpackPage(raw, d.keyLength, &b->page);
    b->owner = &t;
    b->pageNumber = page;
    b->keyNumber = key;
    b->dirty = false;
    b->journaled = t.journaled && JournaledInThisOperation(st, key, page);
  }
  PoolMakeMostRecent(st, b);
  return b;
}

Buffer* PoolNewPage(EngineState& st, IsamTable& t, uint16_t key, int32_t* pageNumber) {
  Buffer* b = st.head;
  if (b->dirty && !PoolWritePage(st, b, true)) return nullptr;
  int32_t n = 0;
  if (!TakeSlot(st, t, key, &n)) return nullptr;
  b->owner = &t;
  b->pageNumber = n;
  b->keyNumber = key;
  b->dirty = false;
  b->journaled = false;  // a new page has no before-image
  PoolMakeMostRecent(st, b);
  *pageNumber = n;
  return b;
}

void PoolMarkDirty(Buffer* b) { b->dirty = true; }

bool PoolFreePage(EngineState& st, IsamTable& t, Buffer* b) {
  if (!GiveBackSlot(st, t, b->keyNumber, b->pageNumber)) return false;
  // The chain link now sits in the page's first bytes on disk: the buffer must never be
  // written over it.
  PoolReleaseBuffer(st, b);
  return true;
}

void PoolReleaseBuffer(EngineState& st, Buffer* b) {
  b->owner = nullptr;
  b->pageNumber = 0;
  b->dirty = false;
  b->journaled = false;
  Regroup(st);
}

bool PoolWritePage(EngineState& st, Buffer* b, bool) {
  IsamTable& t = *b->owner;
  if (t.journaled && NonNetOrSingleUser(st, t) && b->journaled) {
    if (!FileFlush(st, &t, t.dialogFile, true)) return false;
    PoolClearJournaled(st);
  }
  b->dirty = false;
  uint8_t raw[kLargestPage];
  int32_t n = PackPage(b->page, t.descriptors[b->keyNumber].keyLength, raw);
  if (!FileWriteAt(st, t.indexFile, SlotPosition(t, b->keyNumber, b->pageNumber), raw, n)) {
    b->dirty = true;  // the change is not on disk yet
    return false;
  }
  return true;
}

bool PoolWriteTable(EngineState& st, IsamTable& t, bool discard) {
  bool ok = true;
  for (Buffer* b : RingOrder(st)) {
    if (b->owner != &t) continue;
    if (b->dirty && !PoolWritePage(st, b, discard)) {
      ok = false;
      break;
    }
    if (discard) {
      b->owner = nullptr;
      b->pageNumber = 0;
      b->journaled = false;
    }
  }
  if (discard) Regroup(st);
  if (!ok) return false;
  for (int key = 1; key <= t.keyCount; ++key) {
    KeyDescriptor& d = t.descriptors[size_t(key)];
    if (!d.headerDirty) continue;
    d.headerDirty = false;
    d.headerChanged = true;
    if (!WriteHeader(st, t, key)) {
      d.headerDirty = true;
      return false;
    }
  }
  return true;
}

void PoolForgetTable(EngineState& st, IsamTable& t) {
  for (auto& b : st.buffers) {
    if (b->owner != &t) continue;
    b->owner = nullptr;
    b->dirty = false;
    b->journaled = false;
  }
}

void PoolForgetKey(EngineState& st, IsamTable& t, uint16_t key) {
  for (auto& b : st.buffers) {
    if (b->owner != &t || b->keyNumber != key) continue;
    b->owner = nullptr;
    b->dirty = false;
    b->journaled = false;
  }
}

void PoolClearJournaled(EngineState& st) {
  for (auto& b : st.buffers) b->journaled = false;
}

int32_t PackPage(const Page& p, int keyLength, uint8_t* out) {
  PutU16(out, p.itemCount);
  PutI32(out + 2, p.leftChild);
  uint8_t* at = out + 6;
  const size_t itemLength = size_t(ItemLengthFor(keyLength));
  for (int i = 1; i <= p.itemCount; ++i) {
    const Item& item = p.items[i];
    PutI32(at, item.recordRef);
    PutI32(at + 4, item.rightChild);
    uint8_t length = std::min<uint8_t>(item.length, uint8_t(keyLength));
    at[8] = length;
    std::memcpy(at + 9, item.chars, length);
    std::memset(at + 9 + length, 0, size_t(keyLength - length));
    at += itemLength;
  }
  return int32_t(at - out);
}

void UnpackPage(const uint8_t* in, int keyLength, Page* p) {
  p->itemCount = std::min<uint16_t>(GetU16(in), kMaxItems);
  p->leftChild = GetI32(in + 2);
  const uint8_t* at = in + 6;
  const size_t itemLength = size_t(ItemLengthFor(keyLength));
  for (int i = 1; i <= p->itemCount; ++i) {
    Item& item = p->items[i];
    item.recordRef = GetI32(at);
    item.rightChild = GetI32(at + 4);
    // A stored length beyond the key length is damage; it is cut so that it never reads
    // outside the item.
    item.length = std::min<uint8_t>(at[8], uint8_t(keyLength));
    std::memcpy(item.chars, at + 9, item.length);
    std::memset(item.chars + item.length, 0, size_t(kMaxKeyLength - item.length));
    at += itemLength;
  }
}

}  // namespace bx::isam
