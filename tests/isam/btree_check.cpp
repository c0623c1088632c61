// Independent reader of table files for the engine tests (format: see btree_check.h).
#include "btree_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

namespace bx::btreetest {

namespace {

int32_t I32(const std::vector<uint8_t>& f, size_t at) {
  if (at + 4 > f.size()) return 0;
  return int32_t(uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
                 uint32_t(f[at + 3]) << 24);
}
int U16(const std::vector<uint8_t>& f, size_t at) {
  if (at + 2 > f.size()) return 0;
  return f[at] | f[at + 1] << 8;
}

struct KeyInfo {
  int32_t firstFree = -1, freeCount = 0, allocated = 0, pageLength = 0, root = 0;
  bool dup = false;
  int32_t entryCount = 0;
  int keyLength = 0;
  int64_t headerPos = 0;
};

struct Layout {
  std::vector<uint8_t> data, index;
  int32_t firstFree = -1, freeCount = 0, allocated = 0, slotLength = 0;
  int keyCount = 0;
  bool updateOpen = false;
  std::vector<KeyInfo> keys;  // [1..keyCount]
  int64_t groupLength = 0;
};

void Problem(std::vector<std::string>& out, const std::string& text) { out.push_back(text); }

Layout ReadLayout(const std::string& dataPath, const std::string& indexPath,
                  std::vector<std::string>& problems) {
  Layout l;
  l.data = ReadWholeFile(dataPath);
  if (l.data.size() < 21) {
    Problem(problems, "data file shorter than its header");
    return l;
  }
  l.firstFree = I32(l.data, 0);
  l.freeCount = I32(l.data, 4);
  l.allocated = I32(l.data, 8);
  l.slotLength = I32(l.data, 12);
  l.keyCount = l.data[16];
  l.updateOpen = l.data[20] != 0;
  l.keys.resize(size_t(l.keyCount) + 1);
  if (l.keyCount == 0) return l;
  l.index = ReadWholeFile(indexPath);
  int64_t pos = 0;
  for (int i = 1; i <= l.keyCount; i++) {
    KeyInfo& k = l.keys[size_t(i)];
    k.headerPos = pos;
    size_t at = size_t(pos);
    k.firstFree = I32(l.index, at);
    k.freeCount = I32(l.index, at + 4);
    k.allocated = I32(l.index, at + 8);
    k.pageLength = I32(l.index, at + 12);
    k.root = I32(l.index, at + 16);
    k.dup = at + 20 < l.index.size() && l.index[at + 20] != 0;
    k.entryCount = I32(l.index, at + 22);
    if ((k.pageLength - 564) % 62 != 0 || k.pageLength < 626 || k.pageLength > 2734) {
      Problem(problems, "key " + std::to_string(i) + ": bad PageLength " +
                            std::to_string(k.pageLength));
      k.pageLength = 0;
      return l;
    }
    k.keyLength = (k.pageLength - 564) / 62;
    pos += k.pageLength;
  }
  l.groupLength = pos;
  return l;
}

int Compare(const Entry& a, const Entry& b, bool dup) {
  size_t n = std::min(a.first.size(), b.first.size());
  int c = n ? std::memcmp(a.first.data(), b.first.data(), n) : 0;
  if (c) return c < 0 ? -1 : 1;
  if (a.first.size() != b.first.size()) return a.first.size() < b.first.size() ? -1 : 1;
  if (dup && a.second != b.second) return a.second < b.second ? -1 : 1;
  return 0;
}

struct PageView {
  int count = 0;
  int32_t left = 0;
  struct It {
    int32_t rec, right;
    std::string key;
  };
  std::vector<It> items;  // 0-based
  std::vector<uint8_t> stored;
};

bool ReadPage(const Layout& l, int key, int32_t page, PageView* out) {
  const KeyInfo& k = l.keys[size_t(key)];
  int64_t at = int64_t(page) * l.groupLength + k.headerPos;
  if (at + 6 > int64_t(l.index.size())) return false;
  out->count = U16(l.index, size_t(at));
  out->left = I32(l.index, size_t(at + 2));
  int itemLength = k.keyLength + 9;
  int64_t storedLength = 6 + int64_t(std::min(out->count, 62)) * itemLength;
  if (at + storedLength > int64_t(l.index.size())) return false;
  out->items.clear();
  for (int i = 0; i < std::min(out->count, 62); i++) {
    size_t p = size_t(at + 6 + int64_t(i) * itemLength);
    PageView::It it;
    it.rec = I32(l.index, p);
    it.right = I32(l.index, p + 4);
    int len = l.index[p + 8];
    it.key.assign(reinterpret_cast<const char*>(&l.index[p + 9]), size_t(std::min(len, 35)));
    if (len > k.keyLength) it.key = std::string(size_t(len), '\xff');  // flagged by caller
    out->items.push_back(it);
  }
  out->stored.assign(l.index.begin() + at, l.index.begin() + at + storedLength);
  return true;
}

// Walks a slot chain; returns the slots in chain order.
std::vector<int32_t> WalkChain(int32_t first, int32_t allocated,
                               const std::function<int32_t(int32_t)>& link,
                               const std::string& what, std::vector<std::string>* problems) {
  std::vector<int32_t> chain;
  std::set<int32_t> seen;
  int32_t n = first;
  while (n != -1) {
    if (n < 1 || n > allocated) {
      if (problems) Problem(*problems, what + ": chain link " + std::to_string(n) + " out of range");
      break;
    }
    if (!seen.insert(n).second) {
      if (problems) Problem(*problems, what + ": chain loops at " + std::to_string(n));
      break;
    }
    chain.push_back(n);
    n = link(n);
  }
  return chain;
}

struct TreeWalk {
  const Layout& l;
  int key;
  std::vector<std::string>& problems;
  std::vector<Entry>& entries;
  std::set<int32_t> pages;
  std::map<int32_t, std::vector<uint8_t>>* stored = nullptr;
  int leafDepth = -1;
  KeyShape shape;

  std::string Where(int32_t page) const {
    return "key " + std::to_string(key) + " page " + std::to_string(page);
  }

  void Walk(int32_t page, int depth, bool isRoot, bool leftmost) {
    const KeyInfo& k = l.keys[size_t(key)];
    if (page < 1 || page > k.allocated) {
      Problem(problems, Where(page) + ": child out of range");
      return;
    }
    if (!pages.insert(page).second) {
      Problem(problems, Where(page) + ": reached twice");
      return;
    }
    if (depth > 8) {
      Problem(problems, Where(page) + ": deeper than 8 levels");
      return;
    }
    PageView p;
    if (!ReadPage(l, key, page, &p)) {
      Problem(problems, Where(page) + ": beyond the end of the index file");
      return;
    }
    if (stored) (*stored)[page] = p.stored;
    shape.pages++;
    shape.depth = std::max(shape.depth, depth);
    if (leftmost) shape.rootToLeafCounts.push_back(p.count);
    if (p.count < 1 || p.count > 62) {
      Problem(problems, Where(page) + ": ItemCount " + std::to_string(p.count));
      return;
    }
    if (!isRoot && p.count < 31) {
      Problem(problems, Where(page) + ": only " + std::to_string(p.count) + " items");
    }
    bool leaf = p.left == 0;
    for (const auto& it : p.items) {
      if ((it.right == 0) != leaf) Problem(problems, Where(page) + ": mixed leaf and interior children");
      if (it.key.size() > size_t(k.keyLength)) Problem(problems, Where(page) + ": key longer than the key length");
    }
    if (leaf) {
      if (leafDepth < 0) leafDepth = depth;
      if (depth != leafDepth) Problem(problems, Where(page) + ": leaf at depth " + std::to_string(depth));
      for (const auto& it : p.items) entries.emplace_back(it.key, it.rec);
      return;
    }
    Walk(p.left, depth + 1, false, leftmost);
    for (const auto& it : p.items) {
      entries.emplace_back(it.key, it.rec);
      Walk(it.right, depth + 1, false, false);
    }
  }
};

}  // namespace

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
  TableCheck r;
  Layout l = ReadLayout(dataPath, indexPath, r.problems);
  if (!r.problems.empty()) return r;
  if (l.slotLength < 21) Problem(r.problems, "data: SlotLength below 21");
  if (l.updateOpen) Problem(r.problems, "data: UpdateOpen is set");
  if (l.slotLength >= 21 &&
      int64_t(l.data.size()) < (int64_t(l.allocated) + 1) * l.slotLength) {
    Problem(r.problems, "data: file shorter than its slots");
  }
  auto dataLink = [&](int32_t n) { return I32(l.data, size_t(int64_t(n) * l.slotLength)); };
  std::vector<int32_t> dataChain = WalkChain(l.firstFree, l.allocated, dataLink, "data", &r.problems);
  if (int32_t(dataChain.size()) != l.freeCount) Problem(r.problems, "data: FreeSlotCount differs from the chain");
  std::set<int32_t> deleted(dataChain.begin(), dataChain.end());

  r.entries.resize(size_t(l.keyCount) + 1);
  r.shapes.resize(size_t(l.keyCount) + 1);
  int32_t maxAllocated = 0;
  for (int key = 1; key <= l.keyCount; key++) {
    const KeyInfo& k = l.keys[size_t(key)];
    std::string name = "key " + std::to_string(key);
    maxAllocated = std::max(maxAllocated, k.allocated);
    TreeWalk w{l, key, r.problems, r.entries[size_t(key)], {}, nullptr, -1, {}};
    if (k.root != 0) w.Walk(k.root, 1, true, true);
    r.shapes[size_t(key)] = w.shape;
    const auto& e = r.entries[size_t(key)];
    for (size_t i = 1; i < e.size(); i++) {
      if (Compare(e[i - 1], e[i], k.dup) >= 0) {
        Problem(r.problems, name + ": entries out of order at " + std::to_string(i));
        break;
      }
    }
    if (int32_t(e.size()) != k.entryCount) {
      Problem(r.problems, name + ": EntryCount " + std::to_string(k.entryCount) + " but " +
                              std::to_string(e.size()) + " entries");
    }
    auto pageLink = [&](int32_t n) {
      return I32(l.index, size_t(int64_t(n) * l.groupLength + k.headerPos));
    };
    std::vector<int32_t> chain = WalkChain(k.firstFree, k.allocated, pageLink, name, &r.problems);
    if (int32_t(chain.size()) != k.freeCount) Problem(r.problems, name + ": FreePageCount differs from the chain");
    for (int32_t p : chain) {
      if (w.pages.count(p)) Problem(r.problems, name + ": page " + std::to_string(p) + " both free and in the tree");
    }
    if (int32_t(w.pages.size() + chain.size()) != k.allocated) {
      Problem(r.problems, name + ": " + std::to_string(k.allocated - int32_t(w.pages.size() + chain.size())) +
                              " pages neither in the tree nor free");
    }
    if (options.recordRefsLive) {
      for (const auto& [text, rec] : e) {
        if (rec < 1 || rec > l.allocated || deleted.count(rec)) {
          Problem(r.problems, name + ": entry refers to record " + std::to_string(rec) + " which is not live");
          break;
        }
      }
    }
  }
  if (l.keyCount > 0) {
    int64_t want = (int64_t(maxAllocated) + 1) * l.groupLength;
    int64_t have = int64_t(l.index.size());
    if (have < want || (options.exactIndexSize && have != want)) {
      Problem(r.problems, "index file is " + std::to_string(have) + " bytes, groups need " +
                              std::to_string(want));
    }
  }
  return r;
}

TableStructure ReadTableStructure(const std::string& dataPath, const std::string& indexPath) {
  std::vector<std::string> ignored;
  Layout l = ReadLayout(dataPath, indexPath, ignored);
  TableStructure s;
  s.dataHeader.assign(l.data.begin(), l.data.begin() + std::min<size_t>(21, l.data.size()));
  if (l.slotLength >= 21) {
    auto dataLink = [&](int32_t n) { return I32(l.data, size_t(int64_t(n) * l.slotLength)); };
    s.dataChain = WalkChain(l.firstFree, l.allocated, dataLink, "data", nullptr);
  }
  for (int key = 1; key <= l.keyCount; key++) {
    const KeyInfo& k = l.keys[size_t(key)];
    size_t at = size_t(k.headerPos);
    std::vector<uint8_t> header;
    for (size_t i = 0; i < 26 && at + i < l.index.size(); i++) {
      if (i != 21) header.push_back(l.index[at + i]);
    }
    s.keyHeaders.push_back(header);
    if (k.pageLength == 0) break;
    auto pageLink = [&](int32_t n) {
      return I32(l.index, size_t(int64_t(n) * l.groupLength + k.headerPos));
    };
    s.keyChains.push_back(WalkChain(k.firstFree, k.allocated, pageLink, "", nullptr));
    std::vector<std::string> problems;
    std::vector<Entry> entries;
    std::map<int32_t, std::vector<uint8_t>> pages;
    TreeWalk w{l, key, problems, entries, {}, &pages, -1, {}};
    if (k.root != 0) w.Walk(k.root, 1, true, true);
    s.trees.push_back(std::move(pages));
  }
  return s;
}

PageInfo ReadIndexPage(const std::string& dataPath, const std::string& indexPath, int key,
                       int32_t page) {
  std::vector<std::string> ignored;
  Layout l = ReadLayout(dataPath, indexPath, ignored);
  PageInfo info;
  PageView p;
  if (key < 1 || key > l.keyCount || !ReadPage(l, key, page, &p)) return info;
  info.present = true;
  info.itemCount = p.count;
  info.leftChild = p.left;
  for (const auto& it : p.items) {
    info.items.emplace_back(it.key, it.rec);
    info.rightChildren.push_back(it.right);
  }
  return info;
}

std::string DescribeDifference(const TableStructure& a, const TableStructure& b) {
  std::ostringstream out;
  if (a.dataHeader != b.dataHeader) out << "data header differs\n";
  if (a.dataChain != b.dataChain) out << "data chain differs\n";
  if (a.keyHeaders.size() != b.keyHeaders.size()) out << "key count differs\n";
  for (size_t i = 0; i < std::min(a.keyHeaders.size(), b.keyHeaders.size()); i++) {
    if (a.keyHeaders[i] != b.keyHeaders[i]) out << "key " << i + 1 << " header differs\n";
  }
  for (size_t i = 0; i < std::min(a.keyChains.size(), b.keyChains.size()); i++) {
    if (a.keyChains[i] != b.keyChains[i]) out << "key " << i + 1 << " free chain differs\n";
  }
  for (size_t i = 0; i < std::min(a.trees.size(), b.trees.size()); i++) {
    if (a.trees[i] == b.trees[i]) continue;
    out << "key " << i + 1 << " tree differs:";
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
