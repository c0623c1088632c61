// Test support: checks a table's files with the system's table checker (tools/table_check.h)
// and hands the engine's tests what they compare: every key's entries in tree order, the
// depth of each tree, a snapshot of the structure for before/after comparisons, and single
// pages. The files are decoded through isam/layout.h, without the engine.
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
  int depth = 0;  // levels of the tree, 0 when empty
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
