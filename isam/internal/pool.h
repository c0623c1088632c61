// The page buffer pool (pool.cpp): the unpacked page, the buffers, and the pool's own
// bookkeeping, in the engine (PoolState) and in each table (PoolLists). Not for use outside
// the engine; see pool.cpp for the pool's invariants.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "isam/isam.h"
#include "isam/layout.h"

namespace bx::isam {

struct EngineState;
struct IsamTable;

// One unpacked page item: record number, right child, key string (length + 35 bytes).
struct Item {
  int32_t recordRef = 0;
  int32_t rightChild = 0;
  uint8_t length = 0;
  uint8_t chars[kMaxKeyLength] = {};
  std::string_view Key() const { return {reinterpret_cast<const char*>(chars), length}; }
  void SetKey(std::string_view k);  // cuts to 35
};

// Unpacked page; items are numbered 1..itemCount as in the tree algorithms (items[0] unused).
struct Page {
  uint16_t itemCount = 0;
  int32_t leftChild = 0;
  Item items[kMaxItems + 1];
};

struct Buffer {
  Buffer* prev = nullptr;
  Buffer* next = nullptr;
  IsamTable* owner = nullptr;  // none = free
  int32_t pageNumber = 0;
  uint16_t keyNumber = 0;
  bool dirty = false;
  bool journaled = false;  // set only through PoolMarkJournaled (the pool lists such buffers)
  Page page;
  // Pool bookkeeping (pool.cpp only): ring position (larger = more recent), links of the
  // owner's per-key list and dirty list, membership of the dirty and journaled lists.
  uint64_t ringStamp = 0;
  Buffer* keyPrev = nullptr;
  Buffer* keyNext = nullptr;
  Buffer* dirtyPrev = nullptr;
  Buffer* dirtyNext = nullptr;
  bool dirtyListed = false;
  bool journaledListed = false;
};

// Index of the pool: the buffers holding each (table, key, page). A page is normally held by
// one buffer; `newest` is the most recent holder, the one a lookup finds.
struct PageId {
  const IsamTable* owner = nullptr;
  int32_t page = 0;
  uint16_t key = 0;
  bool operator==(const PageId&) const = default;
};
struct PageIdHash {
  size_t operator()(const PageId& id) const noexcept {
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(id.owner)) * 0x9E3779B97F4A7C15ull;
    x ^= (uint64_t(uint32_t(id.page)) << 16) | id.key;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return size_t(x);
  }
};
struct PageHolders {
  Buffer* newest = nullptr;
  uint32_t count = 0;
};

// The engine's pool: a ring, head = least recently used. The rest is bookkeeping that only
// pool.cpp touches: the index of held pages (kept only in a pool too large to search), the
// buffers whose journaled flag may be set, the last ring stamp given out, how many holders
// beyond the first the index counts in all, and - when known - the last of the free buffers
// that run from the head (none: no free buffer).
struct PoolState {
  std::vector<std::unique_ptr<Buffer>> buffers;
  Buffer* head = nullptr;
  bool indexed = false;
  std::unordered_map<PageId, PageHolders, PageIdHash> index;
  std::vector<Buffer*> journaledBuffers;
  uint64_t ringClock = 0;
  uint32_t duplicates = 0;
  bool freeRunKnown = true;
  Buffer* freeRunLast = nullptr;
};

// A table's buffers: one list per key number, and the dirty ones among them; both lists are
// linked through Buffer.
struct PoolLists {
  Buffer* pages[kMaxKeys + 1] = {};
  Buffer* dirty = nullptr;
};

int32_t PoolAllocate(EngineState& st, int32_t bufferMemory);  // count; 10000 when < 8
void PoolFree(EngineState& st);
Buffer* PoolGetPage(EngineState& st, IsamTable& t, int32_t page, uint16_t key);
Buffer* PoolNewPage(EngineState& st, IsamTable& t, uint16_t key, int32_t* pageNumber);
void PoolMarkDirty(Buffer* b);
bool PoolFreePage(EngineState& st, IsamTable& t, Buffer* b);
void PoolReleaseBuffer(EngineState& st, Buffer* b);  // owner none, page 0, clean; regroup
bool PoolWritePage(EngineState& st, Buffer* b, bool discard);
bool PoolWriteTable(EngineState& st, IsamTable& t, bool discard);
void PoolForgetTable(EngineState& st, IsamTable& t);
void PoolForgetKey(EngineState& st, IsamTable& t, uint16_t key);
void PoolClearJournaled(EngineState& st);
void PoolMakeMostRecent(EngineState& st, Buffer* b);
// Packs items as stored (6 + count * (keyLength + 9) bytes); returns the stored length.
int32_t PackPage(const Page& p, int keyLength, uint8_t* out);
void UnpackPage(const uint8_t* in, int keyLength, Page* p);

// Sets the buffer's journaled flag and lists the buffer, so that clearing the flags touches
// only the buffers that have one. Every journaled := true goes through here.
void PoolMarkJournaled(EngineState& st, Buffer* b);

}  // namespace bx::isam
