// Randomized adds and removes against an in-memory model, with the tree's invariants
// checked from the files along the way and a cursor that keeps stepping (and
// repositioning) between the changes.
//
// The run is fixed by its seed. BULLETIX_BTREE_RANDOM_SCALE=n multiplies the number of
// operations by n for a longer run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "btree_fixture.h"

namespace bx::btreetest {
namespace {

using isam::KeySpec;

struct RandomCase {
  const char* name;
  uint8_t keyLength;
  bool dup;
  int buffers;  // page buffers in the pool
  bool journaled;
  int operations;
  uint32_t seed;
};
const RandomCase kRandomCases[] = {
    // Grows past 4000 entries: three levels, so interior pages rotate, borrow and merge.
    {"length 1, duplicates, 8 buffers", 1, true, 8, false, 20000, 11},
    {"length 1, unique, 300 buffers, journaled", 1, false, 300, true, 1500, 12},
    {"length 5, unique, 8 buffers, journaled", 5, false, 8, true, 5000, 13},
    {"length 5, duplicates, 300 buffers", 5, true, 300, false, 5000, 14},
    {"length 35, unique, 8 buffers", 35, false, 8, false, 4000, 15},
    {"length 35, duplicates, 8 buffers, journaled", 35, true, 8, true, 4000, 16},
};

// The entry order of an index: std::string compares bytes as unsigned and puts a prefix
// first, exactly as the index does; record numbers count only with duplicates.
struct ModelOrder {
  bool dup;
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.first != b.first) return a.first < b.first;
    return dup && a.second < b.second;
  }
};
using Model = std::set<Entry, ModelOrder>;

class RandomRun {
 public:
  explicit RandomRun(const RandomCase& c)
      : c_(c), f_(c.buffers), model_(ModelOrder{c.dup}), random_(c.seed) {}

  void Go() {
    ASSERT_EQ(f_.CreateAndOpen({KeySpec{c_.keyLength, c_.dup}}, c_.journaled), 0);
    int scale = 1;
    if (const char* s = std::getenv("BULLETIX_BTREE_RANDOM_SCALE")) scale = std::max(1, std::atoi(s));
    const int total = c_.operations * scale;
    for (int op = 0; op < total; op++) {
      // Grow for the first 60 percent, then shrink, so that merges and root shrinks come.
      const int addPercent = op < total * 6 / 10 ? 70 : 25;
      if (int(Pick(100)) < addPercent) {
        Add();
      } else {
        Remove();
      }
      StepCursor();
      if (::testing::Test::HasFatalFailure()) return;
      if (op % 400 == 399) Checkpoint();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "after operation " << op;
        return;
      }
    }
    // Empty the index: the root page ends on the free chain with every other page.
    while (!model_.empty()) {
      auto it = std::next(model_.begin(), long(Pick(uint32_t(model_.size()))));
      ASSERT_EQ(f_.Remove(1, it->second, it->first), 0);
      model_.erase(it);
    }
    EXPECT_EQ(f_.Key(1).rootPage, 0);
    Checkpoint();
    if (c_.operations >= 20000) {
      EXPECT_GE(deepest_, 3);
    }
    EXPECT_EQ(f_.Key(1).freeCount, f_.Key(1).allocatedCount);
  }

 private:
  uint32_t Pick(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_); }

  std::string RandomKey() {
    // A small alphabet, so that keys share prefixes and collide; a few bytes above 127.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOP\x80\xE9\xFF";
    const size_t alphabet = sizeof kAlphabet - 1;
    size_t length = Pick(20) == 0 ? 0 : 1 + Pick(c_.keyLength);
    if (c_.keyLength > 8 && Pick(2)) length = std::min<size_t>(length, 6);
    std::string k;
    for (size_t i = 0; i < length; i++) k += kAlphabet[Pick(uint32_t(alphabet))];
    return k;
  }

  void Add() {
    // With duplicates few record numbers make equal pairs likely; a 1-character key needs
    // more of them for the tree to grow.
    const uint32_t records = !c_.dup ? 1000000 : c_.keyLength == 1 ? 5000 : 60;
    Entry e{RandomKey(), int32_t(1 + Pick(records))};
    if (!model_.empty() && Pick(10) == 0) e = *std::next(model_.begin(), long(Pick(uint32_t(model_.size()))));
    const bool present = model_.count(e) > 0;
    ASSERT_EQ(f_.Add(1, e.second, e.first), present ? isam::kDuplicateEntry : 0);
    if (!present) model_.insert(e);
  }

  void Remove() {
    Entry e{RandomKey(), int32_t(1 + Pick(60))};
    if (!model_.empty() && Pick(8) != 0) e = *std::next(model_.begin(), long(Pick(uint32_t(model_.size()))));
    auto it = model_.find(e);
    ASSERT_EQ(f_.Remove(1, e.second, e.first), it != model_.end() ? 0 : isam::kRemoveNotFound);
    if (it != model_.end()) model_.erase(it);
  }

  // One KeyNext or KeyPrev from the entry last returned: after a change the index
  // repositions from that entry, whether or not it is still stored.
  void StepCursor() {
    const bool forward = Pick(3) != 0;
    std::optional<Entry> want;
    if (!cursor_) {
      if (!model_.empty()) want = forward ? *model_.begin() : *model_.rbegin();
    } else if (forward) {
      auto it = model_.upper_bound(*cursor_);
      if (it != model_.end()) want = *it;
    } else {
      auto it = model_.lower_bound(*cursor_);
      if (it != model_.begin()) want = *std::prev(it);
    }
    Entry e = cursor_.value_or(Entry{"", 0});
    int16_t s = forward ? f_.Next(1, &e) : f_.Prev(1, &e);
    if (want) {
      ASSERT_EQ(s, 0);
      ASSERT_EQ(e, *want);
    } else {
      ASSERT_EQ(s, forward ? isam::kEndOfIndex : isam::kStartOfIndex);
    }
    cursor_ = want;
  }

  void Checkpoint() {
    std::vector<Entry> want(model_.begin(), model_.end());
    EXPECT_EQ(f_.Key(1).entryCount, int32_t(want.size()));
    EXPECT_EQ(f_.Walk(1, true), want);
    EXPECT_EQ(f_.Walk(1, false), want);
    for (int i = 0; i < 20; i++) Probe();
    if (!c_.journaled) {
      ASSERT_EQ(f_.Reopen(), 0);  // puts every page on disk
    }
    TableCheck check = f_.Check({false, true});
    ASSERT_TRUE(check.Sound()) << check.Report();
    EXPECT_EQ(check.entries[1], want);
    deepest_ = std::max(deepest_, check.shapes[1].depth);
    cursor_.reset();
    f_.engine->KeyReset(f_.table, 1);
  }

  // KeyFind and KeySearch of a random key against the model.
  void Probe() {
    std::string key = RandomKey();
    auto at = model_.lower_bound(Entry{key, INT32_MIN});
    int32_t rec = 0;
    int16_t s = f_.Find(1, key, &rec);
    if (at != model_.end() && at->first == key) {
      EXPECT_EQ(s, 0) << key;
      EXPECT_EQ(rec, at->second) << key;
    } else {
      EXPECT_EQ(s, isam::kKeyNotFound) << key;
    }
    std::string searched = key;
    f_.engine->KeySearch(f_.table, 1, rec, searched);
    // The search probe is (key, 0): with duplicates an entry of record 0 or below would
    // come first, but record numbers here start at 1.
    if (at != model_.end()) {
      EXPECT_EQ(f_.Status(), 0);
      EXPECT_EQ(Entry(searched, rec), *at);
    } else {
      EXPECT_EQ(f_.Status(), isam::kSearchNoEntry);
    }
  }

  const RandomCase& c_;
  TableFixture f_;
  Model model_;
  std::mt19937 random_;
  std::optional<Entry> cursor_;
  int deepest_ = 0;
};

TEST(BtreeRandom, AddsAndRemovesAgainstAModel) {
  for (const auto& c : kRandomCases) {
    SCOPED_TRACE(c.name);
    RandomRun run(c);
    run.Go();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace bx::btreetest
