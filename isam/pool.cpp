// Page buffer pool: every index page of every open table passes through it.
//
// Pages are stored as isam/layout.h lays them out; in a buffer a page is unpacked to fixed
// items (record, child, length + 35 characters).
//
// Invariants of the pool:
// - the buffers form one circular doubly-linked ring; head is the least recently used
//   buffer and head->prev the most recently used;
// - a buffer with no owner is free; one buffer holds a given (table, key, page), except
//   after damage: a tree naming a page past its key's allocation has it read, and the next
//   new page of that key takes it again, so two buffers hold it;
// - a dirty buffer differs from the file; a journaled buffer's before-image was written to
//   the journal since the dialog file was last flushed, so it may reach the index file only
//   after that flush (write-ahead) - when the table has no network state or the engine is
//   single-user, the only case in which the engine flushes at all.
//
// Bookkeeping kept exact at every change of a buffer's owner, key, page, flags or ring place,
// so that a large pool (up to 65535 buffers) is not walked for every lookup, write, forget or
// release; only a regroup after pages were forgotten, and a table's close, walk the ring:
// - a page is looked up where a search of the ring from its recent end finds it first: a
//   pool of up to kSearchedPool buffers is searched so; in a larger one the most recent
//   buffer is tried first (a scan or a repeated get hits it), then poolIndex, which holds
//   every owned buffer under (owner, key, page) and, for a page held twice, counts the
//   holders and names the most recent;
// - ringStamp grows along the ring from the head among the owned buffers: sorting owned
//   buffers by it gives their ring order (a free buffer's stamp means nothing);
// - table.pool.pages[k] lists exactly the buffers owned by the table with key number k, and
//   table.pool.dirty exactly its owned buffers that are dirty;
// - journaledBuffers lists every buffer whose journaled flag is set (and maybe some whose
//   flag was cleared since), each once;
// - when freeRunKnown, the free buffers are exactly those from the head to freeRunLast (none
//   when it is null). The regroup then needs no walk: it moves the one buffer just released
//   behind that run, which is where the walk would put it. Forgetting pages (free buffers in
//   the middle of the ring) and moving a free buffer make the run unknown until the next
//   full walk.
// The pool never reaches a table through its lists after the table is gone: a table's pages
// are forgotten before it is freed, and freeing the pool touches no table.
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

#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {
namespace {

constexpr int32_t kEightBuffersAsked = 0x40000000;
constexpr uint64_t kBufferCost = 2784;
constexpr uint64_t kMaxBuffers = 65535;
// Up to this many buffers a search of the ring costs less than keeping the index (whose
// entries are allocated and freed at every miss): such a pool is searched.
constexpr size_t kSearchedPool = 16;

PageId IdOf(const Buffer* b) { return {b->owner, b->pageNumber, b->keyNumber}; }

// The most recent buffer other than `except` holding `id`: the ring searched from its recent
// end. Needed only when a page has two holders and the newer one lets go of it.
Buffer* MostRecentHolder(const EngineState& st, const PageId& id, const Buffer* except) {
  Buffer* b = st.pool.head->prev;
  while (true) {
    if (b != except && b->owner && IdOf(b) == id) return b;
    if (b == st.pool.head) return nullptr;
    b = b->prev;
  }
}

void LinkDirty(Buffer* b) {
  Buffer*& first = b->owner->pool.dirty;
  b->dirtyPrev = nullptr;
  b->dirtyNext = first;
  if (first) first->dirtyPrev = b;
  first = b;
  b->dirtyListed = true;
}

void UnlinkDirty(Buffer* b) {
  if (!b->dirtyListed) return;
  if (b->dirtyPrev)
    b->dirtyPrev->dirtyNext = b->dirtyNext;
  else
    b->owner->pool.dirty = b->dirtyNext;
  if (b->dirtyNext) b->dirtyNext->dirtyPrev = b->dirtyPrev;
  b->dirtyPrev = b->dirtyNext = nullptr;
  b->dirtyListed = false;
}

// Gives a free buffer the page (t, key, page): index and the table's key list. The caller
// makes the buffer most recent next, so it is the newest holder. The buffer is the head, the
// first of the free run, which thereby loses it.
void Attach(EngineState& st, Buffer* b, IsamTable& t, uint16_t key, int32_t page) {
  if (b != st.pool.head) {
    st.pool.freeRunKnown = false;
  } else if (st.pool.freeRunLast == b) {
    st.pool.freeRunLast = nullptr;
  }
  b->owner = &t;
  b->pageNumber = page;
  b->keyNumber = key;
  b->ringStamp = ++st.pool.ringClock;  // the newest owned buffer, made most recent next
  if (st.pool.indexed) {
    auto [it, inserted] = st.pool.index.try_emplace(IdOf(b), PageHolders{b, 1});
    if (!inserted) {
      it->second.newest = b;
      it->second.count++;
      st.pool.duplicates++;
    }
  }
  Buffer*& first = t.pool.pages[key];
  b->keyPrev = nullptr;
  b->keyNext = first;
  if (first) first->keyPrev = b;
  first = b;
}

// Takes the page away from a buffer (owner := none; page and key numbers stay as they are),
// out of the index and the owner's lists. The caller keeps the free run right.
void Detach(EngineState& st, Buffer* b) {
  if (!b->owner) return;
  UnlinkDirty(b);
  if (st.pool.indexed) {
    const PageId id = IdOf(b);
    auto it = st.pool.index.find(id);
    if (--it->second.count == 0) {
      st.pool.index.erase(it);
    } else {
      st.pool.duplicates--;
      if (it->second.newest == b) it->second.newest = MostRecentHolder(st, id, b);
    }
  }
  if (b->keyPrev)
    b->keyPrev->keyNext = b->keyNext;
  else
    b->owner->pool.pages[b->keyNumber] = b->keyNext;
  if (b->keyNext) b->keyNext->keyPrev = b->keyPrev;
  b->keyPrev = b->keyNext = nullptr;
  b->owner = nullptr;
}

bool EarlierInRing(const Buffer* a, const Buffer* b) { return a->ringStamp < b->ringStamp; }

// The table's buffers (all, or only the dirty ones) in ring order, least recently used first.
std::vector<Buffer*> TableBuffers(const IsamTable& t, bool dirtyOnly) {
  std::vector<Buffer*> found;
  if (dirtyOnly) {
    for (Buffer* b = t.pool.dirty; b; b = b->dirtyNext) found.push_back(b);
  } else {
    for (Buffer* first : t.pool.pages)
      for (Buffer* b = first; b; b = b->keyNext) found.push_back(b);
  }
  std::sort(found.begin(), found.end(), EarlierInRing);
  return found;
}

// Keeps the index naming the most recent holder of a page held twice (the buffer is being
// made most recent).
void NameNewestHolder(EngineState& st, Buffer* b) {
  auto it = st.pool.index.find(IdOf(b));
  if (it != st.pool.index.end()) it->second.newest = b;
}

// Makes b the most recent buffer: nothing when it is so already; the head moves on when b is
// the head; otherwise b is taken out and put between the most recent buffer and the head.
// Small, so that a hit costs no call.
inline void MakeMostRecent(EngineState& st, Buffer* b) {
  Buffer* head = st.pool.head;
  if (b == head->prev) return;  // and so already the newest holder of its page
  b->ringStamp = ++st.pool.ringClock;
  if (!b->owner) {
    st.pool.freeRunKnown = false;  // a free buffer leaves the run (or the run its place)
  } else if (st.pool.duplicates > 0) {
    NameNewestHolder(st, b);
  }
  if (b == head) {  // in a ring the old head becomes the most recent by moving the head on
    st.pool.head = head->next;
    return;
  }
  b->prev->next = b->next;
  b->next->prev = b->prev;
  b->prev = head->prev;
  b->next = head;
  head->prev->next = b;
  head->prev = b;
}

// Free buffers move to the least recently used end, so they are reused first: every owned
// buffer, visited once in ring order from the head, is made most recent. A moved buffer goes
// behind the last one still to visit, so the walk follows the links saved before each move.
// Afterwards the free buffers, in their old order, run from the head.
void Regroup(EngineState& st) {
  Buffer* b = st.pool.head;
  Buffer* lastFree = nullptr;
  for (size_t left = st.pool.buffers.size(); left > 0; --left) {
    Buffer* next = b->next;
    if (b->owner)
      MakeMostRecent(st, b);
    else
      lastFree = b;
    b = next;
  }
  st.pool.freeRunKnown = true;
  st.pool.freeRunLast = lastFree;
}

// The regroup after one buffer was released while the free run is known: the walk would
// leave the run and the owned buffers in their order and put the released one between them.
void RegroupReleased(EngineState& st, Buffer* b) {
  Buffer* last = st.pool.freeRunLast;
  Buffer* after = last ? last : st.pool.head->prev;  // the released buffer goes behind this one
  if (after != b && after->next != b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
    b->prev = after;
    b->next = after->next;
    after->next->prev = b;
    after->next = b;
  }
  if (!last) st.pool.head = b;
  st.pool.freeRunLast = b;
}

Buffer* FindBuffer(const EngineState& st, const IsamTable* t, int32_t page, uint16_t key) {
  if (st.pool.indexed) {
    Buffer* recent = st.pool.head->prev;
    if (recent->owner == t && recent->pageNumber == page && recent->keyNumber == key)
      return recent;
    auto it = st.pool.index.find(PageId{t, page, key});
    return it == st.pool.index.end() ? nullptr : it->second.newest;
  }
  for (Buffer* b = st.pool.head->prev;; b = b->prev) {  // most recent first
    if (b->owner == t && b->pageNumber == page && b->keyNumber == key) return b;
    if (b == st.pool.head) return nullptr;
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
  while (st.pool.buffers.size() < limit && st.host.AllocationAllowed(sizeof(Buffer))) {
    st.pool.buffers.push_back(std::make_unique<Buffer>());
    Buffer* b = st.pool.buffers.back().get();
    if (!st.pool.head) {
      st.pool.head = b;
      b->prev = b->next = b;
    } else {  // directly after the head
      b->prev = st.pool.head;
      b->next = st.pool.head->next;
      st.pool.head->next->prev = b;
      st.pool.head->next = b;
    }
  }
  if (st.pool.buffers.size() < 8) {
    PoolFree(st);
    st.Fail(kTooFewBuffers);
    return 0;
  }
  // The index and the journaled list never grow past the pool. Every buffer is free: the
  // free run is the whole ring.
  st.pool.indexed = st.pool.buffers.size() > kSearchedPool;
  if (st.pool.indexed) st.pool.index.reserve(st.pool.buffers.size());
  st.pool.journaledBuffers.reserve(st.pool.buffers.size());
  st.pool.freeRunKnown = true;
  st.pool.freeRunLast = st.pool.head->prev;
  return int32_t(st.pool.buffers.size());
}

// Tables still open when the pool goes (only at the engine's end) are not touched: their
// lists are never used again.
void PoolFree(EngineState& st) {
  st.pool.head = nullptr;
  st.pool.indexed = false;
  st.pool.index.clear();
  st.pool.journaledBuffers.clear();
  st.pool.ringClock = 0;
  st.pool.duplicates = 0;
  st.pool.freeRunKnown = true;
  st.pool.freeRunLast = nullptr;
  st.pool.buffers.clear();
}

void PoolMakeMostRecent(EngineState& st, Buffer* b) { MakeMostRecent(st, b); }

Buffer* PoolGetPage(EngineState& st, IsamTable& t, int32_t page, uint16_t key) {
  Buffer* b = FindBuffer(st, &t, page, key);
  if (!b) {
    b = st.pool.head;
    if (b->dirty && !PoolWritePage(st, b, true)) return nullptr;
    if (b->owner) {  // holds nothing until the read has succeeded
      Detach(st, b);
      st.pool.freeRunLast = b;  // a known run is empty when the head is owned: now it is the head
    }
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
    Attach(st, b, t, key, page);
    b->dirty = false;
    if (t.journaled && JournaledInThisOperation(st, key, page)) PoolMarkJournaled(st, b);
  }
  MakeMostRecent(st, b);
  return b;
}

Buffer* PoolNewPage(EngineState& st, IsamTable& t, uint16_t key, int32_t* pageNumber) {
  Buffer* b = st.pool.head;
  if (b->dirty && !PoolWritePage(st, b, true)) return nullptr;
  int32_t n = 0;
  if (!TakeSlot(st, t, key, &n)) return nullptr;
  if (b->owner) {
    Detach(st, b);
    st.pool.freeRunLast = b;  // as in a get: the head alone was free for a moment
  }
  Attach(st, b, t, key, n);
  b->dirty = false;
  b->journaled = false;  // a new page has no before-image
  MakeMostRecent(st, b);
  *pageNumber = n;
  return b;
}

void PoolMarkDirty(Buffer* b) {
  b->dirty = true;
  if (b->owner && !b->dirtyListed) LinkDirty(b);
}

void PoolMarkJournaled(EngineState& st, Buffer* b) {
  b->journaled = true;
  if (b->journaledListed) return;
  b->journaledListed = true;
  st.pool.journaledBuffers.push_back(b);
}

bool PoolFreePage(EngineState& st, IsamTable& t, Buffer* b) {
  if (!GiveBackSlot(st, t, b->keyNumber, b->pageNumber)) return false;
  // The chain link now sits in the page's first bytes on disk: the buffer must never be
  // written over it.
  PoolReleaseBuffer(st, b);
  return true;
}

void PoolReleaseBuffer(EngineState& st, Buffer* b) {
  const bool wasOwned = b->owner != nullptr;
  Detach(st, b);
  b->pageNumber = 0;
  b->dirty = false;
  b->journaled = false;
  if (!st.pool.freeRunKnown)
    Regroup(st);
  else if (wasOwned)
    RegroupReleased(st, b);
  // A buffer free already lies in the run: the regroup would change nothing.
}

bool PoolWritePage(EngineState& st, Buffer* b, bool) {
  IsamTable& t = *b->owner;
  if (t.journaled && NonNetOrSingleUser(st, t) && b->journaled) {
    if (!FileFlush(st, &t, t.dialogFile, true)) return false;
    PoolClearJournaled(st);
  }
  b->dirty = false;
  UnlinkDirty(b);
  uint8_t raw[kLargestPage];
  int32_t n = PackPage(b->page, t.descriptors[b->keyNumber].keyLength, raw);
  if (!FileWriteAt(st, t.indexFile, SlotPosition(t, b->keyNumber, b->pageNumber), raw, n)) {
    PoolMarkDirty(b);  // the change is not on disk yet
    return false;
  }
  return true;
}

bool PoolWriteTable(EngineState& st, IsamTable& t, bool discard) {
  // Buffers of the table in ring order. Without discarding only the dirty ones matter: the
  // others are neither written nor changed, and writing a page moves no buffer in the ring.
  bool ok = true;
  for (Buffer* b : TableBuffers(t, !discard)) {
    if (b->dirty && !PoolWritePage(st, b, discard)) {
      ok = false;
      break;
    }
    if (discard) {
      Detach(st, b);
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

namespace {
// Forgets every page of one key list of the table, writing nothing.
void ForgetList(EngineState& st, Buffer*& first) {
  if (first) st.pool.freeRunKnown = false;
  while (Buffer* b = first) {  // detaching takes b off the list
    Detach(st, b);
    b->dirty = false;
    b->journaled = false;
  }
}
}  // namespace

void PoolForgetTable(EngineState& st, IsamTable& t) {
  for (Buffer*& first : t.pool.pages) ForgetList(st, first);
}

void PoolForgetKey(EngineState& st, IsamTable& t, uint16_t key) {
  if (key <= kMaxKeys) ForgetList(st, t.pool.pages[key]);
}

void PoolClearJournaled(EngineState& st) {
  for (Buffer* b : st.pool.journaledBuffers) {
    b->journaled = false;
    b->journaledListed = false;
  }
  st.pool.journaledBuffers.clear();
}

int32_t PackPage(const Page& p, int keyLength, uint8_t* out) {
  PutU16(out, p.itemCount);
  PutI32(out + 2, p.leftChild);
  uint8_t* at = out + kPageHeadLength;
  const size_t itemLength = size_t(ItemLengthFor(keyLength));
  for (int i = 1; i <= p.itemCount; ++i) {
    const Item& item = p.items[i];
    PutI32(at, item.recordRef);
    PutI32(at + 4, item.rightChild);
    uint8_t length = std::min<uint8_t>(item.length, uint8_t(keyLength));
    at[kItemHeadLength - 1] = length;
    std::memcpy(at + kItemHeadLength, item.chars, length);
    std::memset(at + kItemHeadLength + length, 0, size_t(keyLength - length));
    at += itemLength;
  }
  return int32_t(at - out);
}

void UnpackPage(const uint8_t* in, int keyLength, Page* p) {
  p->itemCount = std::min<uint16_t>(PageItemCount(in), kMaxItems);
  p->leftChild = PageLeftChild(in);
  for (int i = 1; i <= p->itemCount; ++i) {
    const uint8_t* at = PageItem(in, keyLength, i);
    Item& item = p->items[i];
    item.recordRef = ItemRecordRef(at);
    item.rightChild = ItemRightChild(at);
    // A stored length beyond the key length is damage; it is cut so that it never reads
    // outside the item.
    item.length = std::min<uint8_t>(ItemKeyLength(at), uint8_t(keyLength));
    std::memcpy(item.chars, ItemKey(at), item.length);
    std::memset(item.chars + item.length, 0, size_t(kMaxKeyLength - item.length));
  }
}

}  // namespace bx::isam
