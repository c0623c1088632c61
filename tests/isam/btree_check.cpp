// Test support over the table checker (see btree_check.h).
#include "btree_check.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "isam/layout.h"
#include "platform/host.h"
#include "tools/table_check.h"

namespace bx::btreetest {

namespace {

// The whole files of one table, with their headers decoded.
struct Files {
  std::vector<uint8_t> data, index;
  isam::DataHeader header;
  std::vector<isam::KeyHeader> keys;  // [key - 1]
  std::vector<int64_t> headerPos;     // [key - 1]
  std::vector<int> keyLength;         // [key - 1]; 0 when the PageLength is not valid
  // Sum of the page lengths of the keys read with a valid length, and so the distance between two
  // pages of one key. With page lengths 100 and 200 the headers lie at 0 and 100 and this is 300,
  // so page 2 of key 2 starts at 2 * 300 + 100 = 700.
  int64_t groupLength = 0;
  bool Has(int64_t at, int64_t n, const std::vector<uint8_t>& f) const {
    return at >= 0 && at + n <= int64_t(f.size());
  }
};

// Stops at the first thing it cannot read and returns what it has, so `keys` can be shorter than
// header.keyCount. Callers go by keys.size().
Files ReadFiles(const std::string& dataPath, const std::string& indexPath) {
  Files f;
  f.data = ReadWholeFile(dataPath);
  if (f.data.size() < size_t(isam::kDataHeaderLength)) return f;
  f.header = isam::DecodeDataHeader(f.data.data());
  if (f.header.keyCount == 0) return f;
  f.index = ReadWholeFile(indexPath);
  int64_t pos = 0;
  for (int key = 1; key <= f.header.keyCount; key++) {
    if (!f.Has(pos, isam::kKeyHeaderLength, f.index)) break;
    isam::KeyHeader h = isam::DecodeKeyHeader(f.index.data() + pos);
    int keyLength = isam::KeyLengthOfPage(h.pageLength);
    f.keys.push_back(h);
    f.headerPos.push_back(pos);
    f.keyLength.push_back(keyLength);
    // The next header's position depends on this page length, so the walk cannot go on. The key
    // stays listed with length 0, which callers must test before they locate any of its pages.
    if (keyLength == 0) break;
    pos += h.pageLength;
  }
  f.groupLength = pos;
  return f;
}

// A link outside the file reads as 0, which WalkChain takes as the end of the chain because it
// accepts numbers from 1 up only.
int32_t LinkAt(const std::vector<uint8_t>& file, int64_t at) {
  if (at < 0 || at + 4 > int64_t(file.size())) return 0;
  return GetI32(file.data() + at);
}

// The slots or pages on a free chain, in chain order, up to a bad link or a loop.
std::vector<int32_t> WalkChain(int32_t first, int32_t allocated,
                               const std::function<int32_t(int32_t)>& link) {
  std::vector<int32_t> chain;
  std::set<int32_t> seen;
  // The range is tested before `link` is called, and the insert fails on a number already met.
  // Links 3 -> 5 -> 3 therefore give {3, 5} and stop.
  for (int32_t n = first; n != -1 && n >= 1 && n <= allocated && seen.insert(n).second;
       n = link(n)) {
    chain.push_back(n);
  }
  return chain;
}

// The significant bytes of page `page` of key `key` (1-based); false past the file's end.
bool StoredPage(const Files& f, int key, int32_t page, std::vector<uint8_t>* out) {
  // `key` must be one of f.keys with a non-zero key length. `out` is left untouched when the
  // result is false.
  const int keyLength = f.keyLength[size_t(key - 1)];
  int64_t at = int64_t(page) * f.groupLength + f.headerPos[size_t(key - 1)];
  if (!f.Has(at, isam::kPageHeadLength, f.index)) return false;
  // The item count sits in the page head, hence the separate check above before it is read.
  // Capping it keeps a damaged count from asking for more than a full page's length.
  int count = std::min<int>(isam::PageItemCount(f.index.data() + at), isam::kMaxItems);
  int64_t length = isam::StoredPageLength(count, keyLength);
  if (!f.Has(at, length, f.index)) return false;
  out->assign(f.index.begin() + at, f.index.begin() + at + length);
  return true;
}

// Every page reached from the key's root, stopping at pages out of range or met twice.
void CollectTree(const Files& f, int key, int32_t page, int depth,
                 std::map<int32_t, std::vector<uint8_t>>* pages) {
  const isam::KeyHeader& h = f.keys[size_t(key - 1)];
  // Each page is entered in the map before its children are visited, so a child link back to an
  // ancestor ends here instead of recursing forever.
  if (page < 1 || page > h.allocatedPages || depth > isam::kMaxDepth || pages->count(page)) return;
  std::vector<uint8_t> bytes;
  if (!StoredPage(f, key, page, &bytes)) return;
  (*pages)[page] = bytes;
  const int keyLength = f.keyLength[size_t(key - 1)];
  int32_t left = isam::PageLeftChild(bytes.data());
  // A left child of 0 marks a leaf, whose items have no subtrees to follow.
  if (left == 0) return;
  CollectTree(f, key, left, depth + 1, pages);
  int count = isam::PageItemCount(bytes.data());
  for (int i = 1; i <= count; i++) {
    CollectTree(f, key, isam::ItemRightChild(isam::PageItem(bytes.data(), keyLength, i)),
                depth + 1, pages);
  }
}

}  // namespace

// A file that cannot be opened gives an empty vector, the same as an empty file. A caller that
// must tell them apart has to test for existence itself, as SaveFiles does for the dialog file.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string TableCheck::Report() const {
  std::ostringstream out;
  for (const auto& p : problems) out << p << "\n";
  return out.str();
}

TableCheck CheckTableFiles(const std::string& dataPath, const std::string& indexPath,
                           const CheckOptions& options) {
  (void)indexPath;  // the checker finds PREFIX.IX beside PREFIX.DAT
  tools::TableCheckOptions o;
  o.recordRefsLive = options.recordRefsLive;
  o.exactIndexSize = options.exactIndexSize;
  o.collectEntries = true;
  tools::TableCheck c = tools::InspectTable(SystemHost(), dataPath, o);
  TableCheck r;
  // An I/O error is listed as a problem too, so Sound() is false when the files could not be read.
  if (!c.ioError.empty()) r.problems.push_back(c.ioError);
  r.problems.insert(r.problems.end(), c.violations.begin(), c.violations.end());
  // The checker counts keys from 0 and the result from 1. With two keys both vectors get three
  // elements, and c.entries[0] lands in r.entries[1].
  r.entries.resize(size_t(c.keyCount) + 1);
  r.shapes.resize(size_t(c.keyCount) + 1);
  for (size_t k = 0; k < c.entries.size(); k++) {
    for (const tools::KeyEntryView& e : c.entries[k]) r.entries[k + 1].emplace_back(e.key, e.record);
    r.shapes[k + 1].depth = c.treeDepth[k];
  }
  return r;
}

TableStructure ReadTableStructure(const std::string& dataPath, const std::string& indexPath) {
  Files f = ReadFiles(dataPath, indexPath);
  TableStructure s;
  s.dataHeader.assign(f.data.begin(),
                      f.data.begin() + std::min<size_t>(isam::kDataHeaderLength, f.data.size()));
  // Without a plausible slot length no slot can be located, so the chain stays empty. Otherwise
  // slot n starts at n * slotLength and its link is its first four bytes.
  if (f.header.slotLength >= isam::kDataHeaderLength) {
    s.dataChain = WalkChain(f.header.firstFreeSlot, f.header.allocatedSlots, [&](int32_t n) {
      return LinkAt(f.data, int64_t(n) * f.header.slotLength);
    });
  }
  for (size_t k = 0; k < f.keys.size(); k++) {
    const isam::KeyHeader& h = f.keys[k];
    const int64_t at = f.headerPos[k];
    std::vector<uint8_t> header;
    for (int i = 0; i < isam::kKeyHeaderLength; i++) {
      if (i != isam::kKeyHeaderReservedByte) header.push_back(f.index[size_t(at + i)]);
    }
    s.keyHeaders.push_back(header);
    // This key's header is already recorded, so keyHeaders can be one longer than keyChains and
    // trees.
    if (f.keyLength[k] == 0) break;
    s.keyChains.push_back(WalkChain(h.firstFreePage, h.allocatedPages, [&](int32_t n) {
      return LinkAt(f.index, int64_t(n) * f.groupLength + at);
    }));
    std::map<int32_t, std::vector<uint8_t>> pages;
    // An empty tree still adds an empty map below, which keeps trees[k] in step with key k + 1.
    if (h.rootPage != 0) CollectTree(f, int(k + 1), h.rootPage, 1, &pages);
    s.trees.push_back(std::move(pages));
  }
  return s;
}

// Reads both files afresh on each call, so it shows what has reached the files, not changes still
// held in the engine's buffers.
PageInfo ReadIndexPage(const std::string& dataPath, const std::string& indexPath, int key,
                       int32_t page) {
  Files f = ReadFiles(dataPath, indexPath);
  PageInfo info;
  std::vector<uint8_t> bytes;
  // The order matters: the key number is checked before it is used as an index, here and in
  // StoredPage.
  if (key < 1 || key > int(f.keys.size()) || f.keyLength[size_t(key - 1)] == 0 ||
      !StoredPage(f, key, page, &bytes)) {
    return info;
  }
  const int keyLength = f.keyLength[size_t(key - 1)];
  info.present = true;
  info.itemCount = isam::PageItemCount(bytes.data());
  info.leftChild = isam::PageLeftChild(bytes.data());
  // itemCount keeps the stored value even when it exceeds kMaxItems, while the lists stop at the
  // cap. Item i lands at position i - 1 in both lists.
  for (int i = 1; i <= std::min(info.itemCount, isam::kMaxItems); i++) {
    const uint8_t* item = isam::PageItem(bytes.data(), keyLength, i);
    size_t length = std::min<size_t>(isam::ItemKeyLength(item), size_t(keyLength));
    info.items.emplace_back(std::string(reinterpret_cast<const char*>(isam::ItemKey(item)), length),
                            isam::ItemRecordRef(item));
    info.rightChildren.push_back(isam::ItemRightChild(item));
  }
  return info;
}

std::string DescribeDifference(const TableStructure& a, const TableStructure& b) {
  std::ostringstream out;
  if (a.dataHeader != b.dataHeader) out << "data header differs\n";
  if (a.dataChain != b.dataChain) out << "data chain differs\n";
  if (a.keyHeaders.size() != b.keyHeaders.size()) out << "key count differs\n";
  // Only keys present on both sides are compared; the key count line above reports a surplus.
  for (size_t i = 0; i < std::min(a.keyHeaders.size(), b.keyHeaders.size()); i++) {
    if (a.keyHeaders[i] != b.keyHeaders[i]) out << "key " << i + 1 << " header differs\n";
  }
  for (size_t i = 0; i < std::min(a.keyChains.size(), b.keyChains.size()); i++) {
    if (a.keyChains[i] != b.keyChains[i]) out << "key " << i + 1 << " free chain differs\n";
  }
  for (size_t i = 0; i < std::min(a.trees.size(), b.trees.size()); i++) {
    if (a.trees[i] == b.trees[i]) continue;
    out << "key " << i + 1 << " tree differs:";
    // The first pass finds pages missing from b or changed, the second only those missing from a,
    // so a changed page is named once. Pages {1, 2} against {2 altered, 3} give page 1 only in
    // first, page 2 content, page 3 only in second.
    for (const auto& [page, bytes] : a.trees[i]) {
      auto it = b.trees[i].find(page);
      if (it == b.trees[i].end()) out << " page " << page << " only in first;";
      else if (it->second != bytes) out << " page " << page << " content;";
    }
    for (const auto& [page, bytes] : b.trees[i]) {
      if (!a.trees[i].count(page)) out << " page " << page << " only in second;";
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace bx::btreetest
