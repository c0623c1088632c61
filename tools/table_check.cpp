// The table checker and the readers of a table built on it (see table_check.h); the bytes
// are read as isam/layout.h lays them out. This file holds:
//   - InspectTable: its three checks, the data file (CheckDataFile), the index file with
//     each key's header, free chain and tree (CheckIndexFile, CheckKey), the dialog file
//     (CheckDialog);
//   - ReadKeyEntries: one key's entries in tree order;
//   - SignificantImage: the bytes of a table that two builds must share;
//   - ShowBytes, ShowText: stored strings for display.
//
// Entry order: key bytes compared unsigned over the shorter length, then the shorter first,
// then (only where duplicates are allowed) record numbers as signed values. Every page but
// the root holds 31 to 62 items, the root 1 to 62; leaves have only zero children, interior
// pages only non-zero ones; all leaves lie at one depth of at most 8 levels.
#include "tools/table_check.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "isam/layout.h"
#include "platform/bytes.h"
#include "platform/cp437.h"

namespace bx::tools {

namespace {

using isam::kDataHeaderLength;
using isam::kKeyHeaderLength;
using isam::kMaxDepth;
using isam::kMaxItems;
using isam::kMinItems;

std::string Num(int64_t v) { return std::to_string(v); }

// One file opened read-only; reads at absolute offsets.
class RawFile {
 public:
  explicit RawFile(Host& host) : host_(host) {}
  ~RawFile() {
    if (handle_ != kNoHandle) host_.Close(handle_);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  int Open(const std::string& path) {
    int e = host_.Open(path, Access::kReadOnly, &handle_);
    if (e != kDosOk) {
      handle_ = kNoHandle;
      return e;
    }
    e = host_.Size(handle_, &size_);
    return e;
  }
  int64_t size() const { return size_; }
  Host& host() const { return host_; }

  // 0, kDosShortRead when the file ends first, or the DOS error of the seek or read.
  int ReadAt(int64_t offset, void* buffer, size_t n) {
    if (offset < 0) return kDosShortRead;
    int64_t pos = 0;
    int e = host_.Seek(handle_, offset, Whence::kBegin, &pos);
    if (e != kDosOk) return e;
    size_t done = 0;
    e = host_.Read(handle_, buffer, n, &done);
    if (e != kDosOk) return e;
    return done == n ? kDosOk : kDosShortRead;
  }

 private:
  Host& host_;
  FileHandle handle_ = kNoHandle;
  int64_t size_ = 0;
};

std::string DosErrorText(int e) { return "DOS error " + Num(e); }

std::string StripDatSuffix(std::string prefix) {
  if (prefix.size() > 4) {
    if (AsciiUpper(prefix.substr(prefix.size() - 4)) == ".DAT") prefix.resize(prefix.size() - 4);
  }
  return prefix;
}

int CompareEntries(std::string_view a, int32_t ra, std::string_view b, int32_t rb,
                   bool duplicates) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (!duplicates || ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

// A key header as stored, with what the checker works out from it.
struct KeyHeaderView : isam::KeyHeader {
  int keyLength = 0;  // derived from the page length (0 when it is not valid)
  int64_t headerPos = 0;
};

KeyHeaderView ParseKeyHeader(const uint8_t* p, int64_t headerPos) {
  KeyHeaderView h;
  static_cast<isam::KeyHeader&>(h) = isam::DecodeKeyHeader(p);
  h.headerPos = headerPos;
  h.keyLength = isam::KeyLengthOfPage(h.pageLength);
  return h;
}

// The files of one table, as far as they could be read.
struct TableFiles {
  std::string prefix;
  RawFile* data = nullptr;
  RawFile* index = nullptr;
  int32_t slotLength = 0;
  int32_t allocatedSlots = 0;
  int32_t firstFreeSlot = -1;
  int32_t freeSlotCount = 0;
  int keyCount = 0;
  int64_t groupLength = 0;
  std::vector<KeyHeaderView> keys;  // index 0 = key 1
};

// Walks one key's tree in order. Every structural finding goes to `report`; entries go to
// `visit`. Pages are marked in `pageState` (0 unseen, 1 on the free chain, 2 in the tree,
// 3 both) so that loops and shared pages are found and the walk always ends.
class TreeWalker {
 public:
  TreeWalker(RawFile& index, const KeyHeaderView& header, int64_t groupLength, int keyNumber,
             std::vector<uint8_t>& pageState, std::function<void(std::string)> report,
             std::function<void(int32_t, std::string_view, int32_t, int)> visit)
      : index_(index),
        h_(header),
        groupLength_(groupLength),
        key_(keyNumber),
        pageState_(pageState),
        report_(std::move(report)),
        visit_(std::move(visit)) {}

  void Run() {
    if (h_.rootPage != 0) Walk(h_.rootPage, 1);
  }
  int leafDepth() const { return leafDepth_; }
  int32_t entries() const { return entries_; }
  int maxDepth() const { return maxDepth_; }
  int ioError() const { return ioError_; }

 private:
  std::string Where(int32_t page) const { return "key " + Num(key_) + " page " + Num(page); }

  void Walk(int32_t page, int depth) {
    if (ioError_) return;
    maxDepth_ = std::max(maxDepth_, depth);
    if (depth > kMaxDepth) {
      report_("key " + Num(key_) + ": tree deeper than " + Num(kMaxDepth) + " levels (page " +
              Num(page) + " at level " + Num(depth) + ")");
      return;
    }
    if (page < 1 || page > h_.allocatedPages) {
      report_(Where(page) + ": child link out of range 1.." + Num(h_.allocatedPages));
      return;
    }
    uint8_t& state = pageState_[size_t(page)];
    if (state & 2) {
      report_(Where(page) + ": reached twice in the tree");
      return;
    }
    if (state & 1) report_(Where(page) + ": in the tree and on the free chain");
    state |= 2;

    std::vector<uint8_t> buf(size_t(h_.pageLength));
    int64_t offset = int64_t(page) * groupLength_ + h_.headerPos;
    int e = index_.ReadAt(offset, buf.data(), buf.size());
    if (e == kDosShortRead) {
      report_(Where(page) + ": lies beyond the end of the index file");
      return;
    }
    if (e != kDosOk) {
      ioError_ = e;
      return;
    }
    int count = isam::PageItemCount(buf.data());
    if (count < 1 || count > kMaxItems) {
      report_(Where(page) + ": ItemCount " + Num(count) + " outside 1..62");
      return;
    }
    if (depth > 1 && count < kMinItems)
      report_(Where(page) + ": holds " + Num(count) + " items, fewer than 31");

    int32_t left = isam::PageLeftChild(buf.data());
    int zeroChildren = left == 0 ? 1 : 0;
    for (int i = 1; i <= count; ++i)
      if (isam::ItemRightChild(isam::PageItem(buf.data(), h_.keyLength, i)) == 0) ++zeroChildren;
    bool leaf = zeroChildren == count + 1;
    if (zeroChildren != 0 && !leaf)
      report_(Where(page) + ": " + Num(zeroChildren) + " of " + Num(count + 1) +
              " children are 0 (a page's children must be all 0 or all non-zero)");
    if (leaf) {
      if (leafDepth_ < 0) {
        leafDepth_ = depth;
      } else if (depth != leafDepth_) {
        report_(Where(page) + ": leaf at level " + Num(depth) + ", other leaves at level " +
                Num(leafDepth_));
      }
    }

    if (left != 0) Walk(left, depth + 1);
    for (int i = 0; i < count; ++i) {
      const uint8_t* item = isam::PageItem(buf.data(), h_.keyLength, i + 1);
      int32_t ref = isam::ItemRecordRef(item);
      int32_t right = isam::ItemRightChild(item);
      size_t length = isam::ItemKeyLength(item);
      if (length > size_t(h_.keyLength)) {
        report_(Where(page) + " item " + Num(i + 1) + ": key length byte " + Num(int64_t(length)) +
                " exceeds the key length " + Num(h_.keyLength));
        length = size_t(h_.keyLength);
      }
      ++entries_;
      visit_(page, std::string_view(reinterpret_cast<const char*>(isam::ItemKey(item)), length),
             ref, i + 1);
      if (right != 0) Walk(right, depth + 1);
      if (ioError_) return;
    }
  }

  RawFile& index_;
  const KeyHeaderView& h_;
  int64_t groupLength_;
  int key_;
  std::vector<uint8_t>& pageState_;
  std::function<void(std::string)> report_;
  std::function<void(int32_t, std::string_view, int32_t, int)> visit_;
  int leafDepth_ = -1;
  int maxDepth_ = 0;
  int32_t entries_ = 0;
  int ioError_ = 0;
};

// The data header: read whole, UpdateOpen 0, and the slot length, slot count and key count
// possible. False (with r.ioError or a violation) when the rest cannot be read by it.
bool ReadDataHeader(TableFiles& t, TableCheck& r) {
  uint8_t dh[kDataHeaderLength];
  int e = t.data->ReadAt(0, dh, sizeof dh);
  if (e == kDosShortRead) {
    r.violations.push_back("data file: " + Num(t.data->size()) + " bytes, shorter than its 21-byte header");
    return false;
  }
  if (e != kDosOk) {
    r.ioError = t.prefix + ".DAT: " + DosErrorText(e);
    return false;
  }
  const isam::DataHeader header = isam::DecodeDataHeader(dh);
  t.allocatedSlots = header.allocatedSlots;
  t.slotLength = header.slotLength;
  t.keyCount = header.keyCount;
  t.firstFreeSlot = header.firstFreeSlot;
  t.freeSlotCount = header.freeSlotCount;
  r.allocatedSlots = t.allocatedSlots;
  r.keyCount = t.keyCount;
  if (header.updateOpen == 1)
    r.violations.push_back("data header: UpdateOpen is 1 (changed and not closed)");
  else if (header.updateOpen != 0)
    r.violations.push_back("data header: UpdateOpen is " + Num(header.updateOpen) + ", not a flag");
  if (t.slotLength < kDataHeaderLength) {
    r.violations.push_back("data header: SlotLength " + Num(t.slotLength) + " is below 21");
    return false;
  }
  if (t.allocatedSlots < 0) {
    r.violations.push_back("data header: AllocatedSlots " + Num(t.allocatedSlots) + " is negative");
    return false;
  }
  if (t.keyCount > isam::kMaxKeys) {
    r.violations.push_back("data header: KeyCount " + Num(t.keyCount) + " exceeds 10");
    return false;
  }
  return true;
}

// The index file opened and each key's header read in turn, each with a page length that
// fits a key length. False (with r.ioError or a violation) when the keys cannot be read.
bool ReadKeyHeaders(TableFiles& t, TableCheck& r, RawFile& indexFile) {
  int e = indexFile.Open(t.prefix + ".IX");
  if (e != kDosOk) {
    if (e == kDosFileNotFound || e == kDosPathNotFound)
      r.violations.push_back("index file " + t.prefix + ".IX is missing (the table has " + Num(t.keyCount) + " keys)");
    else
      r.ioError = t.prefix + ".IX: " + DosErrorText(e);
    return false;
  }
  t.index = &indexFile;
  int64_t pos = 0;
  for (int k = 1; k <= t.keyCount; ++k) {
    uint8_t kh[kKeyHeaderLength];
    e = indexFile.ReadAt(pos, kh, sizeof kh);
    if (e == kDosShortRead) {
      r.violations.push_back("key " + Num(k) + ": header lies beyond the end of the index file");
      return false;
    }
    if (e != kDosOk) {
      r.ioError = t.prefix + ".IX: " + DosErrorText(e);
      return false;
    }
    KeyHeaderView h = ParseKeyHeader(kh, pos);
    if (h.keyLength == 0) {
      r.violations.push_back("key " + Num(k) + ": PageLength " + Num(h.pageLength) +
                             " is not 62 x KeyLength + 564 for a KeyLength of 1 to 35");
      return false;
    }
    t.keys.push_back(h);
    pos += h.pageLength;
  }
  t.groupLength = pos;
  return true;
}

// Reads the data header and, when the table has keys, the key headers. Returns false (with
// r.ioError or a violation) when the rest of the check cannot go on.
bool ReadHeaders(TableFiles& t, TableCheck& r, RawFile& indexFile, bool* haveIndex) {
  *haveIndex = false;
  if (!ReadDataHeader(t, r)) return false;
  if (t.keyCount == 0) {
    // A header that counts no keys beside an index file has lost its keys: the records
    // would be listed by nothing.
    RawFile stray(t.data->host());
    if (stray.Open(t.prefix + ".IX") == kDosOk)
      r.violations.push_back("data header: KeyCount 0, but the index file " + t.prefix + ".IX is there (" +
                             Num(stray.size()) + " bytes)");
    return true;
  }
  if (!ReadKeyHeaders(t, r, indexFile)) return false;
  *haveIndex = true;
  return true;
}

// Walks a free chain (data slots when header is null, else a key's pages). Marks the
// members in `state` (bit 1) and returns how many were found before the chain ended or broke.
int32_t WalkChain(RawFile& file, int32_t head, int32_t allocated, int64_t stride, int64_t base,
                  std::vector<uint8_t>& state, const std::string& what, TableCheck& r,
                  int* ioError) {
  int32_t count = 0;
  int32_t cur = head;
  std::string from = "head";
  while (cur != -1) {
    if (cur < 1 || cur > allocated) {
      r.violations.push_back(what + " free chain: " + from + " links to " + Num(cur) +
                             ", outside 1.." + Num(allocated));
      break;
    }
    if (state[size_t(cur)] & 1) {
      r.violations.push_back(what + " free chain: loops back to " + Num(cur) + " (from " + from +
                             ")");
      break;
    }
    state[size_t(cur)] |= 1;
    ++count;
    uint8_t link[4];
    int e = file.ReadAt(int64_t(cur) * stride + base, link, 4);
    if (e == kDosShortRead) {
      r.violations.push_back(what + " free chain: " + Num(cur) +
                             " lies beyond the end of the file");
      break;
    }
    if (e != kDosOk) {
      *ioError = e;
      break;
    }
    from = Num(cur);
    cur = GetI32(link);
  }
  return count;
}

// "pages 3, 7-9" from a sorted list of numbers.
std::string Ranges(const std::vector<int32_t>& v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += Num(v[i]);
    if (j > i) out += "-" + Num(v[j]);
    i = j + 1;
  }
  return out;
}

void CheckDialog(Host& host, const TableFiles& t, TableCheck& r) {
  RawFile dia(host);
  int e = dia.Open(t.prefix + ".DIA");
  if (e == kDosFileNotFound || e == kDosPathNotFound) return;
  if (e != kDosOk) {
    r.ioError = t.prefix + ".DIA: " + DosErrorText(e);
    return;
  }
  int64_t size = dia.size();
  if (size <= 1) return;  // an empty journal (a 0-byte file would be recreated at open)
  uint8_t head[3] = {0, 0, 0};
  e = dia.ReadAt(0, head, size >= 3 ? 3 : size_t(size));
  if (e != kDosOk) {
    r.ioError = t.prefix + ".DIA: " + DosErrorText(e);
    return;
  }
  int64_t expected = isam::StationFormLength(t.keyCount);
  bool marker = size >= 3 && GetU16(head + 1) == isam::kCleanMarker;
  if (marker && size == expected) return;  // clean station form
  if (marker)
    r.violations.push_back("dialog file: station area of " + Num(size) + " bytes, expected " +
                           Num(expected) + " (a writer did not finish announcing its changes)");
  else
    r.violations.push_back("dialog file: holds an unfinished journal of " + Num(size - 1) +
                           " bytes (the next open undoes it)");
}

// One table opened for a check or a command that only reads it: PREFIX.DAT, and PREFIX.IX
// when the table has keys, with their headers read. The files stay open while this lives.
struct ReadOnlyTable {
  explicit ReadOnlyTable(Host& host) : data(host), index(host) {}
  TableFiles t;
  TableCheck r;
  RawFile data;
  RawFile index;
  bool haveIndex = false;
};

// Opens the files and reads the headers. False when nothing more can be checked: the data
// file cannot be opened (r.ioError), or ReadHeaders stopped (r.ioError or a violation).
bool OpenTable(const std::string& prefixIn, ReadOnlyTable* o) {
  o->t.prefix = StripDatSuffix(prefixIn);
  o->r.prefix = o->t.prefix;
  int e = o->data.Open(o->t.prefix + ".DAT");
  if (e != kDosOk) {
    o->r.ioError = o->t.prefix + ".DAT: " +
                   (e == kDosFileNotFound || e == kDosPathNotFound ? "no such file" : DosErrorText(e));
    return false;
  }
  o->t.data = &o->data;
  return ReadHeaders(o->t, o->r, o->index, &o->haveIndex);
}

// The same for a command that lists: what stopped the opening as one line in *error.
bool OpenReadOnlyTable(const std::string& prefixIn, ReadOnlyTable* o, std::string* error) {
  if (OpenTable(prefixIn, o)) return true;
  if (!o->r.ioError.empty())
    *error = o->r.ioError;
  else if (!o->r.violations.empty())
    *error = o->r.violations.back();
  else
    *error = "the table's headers cannot be read";
  return false;
}

// ---- Data file: its size, the rest of slot 0, the deleted chain. Marks the deleted slots in
// slotState (bit 1). False when the rest cannot be checked: counts beyond the file, a slot
// length longer than the file, or an I/O error.
bool CheckDataFile(ReadOnlyTable& o, const TableCheckOptions& options, std::vector<uint8_t>& slotState) {
  const TableFiles& t = o.t;
  TableCheck& r = o.r;
  RawFile& data = o.data;
  const int64_t slotLength = t.slotLength;
  const int64_t wantData = (int64_t(t.allocatedSlots) + 1) * slotLength;
  if (data.size() < wantData) {
    r.violations.push_back("data file: " + Num(data.size()) + " bytes, " + Num(t.allocatedSlots) +
                           " slots need " + Num(wantData));
  } else if (data.size() > wantData) {
    r.notes.push_back("data file: " + Num(data.size() - wantData) +
                      " bytes after the last slot (left by an add that did not complete; the "
                      "next add overwrites them)");
  }
  // Stop here, before a slot of the header's length is read into memory.
  if (data.size() < slotLength || t.allocatedSlots > data.size() / slotLength) return false;
  std::vector<uint8_t> slot0(static_cast<size_t>(slotLength));
  int e = data.ReadAt(0, slot0.data(), slot0.size());
  if (e == kDosOk) {
    if (std::any_of(slot0.begin() + kDataHeaderLength, slot0.end(), [](uint8_t b) { return b != 0; }))
      r.violations.push_back("data file: slot 0 holds non-zero bytes after the header");
  } else if (e != kDosShortRead) {
    r.ioError = t.prefix + ".DAT: " + DosErrorText(e);
    return false;
  }
  slotState.assign(size_t(t.allocatedSlots) + 1, 0);
  int io = 0;
  const int32_t deleted = WalkChain(data, t.firstFreeSlot, t.allocatedSlots, slotLength, 0, slotState, "data", r, &io);
  if (io) {
    r.ioError = t.prefix + ".DAT: " + DosErrorText(io);
    return false;
  }
  r.deletedSlots = deleted;
  if (options.collectEntries)
    for (int32_t slot = 1; slot <= t.allocatedSlots; ++slot)
      if (!(slotState[size_t(slot)] & 1)) r.liveSlots.push_back(slot);
  if (deleted != t.freeSlotCount)
    r.violations.push_back("data header: FreeSlotCount " + Num(t.freeSlotCount) + ", chain holds " + Num(deleted));
  return true;
}

// ---- Index file as a whole: its size against the largest key's pages, and group 0 zero
// after each key's header. False on an I/O error.
bool CheckIndexFile(ReadOnlyTable& o, const TableCheckOptions& options) {
  const TableFiles& t = o.t;
  TableCheck& r = o.r;
  RawFile& indexFile = o.index;
  int32_t groups = 0;
  for (const KeyHeaderView& h : t.keys) groups = std::max(groups, h.allocatedPages);
  const int64_t wantIndex = (int64_t(groups) + 1) * t.groupLength;
  if (indexFile.size() < wantIndex) {
    r.violations.push_back("index file: " + Num(indexFile.size()) + " bytes, " + Num(groups) + " groups of " +
                           Num(t.groupLength) + " need " + Num(wantIndex));
  } else if (indexFile.size() > wantIndex) {
    (options.exactIndexSize ? r.violations : r.notes)
        .push_back("index file: " + Num(indexFile.size() - wantIndex) +
                   " bytes after the last group (left by an add that did not complete; "
                   "the next new page overwrites them)");
  }
  std::vector<uint8_t> group0(size_t(t.groupLength));
  int e = indexFile.ReadAt(0, group0.data(), group0.size());
  if (e == kDosOk) {
    for (size_t k = 0; k < t.keys.size(); ++k) {
      auto begin = group0.begin() + t.keys[k].headerPos + kKeyHeaderLength;
      auto end = group0.begin() + t.keys[k].headerPos + t.keys[k].pageLength;
      if (std::any_of(begin, end, [](uint8_t b) { return b != 0; }))
        r.violations.push_back("key " + Num(int64_t(k + 1)) + ": non-zero bytes in group 0 after its header");
    }
  } else if (e != kDosShortRead) {
    r.ioError = t.prefix + ".IX: " + DosErrorText(e);
    return false;
  }
  return true;
}

// A key header's own fields: AllocatedPages not negative, AllowDuplicates a flag, RootPage
// among the pages. False when the tree cannot be walked (a page count beyond the file is
// named with the index file's size).
bool CheckKeyHeader(const KeyHeaderView& h, const std::string& what, const RawFile& indexFile, int64_t groupLength,
                    TableCheck& r) {
  if (h.allocatedPages < 0) {
    r.violations.push_back(what + ": AllocatedPages " + Num(h.allocatedPages) + " is negative");
    return false;
  }
  if (h.allowDuplicates > 1)
    r.violations.push_back(what + ": AllowDuplicates is " + Num(h.allowDuplicates) + ", not a flag");
  if (h.allocatedPages > indexFile.size() / groupLength) return false;
  if (h.rootPage < 0 || h.rootPage > h.allocatedPages) {
    r.violations.push_back(what + ": RootPage " + Num(h.rootPage) + " outside 0.." + Num(h.allocatedPages));
    return false;
  }
  return true;
}

// The entries of one key as the tree walk meets them: each sorts after the one before, and
// (with recordRefsLive) names a live slot that no other entry of the key names.
class KeyEntryRules {
 public:
  KeyEntryRules(const std::string& what, bool duplicates, int32_t allocatedSlots,
                const std::vector<uint8_t>& slotState, const TableCheckOptions& options, TableCheck& r)
      : what_(what), duplicates_(duplicates), allocatedSlots_(allocatedSlots), slotState_(slotState),
        options_(options), r_(r) {
    if (options.recordRefsLive) namedAt_.assign(size_t(allocatedSlots) + 1, 0);
  }

  void Visit(int32_t page, std::string_view key, int32_t ref, int item) {
    const std::string at = what_ + " page " + Num(page) + " item " + Num(item);
    CheckOrder(at, key, ref);
    if (options_.recordRefsLive) CheckRecordRef(at, page, ref);
    if (options_.collectEntries) r_.entries.back().push_back({ref, std::string(key)});
    havePrev_ = true;
    prevKey_.assign(key);
    prevRef_ = ref;
    prevPage_ = page;
    prevItem_ = item;
  }

 private:
  void CheckOrder(const std::string& at, std::string_view key, int32_t ref) {
    if (havePrev_ && CompareEntries(prevKey_, prevRef_, key, ref, duplicates_) >= 0)
      r_.violations.push_back(at + ": entry (" + ShowBytes(key) + ", " + Num(ref) + ") does not sort after (" +
                              ShowBytes(prevKey_) + ", " + Num(prevRef_) + ") of page " + Num(prevPage_) +
                              " item " + Num(prevItem_));
  }

  // Each record has one text in a key: a record named twice means another lost its entry.
  void CheckRecordRef(const std::string& at, int32_t page, int32_t ref) {
    if (ref < 1 || ref > allocatedSlots_) {
      r_.violations.push_back(at + ": RecordRef " + Num(ref) + " outside 1.." + Num(allocatedSlots_));
    } else if (slotState_[size_t(ref)] & 1) {
      r_.violations.push_back(at + ": RecordRef " + Num(ref) + " names a deleted slot");
    } else if (namedAt_[size_t(ref)] != 0) {
      r_.violations.push_back(at + ": RecordRef " + Num(ref) + " is named a second time in " + what_ +
                              " (first on page " + Num(namedAt_[size_t(ref)]) + ")");
    } else {
      namedAt_[size_t(ref)] = page;
    }
  }

  const std::string& what_;
  const bool duplicates_;
  const int32_t allocatedSlots_;
  const std::vector<uint8_t>& slotState_;
  const TableCheckOptions& options_;
  TableCheck& r_;
  std::vector<int32_t> namedAt_;  // per slot: page of the first entry naming it (0 = none)
  bool havePrev_ = false;
  std::string prevKey_;
  int32_t prevRef_ = 0, prevPage_ = 0;
  int prevItem_ = 0;
};

// Every page of a key is in its tree or on its free chain.
void CheckPagesAccounted(const std::vector<uint8_t>& pageState, int32_t allocatedPages, const std::string& what,
                         TableCheck& r) {
  std::vector<int32_t> orphans;
  for (int32_t p = 1; p <= allocatedPages; ++p)
    if (pageState[size_t(p)] == 0) orphans.push_back(p);
  if (!orphans.empty())
    r.violations.push_back(what + ": " + (orphans.size() == 1 ? "page " : "pages ") + Ranges(orphans) +
                           " neither in the tree nor on the free chain");
}

// ---- One key: its header, its free chain, its tree and its entries, and every page
// accounted for. False on an I/O error.
bool CheckKey(ReadOnlyTable& o, size_t k, const std::vector<uint8_t>& slotState, const TableCheckOptions& options) {
  const TableFiles& t = o.t;
  TableCheck& r = o.r;
  RawFile& indexFile = o.index;
  const KeyHeaderView& h = t.keys[k];
  const int keyNumber = int(k + 1);
  const std::string what = "key " + Num(keyNumber);
  r.entriesFound.push_back(0);
  r.treeDepth.push_back(0);
  if (options.collectEntries) r.entries.emplace_back();
  if (!CheckKeyHeader(h, what, indexFile, t.groupLength, r)) return true;

  std::vector<uint8_t> pageState(size_t(h.allocatedPages) + 1, 0);
  int io = 0;
  const int32_t freePages =
      WalkChain(indexFile, h.firstFreePage, h.allocatedPages, t.groupLength, h.headerPos, pageState, what, r, &io);
  if (io) {
    r.ioError = t.prefix + ".IX: " + DosErrorText(io);
    return false;
  }
  if (freePages != h.freePageCount)
    r.violations.push_back(what + ": FreePageCount " + Num(h.freePageCount) + ", chain holds " + Num(freePages));

  KeyEntryRules rules(what, h.allowDuplicates != 0, t.allocatedSlots, slotState, options, r);
  TreeWalker walker(
      indexFile, h, t.groupLength, keyNumber, pageState,
      [&r](std::string line) { r.violations.push_back(std::move(line)); },
      [&rules](int32_t page, std::string_view key, int32_t ref, int item) { rules.Visit(page, key, ref, item); });
  walker.Run();
  if (walker.ioError()) {
    r.ioError = t.prefix + ".IX: " + DosErrorText(walker.ioError());
    return false;
  }
  r.entriesFound.back() = walker.entries();
  r.treeDepth.back() = walker.maxDepth();
  if (walker.entries() != h.entryCount)
    r.violations.push_back(what + ": EntryCount " + Num(h.entryCount) + ", the tree holds " + Num(walker.entries()));
  CheckPagesAccounted(pageState, h.allocatedPages, what, r);
  return true;
}

// A key header whose root and page count fit the index file, so that its tree can be walked.
bool WalkableHeader(const KeyHeaderView& h, const RawFile& index, int64_t groupLength) {
  return h.allocatedPages >= 0 && h.rootPage >= 0 && h.rootPage <= h.allocatedPages &&
         h.allocatedPages <= index.size() / groupLength;
}

}  // namespace

std::string TableCheck::Summary() const {
  if (!ioError.empty()) return prefix + ": cannot be checked: " + ioError;
  if (!violations.empty())
    return prefix + ": " + Num(int64_t(violations.size())) +
           (violations.size() == 1 ? " violation" : " violations");
  std::string s = prefix + ": sound: " + Num(allocatedSlots) + " slots (" + Num(deletedSlots) +
                  " deleted), " + Num(keyCount) + (keyCount == 1 ? " key" : " keys");
  for (size_t k = 0; k < entriesFound.size(); ++k)
    s += (k == 0 ? ": " : ", ") + std::string("key ") + Num(int64_t(k + 1)) + " " +
         Num(entriesFound[k]) + " entries/" + Num(treeDepth[k]) + " levels";
  return s;
}

// The three checks in turn: the data file, the index file with every key, the dialog file.
// A check that cannot go on ends the table's check there.
TableCheck InspectTable(Host& host, const std::string& prefix, const TableCheckOptions& options) {
  ReadOnlyTable o(host);
  if (!OpenTable(prefix, &o)) return o.r;
  std::vector<uint8_t> slotState;
  if (!CheckDataFile(o, options, slotState)) return o.r;
  if (o.haveIndex) {
    if (!CheckIndexFile(o, options)) return o.r;
    for (size_t k = 0; k < o.t.keys.size(); ++k)
      if (!CheckKey(o, k, slotState, options)) return o.r;
  }
  CheckDialog(host, o.t, o.r);
  return o.r;
}

std::vector<std::string> CheckTable(Host& host, const std::string& prefix) {
  TableCheck r = InspectTable(host, prefix);
  if (!r.ioError.empty()) return {r.Summary()};
  return r.violations;
}

bool ReadKeyEntries(Host& host, const std::string& prefixIn, int keyNumber,
                    std::vector<KeyEntryView>* entries, std::string* error) {
  entries->clear();
  ReadOnlyTable o(host);
  if (!OpenReadOnlyTable(prefixIn, &o, error)) return false;
  if (!o.haveIndex) {
    *error = "the table has no keys";
    return false;
  }
  TableFiles& t = o.t;
  RawFile& indexFile = o.index;
  if (keyNumber < 1 || keyNumber > t.keyCount) {
    *error = "key " + Num(keyNumber) + ": the table has keys 1 to " + Num(t.keyCount);
    return false;
  }
  const KeyHeaderView& h = t.keys[size_t(keyNumber - 1)];
  if (!WalkableHeader(h, indexFile, t.groupLength)) {
    *error = "key " + Num(keyNumber) + ": damaged header (RootPage " + Num(h.rootPage) +
             ", AllocatedPages " + Num(h.allocatedPages) + ")";
    return false;
  }
  std::vector<uint8_t> pageState(size_t(h.allocatedPages) + 1, 0);
  std::vector<std::string> problems;
  TreeWalker walker(
      indexFile, h, t.groupLength, keyNumber, pageState,
      [&problems](std::string line) { problems.push_back(std::move(line)); },
      [entries](int32_t, std::string_view key, int32_t ref, int) {
        entries->push_back({ref, std::string(key)});
      });
  walker.Run();
  if (walker.ioError()) {
    *error = t.prefix + ".IX: " + DosErrorText(walker.ioError());
    return false;
  }
  return true;
}

bool SignificantImage(Host& host, const std::string& prefixIn, std::string* image,
                      std::string* error) {
  image->clear();
  ReadOnlyTable o(host);
  if (!OpenReadOnlyTable(prefixIn, &o, error)) return false;
  TableFiles& t = o.t;
  RawFile& data = o.data;
  RawFile& indexFile = o.index;
  const bool haveIndex = o.haveIndex;
  int e = kDosOk;
  auto put32 = [image](int64_t v) {
    uint8_t b[4];
    PutI32(b, int32_t(v));
    image->append(reinterpret_cast<const char*>(b), 4);
  };
  std::string bytes(size_t(data.size()), '\0');
  e = data.ReadAt(0, bytes.data(), bytes.size());
  if (e != kDosOk) {
    *error = t.prefix + ".DAT: " + DosErrorText(e);
    return false;
  }
  *image += "DAT";
  put32(data.size());
  *image += bytes;
  if (!haveIndex) return true;

  *image += "IX";
  for (const KeyHeaderView& h : t.keys) {
    uint8_t kh[kKeyHeaderLength];
    e = indexFile.ReadAt(h.headerPos, kh, sizeof kh);
    if (e != kDosOk) {
      *error = t.prefix + ".IX: " + DosErrorText(e);
      return false;
    }
    kh[isam::kKeyHeaderReservedByte] = 0;  // not maintained
    image->append(reinterpret_cast<const char*>(kh), sizeof kh);
  }
  for (size_t k = 0; k < t.keys.size(); ++k) {
    const KeyHeaderView& h = t.keys[k];
    if (!WalkableHeader(h, indexFile, t.groupLength)) {
      *error = "key " + Num(int64_t(k + 1)) + ": damaged header";
      return false;
    }
    std::vector<uint8_t> pageState(size_t(h.allocatedPages) + 1, 0);
    TableCheck scratch;
    int io = 0;
    WalkChain(indexFile, h.firstFreePage, h.allocatedPages, t.groupLength, h.headerPos, pageState, "key",
              scratch, &io);
    TreeWalker walker(
        indexFile, h, t.groupLength, int(k + 1), pageState, [](std::string) {},
        [](int32_t, std::string_view, int32_t, int) {});
    walker.Run();
    if (io || walker.ioError()) {
      *error = t.prefix + ".IX: " + DosErrorText(io ? io : walker.ioError());
      return false;
    }
    std::vector<uint8_t> page(size_t(h.pageLength));
    for (int32_t p = 1; p <= h.allocatedPages; ++p) {
      uint8_t state = pageState[size_t(p)];
      if (state == 0) continue;
      e = indexFile.ReadAt(int64_t(p) * t.groupLength + h.headerPos, page.data(), page.size());
      if (e != kDosOk) {
        *error =
            t.prefix + ".IX: page " + Num(p) + " of key " + Num(int64_t(k + 1)) + " cannot be read";
        return false;
      }
      put32(p);
      if (state & 2) {
        int count = std::min<int>(isam::PageItemCount(page.data()), kMaxItems);
        *image += 'P';
        image->append(reinterpret_cast<const char*>(page.data()), isam::kPageHeadLength);
        for (int i = 1; i <= count; ++i) {
          const uint8_t* item = isam::PageItem(page.data(), h.keyLength, i);
          size_t length = std::min<size_t>(isam::ItemKeyLength(item), size_t(h.keyLength));
          image->append(reinterpret_cast<const char*>(item), isam::kItemHeadLength + length);
        }
      } else {
        *image += 'F';
        image->append(reinterpret_cast<const char*>(page.data()), 4);
      }
    }
  }
  return true;
}

std::string ShowBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    uint8_t b = uint8_t(ch);
    if (b < 0x20 || b >= 0x80 || b == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string ShowText(std::string_view cp437Text) {
  std::string escaped;
  for (char ch : cp437Text) {
    uint8_t b = uint8_t(ch);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      escaped += hex;
    } else {
      escaped += ch;
    }
  }
  return Cp437ToUtf8(escaped);
}

}  // namespace bx::tools
