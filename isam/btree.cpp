// B-tree search, navigation, insertion and removal of one key's index.
//
// Pages are laid out in isam/layout.h; this file works on pages unpacked by the pool (Page
// in internal/pool.h, items 1..ItemCount).
//
// Invariants of a key's tree after every completed operation:
//   - entries ascend by CompareEntry: key bytes as unsigned values over the shorter length,
//     then the shorter string first, then (only with AllowDuplicates) the record numbers as
//     signed 32-bit values; no two entries compare equal;
//   - every page but the root holds 31..62 items, the root 1..62; RootPage 0 = empty index;
//   - all children of a leaf are 0, all children of an interior page non-zero, and every
//     leaf lies at the same depth (at most 8 levels);
//   - the key header's EntryCount is the number of entries.
//
// Current position (KeyDescriptor::path): path[1] is the root level; for every entry but
// the last, index names the child the walk went into (0 = LeftChild, i = RightChild of item
// i); the last entry's index is the current item. pathDepth 0 = no current entry. An add or
// remove clears positionValid without touching the path, and the next KeyNext/KeyPrev then
// repositions from the entry the caller last received. Each step hands out an entry beyond
// the one handed out (or received) before it (KeyDescriptor::lastKey, StepTo); a step that
// cannot is walking a damaged index and ends with the damage status.
//
// Buffers: a Buffer* from the pool stays valid only until the next pool call that may evict
// (the pool may have as few as 8 buffers). Every step therefore fetches its pages again by
// number, and the multi-page rearrangements (rotation, borrow, merge) work on copies of the
// pages and store each copy back through a fresh fetch.
//
// Journal (Journaled tables). Every page is journaled once per operation before its first
// change; pages taken new from the allocator are never journaled (they join the operation's
// journaled set at once so that nothing can journal their stale contents). The key header's
// image is captured when the operation starts. KeyRemove journals it at once (its merges
// and a root shrink change the chain and the root during the descent, and an undo must
// find the image whatever failed after them); KeyAdd
// journals it at its first page allocation with Relink = the chain link held by a page taken
// from the free chain (else -2), or at the end with -2 when it took no page.
//
// Several takes from the free chain in one KeyAdd (a split and a new root, or splits on two
// levels, while freed pages wait on the chain): the header image's single Relink restores
// only the first taken page's link. For every further take from the chain, before the taken
// page can reach the file, one journal write adds two header entries for the key:
//   (1) the start image with FirstFreePage := the page just taken and Relink := the link
//       that page held (the FirstFree after the take);
//   (2) the unmodified start image with Relink -2.
// Undo replays entries in file order: (1) gives the taken page back, which writes its link
// into it again, and (2) then loads the start image, so after the whole journal the chain
// and the header are exactly as before the operation. Both entries go out in one write, so
// a stop between them cannot leave (1) as the last header entry (a write cut short by a
// full disk is cut back from the journal); the journal stays in the plain format of page
// images and header images. Such a taken page's buffer is marked
// journaled, so that the pool's write-ahead rule flushes the journal before the page is
// ever written.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "isam/internal/btree.h"
#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {

int CompareEntry(std::string_view probeKey, int32_t probeRecord, const Item& item,
                 bool allowDuplicates) {
  size_t itemLength = std::min<size_t>(item.length, kMaxKeyLength);
  size_t n = std::min(probeKey.size(), itemLength);
  int c = n ? std::memcmp(probeKey.data(), item.chars, n) : 0;  // unsigned bytes
  if (c != 0) return c < 0 ? -1 : 1;
  if (probeKey.size() != itemLength) return probeKey.size() < itemLength ? -1 : 1;
  if (allowDuplicates && probeRecord != item.recordRef) {
    return probeRecord < item.recordRef ? -1 : 1;
  }
  return 0;
}

namespace {

std::string_view CutKey(std::string_view k) { return k.substr(0, std::min<size_t>(k.size(), kMaxKeyLength)); }

// The item's key as handed out, in the page; it is copied into the caller's string in place,
// so that a walk over the index does not allocate a string for every step.
std::string_view KeyText(const Item& item) { return CutKey(item.Key()); }

// A tree whose shape contradicts its invariants (a cycle, a page deeper than 8 levels, a
// page with no items where one is needed) can only come from a damaged index file. There
// is no status of its own for it; it is reported like a damaged free chain.
bool Damaged(EngineState& st) {
  st.Fail(kChainDamaged);
  return false;
}

// Binary search of a page as every tree walk does it: lo := 1, hi := ItemCount; repeat
// mid := (lo + hi) div 2, compare, hi := mid - 1 when probe <= item, lo := mid + 1 when
// probe >= item, until hi < lo. lo - hi > 1 means the last comparison was equal (at mid);
// otherwise item[hi] < probe < item[hi + 1].
struct SearchResult {
  int lo = 1;
  int hi = 0;
  int mid = 0;
  bool found = false;
};

SearchResult SearchPage(const Page& p, std::string_view key, int32_t record, bool dup) {
  SearchResult r;
  r.hi = p.itemCount;
  if (r.hi < 1) return r;
  do {
    r.mid = (r.lo + r.hi) / 2;
    int c = CompareEntry(key, record, p.items[r.mid], dup);
    if (c <= 0) r.hi = r.mid - 1;
    if (c >= 0) r.lo = r.mid + 1;
  } while (r.hi >= r.lo);
  r.found = r.lo - r.hi > 1;
  return r;
}

int32_t ChildAt(const Page& p, int index) {
  return index == 0 ? p.leftChild : p.items[index].rightChild;
}

// One key of one table, for the duration of one call.
struct Tree {
  EngineState& st;
  IsamTable& t;
  uint16_t key;
  KeyDescriptor& d;

  Tree(EngineState& s, IsamTable& table, int k)
      : st(s), t(table), key(uint16_t(k)), d(table.descriptors[size_t(k)]) {}

  // The pool refuses a page claiming more than 62 items, so items[itemCount] is always valid.
  // A root or child link outside the key's pages is damage: reading such a page would take
  // one that the allocator may hand out again, so nothing is read or written through it.
  Buffer* Get(int32_t page) {
    if (page < 1 || page > d.allocatedCount) {
      st.Fail(kIndexDamaged);
      return nullptr;
    }
    return PoolGetPage(st, t, page, key);
  }
  bool Journal(Buffer* b) { return !t.journaled || JournalPage(st, t, b); }
  bool JournalNumber(int32_t page) {
    Buffer* b = Get(page);
    return b && Journal(b);
  }
  bool Copy(int32_t page, Page* out) {
    Buffer* b = Get(page);
    if (b) *out = b->page;
    return b != nullptr;
  }
  bool Store(int32_t page, const Page& p) {
    Buffer* b = Get(page);
    if (!b) return false;
    b->page = p;
    PoolMarkDirty(b);
    return true;
  }
};

// ---- Search and navigation.

// Builds the path to the probe. Returns false on a read failure (status set); *found tells
// whether an equal entry exists (its record number is then stored into probeRecord). On a
// miss the last path entry names the greatest entry before the probe, or the path is empty.
bool Locate(Tree& tr, std::string_view probeKey, int32_t& probeRecord, bool* found) {
  KeyDescriptor& d = tr.d;
  d.positionValid = false;
  d.lastValid = false;
  *found = false;
  d.pathDepth = 0;
  int32_t page = d.rootPage;
  while (page != 0 && !*found) {
    if (d.pathDepth >= kMaxDepth) return Damaged(tr.st);
    d.pathDepth++;
    d.path[d.pathDepth].page = page;
    Buffer* b = tr.Get(page);
    if (!b) return false;
    SearchResult r = SearchPage(b->page, probeKey, probeRecord, d.allowDuplicates);
    int hi = r.hi;
    if (r.found) {
      *found = true;
      probeRecord = b->page.items[r.mid].recordRef;
      hi = r.mid;
    } else {
      page = ChildAt(b->page, hi);
    }
    d.path[d.pathDepth].index = uint8_t(hi);
  }
  if (!*found) {
    while (d.pathDepth > 0 && d.path[d.pathDepth].index == 0) d.pathDepth--;
  }
  d.positionValid = true;
  if (!*found) tr.st.succeeded = false;  // a miss: not succeeded, status stays 0
  return true;
}

bool ReturnItem(Tree& tr, Buffer* b, int index, int32_t& recordNumber, std::string& key) {
  if (index < 1 || index > b->page.itemCount) return Damaged(tr.st);
  recordNumber = b->page.items[index].recordRef;
  key = KeyText(b->page.items[index]);
  return true;
}

// Returns the item a step reached, which must lie beyond the one the step before returned
// (direction +1: above it, -1: below it), as entries ascend strictly in a sound tree. A
// damaged index whose links lead into a page already walked (a cycle, or a page that two
// parents name) would otherwise hand out its entries again and again, and a walk over all
// users would never end. As every step hands out an entry of the file, in strict order,
// a walk of a damaged index still ends.
bool StepTo(Tree& tr, Buffer* b, int index, int direction, int32_t& recordNumber, std::string& key) {
  KeyDescriptor& d = tr.d;
  if (index < 1 || index > b->page.itemCount) return Damaged(tr.st);
  const Item& item = b->page.items[index];
  if (d.lastValid && CompareEntry(d.lastKey, d.lastRecord, item, d.allowDuplicates) * direction >= 0) {
    d.lastValid = false;
    d.pathDepth = 0;
    return Damaged(tr.st);
  }
  if (!ReturnItem(tr, b, index, recordNumber, key)) return false;
  d.lastKey = key;
  d.lastRecord = recordNumber;
  d.lastValid = true;
  return true;
}

// The end of a step, once the descent has reached a leaf (b, at the path's last entry): climbs
// while the position stands at its page's edge in the step's direction (+1: past the last
// item, -1: before the first), then hands out the item beside it there; at the tree's edge
// the walk has ended (kEndOfIndex going forward, kStartOfIndex going back).
void FinishStep(Tree& tr, Buffer* b, int direction, int32_t& recordNumber, std::string& key) {
  KeyDescriptor& d = tr.d;
  const bool forward = direction > 0;
  if (d.pathDepth > 0) {
    auto atEdge = [&](int index) { return forward ? index == b->page.itemCount : index == 0; };
    while (d.pathDepth >= 2 && atEdge(d.path[d.pathDepth].index)) {
      d.pathDepth--;
      b = tr.Get(d.path[d.pathDepth].page);
      if (!b) return;
    }
    PathEntry& last = d.path[d.pathDepth];
    // Going forward the item is the one after the position; going back, the one at it.
    if (forward ? last.index < b->page.itemCount : last.index >= 1) {
      if (forward) last.index++;
      if (!StepTo(tr, b, last.index, direction, recordNumber, key)) return;
    } else {
      d.pathDepth = 0;
    }
  }
  if (d.pathDepth == 0) {
    d.lastValid = false;
    tr.st.Fail(forward ? kEndOfIndex : kStartOfIndex);
  }
  d.positionValid = true;
}

// One step in the direction (+1 forward, -1 back) from a valid position, or to the first
// (going back: the last) entry when pathDepth is 0: from the position down to a leaf, along
// the leftmost children going forward and the rightmost going back, then on to the item.
void Step(Tree& tr, int direction, int32_t& recordNumber, std::string& key) {
  KeyDescriptor& d = tr.d;
  const bool forward = direction > 0;
  d.positionValid = false;
  Buffer* b = nullptr;
  int32_t next = d.rootPage;
  if (d.pathDepth > 0) {
    b = tr.Get(d.path[d.pathDepth].page);
    if (!b) return;
    PathEntry& at = d.path[d.pathDepth];
    // A position past the page's items, or a step back from before its first, is a
    // damaged path.
    if (at.index > b->page.itemCount || (!forward && at.index == 0)) {
      Damaged(tr.st);
      return;
    }
    if (!forward) at.index--;
    next = ChildAt(b->page, at.index);
  }
  while (next != 0) {
    if (d.pathDepth >= kMaxDepth) {
      Damaged(tr.st);
      return;
    }
    if (forward) {
      d.pathDepth++;
      d.path[d.pathDepth] = {next, 0};
      b = tr.Get(next);
      if (!b) return;
      next = b->page.leftChild;
    } else {
      b = tr.Get(next);
      if (!b) return;
      const int count = b->page.itemCount;
      if (count == 0) {  // a page without items has no rightmost child to go down
        Damaged(tr.st);
        return;
      }
      d.pathDepth++;
      d.path[d.pathDepth] = {next, uint8_t(count)};
      next = b->page.items[count].rightChild;
    }
  }
  FinishStep(tr, b, direction, recordNumber, key);
}

// Builds the path afresh at the entry the caller last received (key k, recordNumber), for a
// step that goes on from it after the index changed (or was read again from the file). The
// step must hand out an entry beyond the received one: in a damaged index the search may
// land where the walk has already been.
bool Reposition(Tree& tr, int32_t& recordNumber, std::string_view k, bool* found = nullptr) {
  const std::string received(CutKey(k));
  const int32_t receivedRecord = recordNumber;
  bool hit = false;
  if (!Locate(tr, received, recordNumber, &hit)) return false;
  tr.st.Clear();
  tr.d.lastKey = received;
  tr.d.lastRecord = receivedRecord;
  tr.d.lastValid = true;
  if (found) *found = hit;
  return true;
}

// A failed lookup whose status is 0 or of the not-found range reports `code`.
void MapNotFound(EngineState& st, int16_t code) {
  if (!st.succeeded && (st.status == 0 || (st.status >= kNotFoundFirst && st.status <= kNotFoundLast))) {
    st.status = code;
  }
}

}  // namespace

void DoKeyFind(EngineState& st, IsamTable& t, int key, int32_t& recordNumber,
               std::string_view k) {
  Tree tr(st, t, key);
  std::string_view probe = CutKey(k);
  recordNumber = 0;
  bool found = false;
  if (Locate(tr, probe, recordNumber, &found) && !found && st.status == 0 &&
      tr.d.allowDuplicates) {
    // The probe (key, 0) sorts before every entry of that key: the next entry is the one
    // with the lowest record number, if the key is stored at all.
    st.Clear();
    std::string scratch;
    Step(tr, +1, recordNumber, scratch);
    if (st.succeeded && scratch != probe) st.succeeded = false;
  }
  MapNotFound(st, kKeyNotFound);
}

void DoKeySearch(EngineState& st, IsamTable& t, int key, int32_t& recordNumber,
                 std::string& k) {
  Tree tr(st, t, key);
  if (k.size() > size_t(kMaxKeyLength)) k.resize(kMaxKeyLength);
  std::string probe = k;
  recordNumber = 0;
  bool found = false;
  if (Locate(tr, probe, recordNumber, &found) && !found && st.status == 0) {
    st.Clear();
    Step(tr, +1, recordNumber, k);
  }
  MapNotFound(st, kSearchNoEntry);
}

void DoKeyReset(EngineState&, IsamTable& t, int key) {
  KeyDescriptor& d = t.descriptors[size_t(key)];
  d.pathDepth = 0;
  d.positionValid = true;
  d.lastValid = false;
}

void DoKeyNext(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k) {
  Tree tr(st, t, key);
  if (tr.d.pathDepth == 0) {
    DoKeyReset(st, t, key);
  } else if (!tr.d.positionValid) {
    // The index changed since the path was built: continue after the entry the caller
    // last received, whether or not it is still stored.
    if (!Reposition(tr, recordNumber, k)) return;
  }
  Step(tr, +1, recordNumber, k);
}

void DoKeyPrev(EngineState& st, IsamTable& t, int key, int32_t& recordNumber, std::string& k) {
  Tree tr(st, t, key);
  if (tr.d.pathDepth == 0) {
    DoKeyReset(st, t, key);
  } else if (!tr.d.positionValid) {
    bool found = false;
    if (!Reposition(tr, recordNumber, k, &found)) return;
    if (!found) {
      // Locate left the greatest entry before the probe as current: that is the answer.
      if (tr.d.pathDepth == 0) {
        tr.d.lastValid = false;
        st.Fail(kStartOfIndex);
        return;
      }
      const PathEntry& last = tr.d.path[tr.d.pathDepth];
      Buffer* b = tr.Get(last.page);
      if (b) StepTo(tr, b, last.index, -1, recordNumber, k);
      return;
    }
  }
  Step(tr, -1, recordNumber, k);
}

namespace {

// ---- Insertion and removal.

using ItemRun = std::array<Item, 2 * kMaxItems + 3>;  // items 1..n of a rearrangement

struct Change : Tree {
  std::string_view probeKey;
  int32_t probeRecord;
  Item carry;
  bool pending = false;    // the carry still waits for a page
  bool duplicate = false;  // KeyAdd met an equal entry

  Change(EngineState& s, IsamTable& table, int k, std::string_view pk, int32_t pr)
      : Tree(s, table, k), probeKey(pk), probeRecord(pr) {}
};

// Takes a new page from the key's allocator (through the pool) and keeps the journal able
// to restore the free chain (see the top of this file). Returns nullptr on failure.
Buffer* TakeNewPage(Change& c, int32_t* pageNumber) {
  KeyDescriptor& d = c.d;
  const int32_t firstFree = d.firstFree, freeCount = d.freeCount, allocated = d.allocatedCount;
  Buffer* b = PoolNewPage(c.st, c.t, c.key, pageNumber);
  if (!b) return nullptr;
  if (!c.t.journaled) return b;
  OpJournal& op = c.st.op;
  bool ok = true;
  if (!op.headerWritten) {
    ok = JournalHeader(c.st, c.t, c.key, op.header, d.tookFromChain ? d.firstFree : kNoRelink);
    if (ok) op.headerWritten = true;
  } else if (d.tookFromChain) {
    HeaderImage taken = op.header;
    PutI32(taken.bytes, *pageNumber);  // FirstFreePage of the image := the page just taken
    int32_t journalEnd = 0;
    ok = FileSize(c.st, c.t.dialogFile, &journalEnd) &&
         JournalHeaderPair(c.st, c.t, c.key, taken, d.firstFree, op.header, kNoRelink);
    // A write cut short (a full disk) may have kept entry (1) without (2): cut the journal
    // back, so that the undo ends with the start image.
    if (!ok && journalEnd > 0) FileTruncateAt(c.st, c.t.dialogFile, journalEnd);
  }
  if (!ok) {
    // Nothing in the journal covers this take: put the allocator back as it was.
    PoolReleaseBuffer(c.st, b);
    d.firstFree = firstFree;
    d.freeCount = freeCount;
    d.allocatedCount = allocated;
    return nullptr;
  }
  if (d.tookFromChain) {
    op.chainTakes++;
    PoolMarkJournaled(c.st, b);
  }
  op.pages.emplace_back(c.key, *pageNumber);
  return b;
}

// Rotation on overflow: page `page` (full, index j in `parent`) passes items through the
// parent to a neighbour that has room, taking the carry after its item h.
bool TryRotate(Change& c, int32_t page, int j, int32_t parent, int h, bool* rotated) {
  *rotated = false;
  if (j < 0) return true;  // the root has no neighbour
  Buffer* b = c.Get(parent);
  if (!b) return false;
  const bool partnerRight = j < b->page.itemCount;
  if (!partnerRight && j == 0) return Damaged(c.st);
  const int sep = partnerRight ? j + 1 : j;  // parent item between the pair
  const int32_t partner = partnerRight ? b->page.items[j + 1].rightChild
                          : j == 1     ? b->page.leftChild
                                       : b->page.items[j - 1].rightChild;
  b = c.Get(partner);
  if (!b) return false;
  if (b->page.itemCount >= kMaxItems) return true;
  if (!c.JournalNumber(parent) || !c.JournalNumber(partner)) return false;

  Page par, own, other;
  if (!c.Copy(parent, &par) || !c.Copy(page, &own) || !c.Copy(partner, &other)) return false;
  Page& left = partnerRight ? own : other;
  Page& right = partnerRight ? other : own;
  const int32_t rightNumber = partnerRight ? partner : page;
  const int s = other.itemCount;

  // L items, M (its RightChild := R's LeftChild), R items; the carry after item h of P.
  ItemRun run;
  int n = 0;
  auto put = [&](const Page& p, bool withCarry) {
    for (int i = 1; i <= p.itemCount; i++) {
      if (withCarry && i == h + 1) run[size_t(++n)] = c.carry;
      run[size_t(++n)] = p.items[i];
    }
    if (withCarry && h == p.itemCount) run[size_t(++n)] = c.carry;
  };
  put(left, partnerRight);
  Item m = par.items[sep];
  m.rightChild = right.leftChild;
  run[size_t(++n)] = m;
  put(right, !partnerRight);

  // The full page with its carried item (kMaxItems + 1) and the partner's s items, less the
  // separator that goes up, shared as evenly as they go.
  const int ownShare = (kMaxItems + 1 + s + 1) / 2, otherShare = (kMaxItems + 1 + s) / 2;
  const int nL = partnerRight ? ownShare : otherShare;
  for (int i = 1; i <= nL; i++) left.items[i] = run[size_t(i)];
  left.itemCount = uint16_t(nL);
  Item up = run[size_t(nL + 1)];
  right.leftChild = up.rightChild;
  for (int i = nL + 2; i <= n; i++) right.items[i - nL - 1] = run[size_t(i)];
  right.itemCount = uint16_t(n - nL - 1);
  up.rightChild = rightNumber;
  par.items[sep] = up;

  const int32_t leftNumber = partnerRight ? page : partner;
  if (!c.Store(leftNumber, left) || !c.Store(rightNumber, right) || !c.Store(parent, par)) {
    return false;
  }
  *rotated = true;
  return true;
}

// Splits full page `page` with the carry after item h: it keeps S[1..31], a new page gets
// S[33..63], and S[32] rises as the new carry pointing at the new page.
bool Split(Change& c, int32_t page, int h) {
  Buffer* b = c.Get(page);
  if (!b) return false;
  ItemRun s;
  int n = 0;
  for (int i = 1; i <= b->page.itemCount; i++) {
    if (i == h + 1) s[size_t(++n)] = c.carry;
    s[size_t(++n)] = b->page.items[i];
  }
  if (h == b->page.itemCount) s[size_t(++n)] = c.carry;

  int32_t newNumber = 0;
  Buffer* nb = TakeNewPage(c, &newNumber);
  if (!nb) return false;
  nb->page.itemCount = kMinItems;
  nb->page.leftChild = s[32].rightChild;
  for (int i = 1; i <= kMinItems; i++) nb->page.items[i] = s[size_t(32 + i)];
  PoolMarkDirty(nb);

  b = c.Get(page);
  if (!b) return false;
  for (int i = 1; i <= kMinItems; i++) b->page.items[i] = s[size_t(i)];
  b->page.itemCount = kMinItems;
  PoolMarkDirty(b);

  c.carry = s[32];
  c.carry.rightChild = newNumber;
  return true;  // the carry stays pending
}

// Inserts the carry into page `page` (index j in `parent`) after item h.
bool InsertCarry(Change& c, int32_t page, int j, int32_t parent, int h) {
  Buffer* b = c.Get(page);
  if (!b) return false;
  if (!c.Journal(b)) return false;
  Page& p = b->page;
  if (p.itemCount < kMaxItems) {
    for (int i = p.itemCount; i > h; i--) p.items[i + 1] = p.items[i];
    p.items[h + 1] = c.carry;
    p.itemCount++;
    c.pending = false;
    PoolMarkDirty(b);
    return true;
  }
  bool rotated = false;
  if (!TryRotate(c, page, j, parent, h, &rotated)) return false;
  if (rotated) {
    c.pending = false;
    return true;
  }
  return Split(c, page, h);
}

bool InsertDescent(Change& c, int32_t page, int j, int32_t parent, int level) {
  if (page == 0) {
    c.carry = Item{};
    c.carry.recordRef = c.probeRecord;
    c.carry.rightChild = 0;
    c.carry.SetKey(c.probeKey);
    c.pending = true;
    return true;
  }
  if (level > kMaxDepth) return Damaged(c.st);
  Buffer* b = c.Get(page);
  if (!b) return false;
  SearchResult r = SearchPage(b->page, c.probeKey, c.probeRecord, c.d.allowDuplicates);
  if (r.found) {
    c.pending = false;
    c.duplicate = true;
    return true;
  }
  if (!InsertDescent(c, ChildAt(b->page, r.hi), r.hi, page, level + 1)) return false;
  if (c.pending) return InsertCarry(c, page, j, parent, r.hi);
  return true;
}

// Repairs child `child` (index j in `parent`) that fell to 30 items, by borrowing from a
// neighbour or merging with it. *parentUnder tells whether the parent fell below 31.
bool Repair(Change& c, int32_t parent, int32_t child, int j, bool* parentUnder) {
  *parentUnder = false;
  Buffer* b = c.Get(parent);
  if (!b) return false;
  const bool partnerRight = j < b->page.itemCount;
  if (!partnerRight && j == 0) return Damaged(c.st);
  const int sep = partnerRight ? j + 1 : j;
  const int32_t partner = partnerRight ? b->page.items[j + 1].rightChild
                          : j == 1     ? b->page.leftChild
                                       : b->page.items[j - 1].rightChild;
  if (!c.Get(child) || !c.Get(partner)) return false;
  if (!c.JournalNumber(parent) || !c.JournalNumber(child) || !c.JournalNumber(partner)) {
    return false;
  }
  Page par, own, other;
  if (!c.Copy(parent, &par) || !c.Copy(child, &own) || !c.Copy(partner, &other)) return false;
  const int s = other.itemCount;
  const int k = (s - 30) / 2;
  const int cc = own.itemCount;

  if (k >= 1) {
    if (partnerRight) {
      // The separator comes down after the child's items, then the partner's first k - 1
      // items; the partner's item k rises as the new separator.
      Item down = par.items[sep];
      down.rightChild = other.leftChild;
      own.items[cc + 1] = down;
      for (int i = 1; i <= k - 1; i++) own.items[cc + 1 + i] = other.items[i];
      Item up = other.items[k];
      other.leftChild = up.rightChild;
      up.rightChild = partner;
      par.items[sep] = up;
      for (int i = 1; i <= s - k; i++) other.items[i] = other.items[i + k];
    } else {
      // Mirror image: the child's items move up by k, the separator lands at k, the
      // partner's last k - 1 items fill 1..k-1, and partner item s - k + 1 rises.
      for (int i = cc; i >= 1; i--) own.items[i + k] = own.items[i];
      Item down = par.items[sep];
      down.rightChild = own.leftChild;
      own.items[k] = down;
      for (int i = 1; i <= k - 1; i++) own.items[i] = other.items[s - k + 1 + i];
      Item up = other.items[s - k + 1];
      own.leftChild = up.rightChild;
      up.rightChild = child;
      par.items[sep] = up;
    }
    own.itemCount = uint16_t(cc + k);
    other.itemCount = uint16_t(s - k);
    return c.Store(child, own) && c.Store(partner, other) && c.Store(parent, par);
  }

  // Merge: the left page of the pair takes the separator and every item of the right page.
  Page& left = partnerRight ? own : other;
  const Page& right = partnerRight ? other : own;
  const int32_t leftNumber = partnerRight ? child : partner;
  const int32_t rightNumber = partnerRight ? partner : child;
  if (left.itemCount + 1 + right.itemCount > kMaxItems) return Damaged(c.st);
  Item down = par.items[sep];
  down.rightChild = right.leftChild;
  int n = left.itemCount;
  left.items[++n] = down;
  for (int i = 1; i <= right.itemCount; i++) left.items[++n] = right.items[i];
  left.itemCount = uint16_t(n);
  for (int i = sep; i < par.itemCount; i++) par.items[i] = par.items[i + 1];
  par.itemCount--;
  if (!c.Store(leftNumber, left) || !c.Store(parent, par)) return false;
  Buffer* freed = c.Get(rightNumber);
  if (!freed || !PoolFreePage(c.st, c.t, freed)) return false;
  *parentUnder = par.itemCount <= 30;
  return true;
}

// Replaces item m of page `target` by its predecessor, the last item of the rightmost leaf
// below `node`; each level on the way back up repairs its last child if that underflowed.
bool ReplaceByPredecessor(Change& c, int32_t node, int32_t target, int m, int level,
                          bool* underflow) {
  *underflow = false;
  if (level > kMaxDepth) return Damaged(c.st);
  Buffer* b = c.Get(node);
  if (!b) return false;
  const int count = b->page.itemCount;
  if (count == 0) return Damaged(c.st);
  const int32_t next = b->page.items[count].rightChild;
  if (next != 0) {
    bool childUnder = false;
    if (!ReplaceByPredecessor(c, next, target, m, level + 1, &childUnder)) return false;
    return !childUnder || Repair(c, node, next, count, underflow);
  }
  if (!c.Journal(b)) return false;
  Item predecessor = b->page.items[count];
  Buffer* tb = c.Get(target);
  if (!tb || !c.Journal(tb)) return false;
  predecessor.rightChild = tb->page.items[m].rightChild;
  tb->page.items[m] = predecessor;
  PoolMarkDirty(tb);
  b = c.Get(node);
  if (!b) return false;
  b->page.itemCount--;
  *underflow = b->page.itemCount <= 30;
  PoolMarkDirty(b);
  return true;
}

bool RemoveDescent(Change& c, int32_t page, int level, bool* found, bool* underflow) {
  *found = false;
  *underflow = false;
  if (page == 0) return true;
  if (level > kMaxDepth) return Damaged(c.st);
  Buffer* b = c.Get(page);
  if (!b) return false;
  SearchResult r = SearchPage(b->page, c.probeKey, c.probeRecord, c.d.allowDuplicates);
  const int32_t child = ChildAt(b->page, r.hi);  // the child left of the searched position
  bool childUnder = false;
  if (r.found) {
    *found = true;
    if (child == 0) {
      if (!c.Journal(b)) return false;
      Page& p = b->page;
      for (int i = r.mid; i < p.itemCount; i++) p.items[i] = p.items[i + 1];
      p.itemCount--;
      *underflow = p.itemCount <= 30;
      PoolMarkDirty(b);
      return true;
    }
    if (!ReplaceByPredecessor(c, child, page, r.mid, level + 1, &childUnder)) return false;
  } else {
    if (!RemoveDescent(c, child, level + 1, found, &childUnder)) return false;
    if (!*found) return true;
  }
  return !childUnder || Repair(c, page, child, r.hi, underflow);
}

// Steps 1 and 2 of both operations: new journal set, modified marking, header image.
bool BeginChange(Change& c, bool journalHeaderNow) {
  JournalBegin(c.st);
  if (!MarkModified(c.st, c.t)) return false;
  if (c.t.journaled) {
    OpJournal& op = c.st.op;
    op.header = CaptureHeader(c.t, c.key);
    op.headerKey = c.key;
    op.headerWritten = false;
    op.chainTakes = 0;
    if (journalHeaderNow) {
      if (!JournalHeader(c.st, c.t, c.key, op.header, kNoRelink)) return false;
      op.headerWritten = true;
    }
  }
  c.d.positionValid = false;
  return true;
}

// Steps 4 to 7: the journaled end (flushes, pages and headers written), the entry count,
// undo or commit, and the not-found mapping.
void EndChange(Change& c, bool ran, bool success, int delta, int16_t undoneCode,
               int16_t notFoundCode) {
  EngineState& st = c.st;
  IsamTable& t = c.t;
  const bool flushes = NonNetOrSingleUser(st, t);
  if (!ran && st.status == 0) st.Fail(kDosFailure);  // a failure must never be committed
  if (ran && st.status == 0) {
    if (t.journaled) {
      bool ok = true;
      if (!st.op.headerWritten) {
        ok = JournalHeader(st, t, c.key, st.op.header, kNoRelink);
        if (ok) st.op.headerWritten = true;
      }
      if (ok && flushes) {
        ok = FileFlush(st, &t, t.dialogFile, true);
        if (ok) PoolClearJournaled(st);
      }
      if (ok && success) {
        c.d.entryCount += delta;
        c.d.headerDirty = true;
      }
      if (ok) ok = PoolWriteTable(st, t, false);
      if (ok && flushes) FileFlush(st, &t, t.indexFile, false);
    } else if (success) {
      c.d.entryCount += delta;
      c.d.headerDirty = true;
    }
  }
  if (t.journaled) {
    if (st.status != 0) {
      st.Clear();
      if (JournalUndo(st, t)) st.Fail(undoneCode);
    } else {
      JournalCommit(st, t);
    }
    PoolClearJournaled(st);
  }
  if (st.status == 0 && !success) {
    st.succeeded = false;
    st.status = notFoundCode;
  }
}

}  // namespace

void DoKeyAdd(EngineState& st, IsamTable& t, int key, int32_t recordNumber, std::string_view k) {
  std::string_view probe = CutKey(k);
  if (probe.size() > t.descriptors[size_t(key)].keyLength) {
    st.Fail(kKeyTooLong);
    return;
  }
  if (t.descriptors[size_t(key)].entryCount == INT32_MAX) {  // no page room reaches this count
    st.Fail(kHeaderDamaged);
    return;
  }
  Change c(st, t, key, probe, recordNumber);
  bool ran = BeginChange(c, false);
  if (ran) {
    ran = InsertDescent(c, c.d.rootPage, -1, 0, 1);
    if (ran && c.pending) {
      // The root split (or the index was empty): a new root of one item.
      int32_t newRoot = 0;
      Buffer* b = TakeNewPage(c, &newRoot);
      ran = b != nullptr;
      if (ran) {
        b->page.itemCount = 1;
        b->page.leftChild = c.d.rootPage;
        b->page.items[1] = c.carry;
        c.d.rootPage = newRoot;
        c.pending = false;
        PoolMarkDirty(b);
      }
    }
  }
  EndChange(c, ran, ran && !c.duplicate, +1, kKeyAddUndone, kDuplicateEntry);
}

void DoKeyRemove(EngineState& st, IsamTable& t, int key, int32_t recordNumber,
                 std::string_view k) {
  Change c(st, t, key, CutKey(k), recordNumber);
  bool found = false;
  bool ran = BeginChange(c, true);
  if (ran) {
    bool underflow = false;
    const int32_t root = c.d.rootPage;
    ran = RemoveDescent(c, root, 1, &found, &underflow);
    if (ran && found && underflow) {
      Buffer* b = c.Get(root);
      ran = b != nullptr;
      if (ran && b->page.itemCount == 0) {
        // The root lost its last item: its only child (or nothing) becomes the root.
        ran = c.Journal(b);
        if (ran) {
          c.d.rootPage = b->page.leftChild;
          ran = PoolFreePage(st, t, b);
        }
      }
    }
  }
  EndChange(c, ran, ran && found, -1, kKeyRemoveUndone, kRemoveNotFound);
}

}  // namespace bx::isam
