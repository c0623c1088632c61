// The bytes of a table on disk: the one place that lays them out. The engine, the table
// checker and the tests read and write headers, pages and dialog forms only through this
// file. All integers are little-endian.
//
// Data file (TABLE.DAT): slot n at n * SlotLength; slot 0 holds the DataHeader, the rest of
// slot 0 is zero:
//   0 FirstFreeSlot i32 | 4 FreeSlotCount i32 | 8 AllocatedSlots i32 | 12 SlotLength i32 |
//   16 KeyCount i32 (only the low byte counts) | 20 UpdateOpen u8 (1 = changed, not closed)
// A deleted slot holds the next deleted slot's number in its first 4 bytes (-1 ends the
// chain).
//
// Index file (TABLE.IX): groups of GroupLength = the sum of every key's PageLength; key i
// owns bytes HeaderPos(i) .. HeaderPos(i) + PageLength(i) of each group, keys in order from
// offset 0. Page n of key i lies at n * GroupLength + HeaderPos(i). Group 0 holds the key
// headers (26 bytes each, the rest of the key's part of group 0 zero):
//   0 FirstFreePage i32 | 4 FreePageCount i32 | 8 AllocatedPages i32 |
//   12 PageLength i32 (= 62 * KeyLength + 564) | 16 RootPage i32 (0 = empty) |
//   20 AllowDuplicates u8 | 21 reserved u8 (written 0, never read) | 22 EntryCount i32
// Index page (only the first 6 + ItemCount * (KeyLength + 9) bytes are significant):
//   0 ItemCount u16 (1..62) | 2 LeftChild i32 (0 in a leaf) | 6 ItemCount items:
//     0 RecordRef i32 | 4 RightChild i32 | 8 length byte L | 9 KeyLength key bytes
//   (key bytes beyond L are written as zeros). A free page holds the next free page's
//   number in its first 4 bytes.
//
// Dialog file (TABLE.DIA), in one of three forms:
//   empty journal   1 filler byte
//   journal         filler byte, then entries (see journal.cpp)
//   station form    filler | u16 clean marker 2000 | (MaxStations + 1) bitmaps of
//                   BitmapLength = (KeyCount + 1) div 8 + 1 bytes (see net.cpp)
// Any other length or marker is a journal that a writer left unfinished.
#pragma once

#include <cstdint>

#include "isam/isam.h"
#include "platform/bytes.h"

namespace bx::isam {

// ---- Data file.
constexpr int kDataHeaderLength = 21;

struct DataHeader {
  int32_t firstFreeSlot = -1;
  int32_t freeSlotCount = 0;
  int32_t allocatedSlots = 0;
  int32_t slotLength = 0;
  uint8_t keyCount = 0;
  uint8_t updateOpen = 0;
};

inline DataHeader DecodeDataHeader(const uint8_t* b) {
  DataHeader h;
  h.firstFreeSlot = GetI32(b + 0);
  h.freeSlotCount = GetI32(b + 4);
  h.allocatedSlots = GetI32(b + 8);
  h.slotLength = GetI32(b + 12);
  h.keyCount = b[16];
  h.updateOpen = b[20];
  return h;
}

// Writes the 21 header bytes.
inline void EncodeDataHeader(const DataHeader& h, uint8_t* b) {
  PutI32(b + 0, h.firstFreeSlot);
  PutI32(b + 4, h.freeSlotCount);
  PutI32(b + 8, h.allocatedSlots);
  PutI32(b + 12, h.slotLength);
  PutI32(b + 16, h.keyCount);
  b[20] = h.updateOpen;
}

// ---- Index file: key headers.
constexpr int kKeyHeaderLength = 26;
constexpr int kKeyHeaderReservedByte = 21;

struct KeyHeader {
  int32_t firstFreePage = -1;
  int32_t freePageCount = 0;
  int32_t allocatedPages = 0;
  int32_t pageLength = 0;
  int32_t rootPage = 0;
  uint8_t allowDuplicates = 0;
  int32_t entryCount = 0;
};

inline KeyHeader DecodeKeyHeader(const uint8_t* b) {
  KeyHeader h;
  h.firstFreePage = GetI32(b + 0);
  h.freePageCount = GetI32(b + 4);
  h.allocatedPages = GetI32(b + 8);
  h.pageLength = GetI32(b + 12);
  h.rootPage = GetI32(b + 16);
  h.allowDuplicates = b[20];
  h.entryCount = GetI32(b + 22);
  return h;
}

// Writes the 26 header bytes (the reserved byte as 0).
inline void EncodeKeyHeader(const KeyHeader& h, uint8_t* b) {
  PutI32(b + 0, h.firstFreePage);
  PutI32(b + 4, h.freePageCount);
  PutI32(b + 8, h.allocatedPages);
  PutI32(b + 12, h.pageLength);
  PutI32(b + 16, h.rootPage);
  b[20] = h.allowDuplicates;
  b[kKeyHeaderReservedByte] = 0;
  PutI32(b + 22, h.entryCount);
}

// ---- Index pages.
constexpr int kMaxItems = 62;  // items per page
constexpr int kMinItems = 31;  // every page but the root holds at least this many
constexpr int kMaxDepth = 8;   // levels of a tree
constexpr int kPageHeadLength = 6;            // ItemCount u16 + LeftChild i32
constexpr int kItemHeadLength = 9;            // RecordRef i32 + RightChild i32 + length byte
// What a page holds beyond its key bytes: the page head and every item's head, rounded up
// by the format to 564 (= 62 * 9 + 6).
constexpr int kPageFixedLength = kMaxItems * kItemHeadLength + kPageHeadLength;
static_assert(kPageFixedLength == 564);

constexpr int32_t PageLengthFor(int keyLength) { return kMaxItems * keyLength + kPageFixedLength; }
constexpr int32_t ItemLengthFor(int keyLength) { return keyLength + kItemHeadLength; }
constexpr int32_t kLargestPage = PageLengthFor(kMaxKeyLength);

// The key length a stored PageLength stands for; 0 when the page length is not
// 62 * KeyLength + 564 for a KeyLength of 1 to 35. Safe for any value read from disk.
constexpr int KeyLengthOfPage(int32_t pageLength) {
  if (pageLength < PageLengthFor(1) || pageLength > kLargestPage) return 0;
  if ((pageLength - kPageFixedLength) % kMaxItems != 0) return 0;
  return (pageLength - kPageFixedLength) / kMaxItems;
}

// Bytes of a page that carry meaning: the page head and ItemCount items.
constexpr int32_t StoredPageLength(int itemCount, int keyLength) {
  return kPageHeadLength + itemCount * ItemLengthFor(keyLength);
}

inline uint16_t PageItemCount(const uint8_t* page) { return GetU16(page); }
inline int32_t PageLeftChild(const uint8_t* page) { return GetI32(page + 2); }
// Item i (1-based) of a page of the given key length.
inline const uint8_t* PageItem(const uint8_t* page, int keyLength, int i) {
  return page + kPageHeadLength + (i - 1) * ItemLengthFor(keyLength);
}
inline uint8_t* PageItem(uint8_t* page, int keyLength, int i) {
  return page + kPageHeadLength + (i - 1) * ItemLengthFor(keyLength);
}
inline int32_t ItemRecordRef(const uint8_t* item) { return GetI32(item); }
inline int32_t ItemRightChild(const uint8_t* item) { return GetI32(item + 4); }
inline uint8_t ItemKeyLength(const uint8_t* item) { return item[8]; }
inline const uint8_t* ItemKey(const uint8_t* item) { return item + kItemHeadLength; }

// ---- Dialog file.
constexpr uint16_t kCleanMarker = 2000;      // at offset 1 of the station form
constexpr int32_t kDialogAreaStart = 3;      // first byte of the station area
constexpr int kMaxStations = 250;            // station slots under both network kinds

inline int BitmapLengthFor(int keyCount) { return (keyCount + 1) / 8 + 1; }
inline int32_t StationAreaLength(int keyCount) {
  return (kMaxStations + 1) * BitmapLengthFor(keyCount);
}
// Length of the clean station form.
inline int32_t StationFormLength(int keyCount) {
  return kDialogAreaStart + StationAreaLength(keyCount);
}

}  // namespace bx::isam
