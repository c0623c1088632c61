// Test support: reads a table's data and index files straight from disk (without the
// engine) and checks every structural invariant of the headers, free chains and trees, or
// takes a snapshot of the structure for before/after comparisons.
//
// The files are read as the formats lay them out (little-endian):
//   data  slot 0: FirstFreeSlot i32 | FreeSlotCount i32 | AllocatedSlots i32 | SlotLength i32
//                 | KeyCount i32 | UpdateOpen u8; slot n at n * SlotLength
//   index group g at g * GroupLength (sum of the keys' PageLength); key i's range starts at
//         HeaderPos(i); group 0 holds the 26-byte key headers, FirstFreePage i32 |
//         FreePageCount i32 | AllocatedPages i32 | PageLength i32 | RootPage i32 |
//         AllowDuplicates u8 | reserved u8 | EntryCount i32
//   page  ItemCount u16 | LeftChild i32 | items of RecordRef i32 | RightChild i32 | length
//         u8 | key length bytes
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bx::btreetest {

using Entry = std::pair<std::string, int32_t>;  // (key string, record number)

struct CheckOptions {
  bool recordRefsLive = false;  // every RecordRef must name a live data slot
  bool exactIndexSize = false;  // the index file holds exactly groups 0..max AllocatedPages
};

struct KeyShape {
  int depth = 0;                     // levels of the tree, 0 when empty
  int pages = 0;                     // pages reached from the root
  std::vector<int> rootToLeafCounts; // item counts along the leftmost path
};

struct TableCheck {
  std::vector<std::string> problems;           // one line per violation; empty = sound
  std::vector<std::vector<Entry>> entries;     // [key] entries in tree order (index 0 unused)
  std::vector<KeyShape> shapes;                // [key]
  bool Sound() const { return problems.empty(); }
  std::string Report() const;                  // the problems, one per line
};

// Checks the table whose files are dataPath and indexPath (indexPath unused without keys).
TableCheck CheckTableFiles(const std::string& dataPath, const std::string& indexPath,
                           const CheckOptions& options = {});

// The structure that the undo journal protects: headers (the key header's reserved byte
// left out), free chains with the links stored in their slots, and every tree page reached
// from a root (its significant bytes).
struct TableStructure {
  std::vector<uint8_t> dataHeader;                    // 21 bytes
  std::vector<int32_t> dataChain;                     // slots on the deleted chain, in order
  std::vector<std::vector<uint8_t>> keyHeaders;       // [key - 1], 25 bytes each
  std::vector<std::vector<int32_t>> keyChains;        // [key - 1] pages on the free chain
  std::vector<std::map<int32_t, std::vector<uint8_t>>> trees;  // [key - 1] page -> bytes
  bool operator==(const TableStructure&) const = default;
};
TableStructure ReadTableStructure(const std::string& dataPath, const std::string& indexPath);
// A readable account of where two structures differ (empty when equal).
std::string DescribeDifference(const TableStructure& a, const TableStructure& b);

// One index page as stored, decoded.
struct PageInfo {
  bool present = false;  // false when the page lies beyond the end of the file
  int itemCount = 0;
  int32_t leftChild = 0;
  std::vector<Entry> items;
  std::vector<int32_t> rightChildren;
};
PageInfo ReadIndexPage(const std::string& dataPath, const std::string& indexPath, int key,
                       int32_t page);

std::vector<uint8_t> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace bx::btreetest
