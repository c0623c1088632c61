// Search and navigation of one key's index: lookups, walks, duplicates, repositioning.
#include <gtest/gtest.h>

#include "btree_fixture.h"

namespace bx::btreetest {
namespace {

using isam::KeySpec;

// Checks one key's index from the bare entry comparison up to a tree of several levels. The
// comparison table fixes the order that the later tests rely on: key bytes first, then record
// number where duplicates are allowed. Those tests fill an index through TableFixture, take a
// position with a lookup or a reset, and step from it, comparing key and record as one Entry. The
// position lives in the open table between calls, so the order of the calls is part of each test.
// The Entry passed to a step is input as well as output: it names the place to step from.
struct CompareCase {
  const char* probe;
  int32_t probeRecord;
  const char* item;
  int32_t itemRecord;
  bool dup;
  int want;
};
const CompareCase kCompareCases[] = {
    {"ABC", 0, "ABCD", 0, false, -1},    // the shorter string first
    {"ABD", 0, "ABCD", 0, false, 1},     // the first differing byte decides
    {"a", 0, "Z", 0, false, 1},          // 97 after 90
    {"\x80", 0, "z", 0, false, 1},       // bytes compare unsigned
    {"SMITH", 7, "SMITH", 12, true, -1}, // duplicates: by record number
    {"SMITH", 12, "SMITH", 7, true, 1},
    {"SMITH", -5, "SMITH", 3, true, -1}, // record numbers are signed
    {"SMITH", 7, "SMITH", 12, false, 0}, // without duplicates the record is ignored
    {"", 0, "A", 0, false, -1},
    {"", 0, "", 0, false, 0},
};

// The result is compared exactly, not by sign, so a CompareEntry returning a byte difference such
// as 7 instead of 1 would fail here.
TEST(BtreeCompare, EntryOrder) {
  for (const auto& c : kCompareCases) {
    isam::Item item;
    item.SetKey(c.item);
    item.recordRef = c.itemRecord;
    EXPECT_EQ(isam::CompareEntry(c.probe, c.probeRecord, item, c.dup), c.want)
        << c.probe << "/" << c.probeRecord << " vs " << c.item << "/" << c.itemRecord;
  }
}

TEST(BtreeSearch, EmptyIndexReportsNotFoundAndEnds) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{10, false}}, false), 0);
  int32_t rec = 0;
  std::string key = "X";
  EXPECT_EQ(f.Find(1, "X", &rec), isam::kKeyNotFound);
  // KeySearch returns nothing; its outcome is read from the engine's status afterwards.
  f.engine->KeySearch(f.table, 1, rec, key);
  EXPECT_EQ(f.Status(), isam::kSearchNoEntry);
  Entry e;
  EXPECT_EQ(f.Next(1, &e), isam::kEndOfIndex);
  EXPECT_EQ(f.Prev(1, &e), isam::kStartOfIndex);
  // Reads the class of the last status, the start of index from Prev: running off an index is
  // class 1, not damage.
  EXPECT_EQ(f.engine->IsamStatusClass(), 1);
  EXPECT_EQ(f.Remove(1, 1, "X"), isam::kRemoveNotFound);
}

class ThreeNames : public ::testing::Test {
 protected:
  // The keys go in out of order, ANN last, so a walk that followed insertion order would be
  // noticed.
  void SetUp() override {
    ASSERT_EQ(f.CreateAndOpen({KeySpec{10, false}}, false), 0);
    ASSERT_EQ(f.Add(1, 2, "BOB"), 0);
    ASSERT_EQ(f.Add(1, 3, "CAT"), 0);
    ASSERT_EQ(f.Add(1, 1, "ANN"), 0);
  }
  // The key is taken by value because KeySearch overwrites it with the key it found. A failure
  // comes back as an Entry named "status", so one comparison covers both outcomes.
  Entry Search(std::string key) {
    int32_t rec = -1;
    f.engine->KeySearch(f.table, 1, rec, key);
    return f.Status() == 0 ? Entry{key, rec} : Entry{"status", f.Status()};
  }
  TableFixture f;
};

TEST_F(ThreeNames, SearchFindsTheFirstEntryAtOrAfterTheKey) {
  EXPECT_EQ(Search("B"), (Entry{"BOB", 2}));
  EXPECT_EQ(Search("CAT"), (Entry{"CAT", 3}));
  EXPECT_EQ(Search(""), (Entry{"ANN", 1}));
  // CZ sorts after CAT, since Z follows A in the second byte, and nothing is stored beyond CAT.
  EXPECT_EQ(Search("CZ"), (Entry{"status", isam::kSearchNoEntry}));
  int32_t rec = 0;
  EXPECT_EQ(f.Find(1, "BOB", &rec), 0);
  EXPECT_EQ(rec, 2);
  // Find wants the whole key: neither a beginning of BOB nor a longer key starting with it
  // matches, although KeySearch would settle on a neighbour.
  EXPECT_EQ(f.Find(1, "BO", &rec), isam::kKeyNotFound);
  EXPECT_EQ(f.Find(1, "BOBB", &rec), isam::kKeyNotFound);
}

TEST_F(ThreeNames, WalksWrapAroundAfterTheEnd) {
  f.engine->KeyReset(f.table, 1);
  Entry e;
  std::vector<Entry> got;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(f.Next(1, &e), 0);
    got.push_back(e);
  }
  EXPECT_EQ(got, (std::vector<Entry>{{"ANN", 1}, {"BOB", 2}, {"CAT", 3}}));
  // The end is reported once, as a status without an entry; only the call after it wraps to the
  // first entry.
  EXPECT_EQ(f.Next(1, &e), isam::kEndOfIndex);
  ASSERT_EQ(f.Next(1, &e), 0);
  EXPECT_EQ(e, (Entry{"ANN", 1}));
  // Backward: from the start reported, the next KeyPrev yields the last entry.
  EXPECT_EQ(f.Prev(1, &e), isam::kStartOfIndex);
  ASSERT_EQ(f.Prev(1, &e), 0);
  EXPECT_EQ(e, (Entry{"CAT", 3}));
}

TEST_F(ThreeNames, StepsFromAFoundEntry) {
  int32_t rec = 0;
  Entry e;
  ASSERT_EQ(f.Find(1, "BOB", &rec), 0);
  ASSERT_EQ(f.Prev(1, &e), 0);
  EXPECT_EQ(e, (Entry{"ANN", 1}));
  // Prev has moved the position to ANN, so BOB must be found again; otherwise Next would return
  // BOB instead of CAT.
  ASSERT_EQ(f.Find(1, "BOB", &rec), 0);
  ASSERT_EQ(f.Next(1, &e), 0);
  EXPECT_EQ(e, (Entry{"CAT", 3}));
}

TEST_F(ThreeNames, RepositionsAfterTheCurrentEntryWasRemoved) {
  for (bool forward : {true, false}) {
    int32_t rec = 0;
    ASSERT_EQ(f.Find(1, "BOB", &rec), 0);
    ASSERT_EQ(f.Remove(1, rec, "BOB"), 0);
    // The step is given the entry just removed, so it has to find the gap BOB left and go to the
    // neighbour on the side asked for.
    Entry e{"BOB", rec};
    ASSERT_EQ(forward ? f.Next(1, &e) : f.Prev(1, &e), 0);
    EXPECT_EQ(e, forward ? (Entry{"CAT", 3}) : (Entry{"ANN", 1}));
    // Puts BOB back so the backward pass starts from the same three entries.
    ASSERT_EQ(f.Add(1, 2, "BOB"), 0);
  }
}

TEST_F(ThreeNames, RepositionsAroundAnEntryAddedMeanwhile) {
  int32_t rec = 0;
  ASSERT_EQ(f.Find(1, "BOB", &rec), 0);
  // BOBBY falls between BOB and CAT, so a successor remembered from before the add would be wrong.
  ASSERT_EQ(f.Add(1, 4, "BOBBY"), 0);
  Entry e{"BOB", 2};
  ASSERT_EQ(f.Next(1, &e), 0);
  EXPECT_EQ(e, (Entry{"BOBBY", 4}));
  // The caller's entry is no longer stored and is not the last one returned: KeyPrev
  // gives the greatest entry before it without a further step.
  ASSERT_EQ(f.Add(1, 5, "BOA"), 0);
  // BOAZ was never stored and lies between BOA and BOB. BOA is already the answer; one more step
  // back would give ANN.
  e = {"BOAZ", 0};
  ASSERT_EQ(f.Prev(1, &e), 0);
  EXPECT_EQ(e, (Entry{"BOA", 5}));
  ASSERT_EQ(f.Remove(1, 1, "ANN"), 0);
  ASSERT_EQ(f.Remove(1, 5, "BOA"), 0);
  // With ANN and BOA gone, BOB is the smallest entry, so nothing lies before ANN.
  e = {"ANN", 1};
  EXPECT_EQ(f.Prev(1, &e), isam::kStartOfIndex);
}

TEST(BtreeSearch, DuplicatesAreOrderedByRecordNumber) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{10, true}}, false), 0);
  ASSERT_EQ(f.Add(1, 12, "SMITH"), 0);
  ASSERT_EQ(f.Add(1, 7, "SMITH"), 0);
  ASSERT_EQ(f.Add(1, 3, "JONES"), 0);
  int32_t rec = 0;
  // Find lands on the lowest record number of equal keys, 7, although 12 was added first.
  ASSERT_EQ(f.Find(1, "SMITH", &rec), 0);
  EXPECT_EQ(rec, 7);
  Entry e;
  ASSERT_EQ(f.Next(1, &e), 0);
  EXPECT_EQ(e, (Entry{"SMITH", 12}));
  EXPECT_EQ(f.Next(1, &e), isam::kEndOfIndex);
  EXPECT_EQ(f.Find(1, "SMIT", &rec), isam::kKeyNotFound);
  EXPECT_EQ(f.Find(1, "SMITHS", &rec), isam::kKeyNotFound);
  ASSERT_EQ(f.Find(1, "JONES", &rec), 0);
  EXPECT_EQ(rec, 3);
  std::string key = "K";
  f.engine->KeySearch(f.table, 1, rec, key);
  ASSERT_EQ(f.Status(), 0);
  EXPECT_EQ(Entry(key, rec), (Entry{"SMITH", 7}));
  // Removal with duplicates takes the exact entry only.
  EXPECT_EQ(f.Remove(1, 8, "SMITH"), isam::kRemoveNotFound);
  ASSERT_EQ(f.Remove(1, 7, "SMITH"), 0);
  ASSERT_EQ(f.Find(1, "SMITH", &rec), 0);
  EXPECT_EQ(rec, 12);
}

TEST(BtreeSearch, ProbeLongerThanTheKeyLengthSortsAfterWhatItBeginsWith) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{3, false}}, false), 0);
  ASSERT_EQ(f.Add(1, 1, "ABC"), 0);
  ASSERT_EQ(f.Add(1, 2, "ABD"), 0);
  int32_t rec = 0;
  // The probe is not cut to the key length of 3: shortened to ABC it would match record 1, but in
  // full it sorts after ABC and reaches ABD.
  std::string key = "ABCXYZ";
  f.engine->KeySearch(f.table, 1, rec, key);
  ASSERT_EQ(f.Status(), 0);
  EXPECT_EQ(Entry(key, rec), (Entry{"ABD", 2}));
  EXPECT_EQ(f.Find(1, "ABCX", &rec), isam::kKeyNotFound);
  EXPECT_EQ(f.Add(1, 3, "ABCX"), isam::kKeyTooLong);
}

// Navigation across the levels of a tree: every entry of a parent page is met on the way
// back up, in both directions, and a lookup lands on entries of interior pages too.
TEST(BtreeSearch, WalksAndFindsAcrossLevels) {
  TableFixture f;
  ASSERT_EQ(f.CreateAndOpen({KeySpec{5, false}}, false), 0);
  std::vector<Entry> want;
  for (int i = 0; i < 3000; i++) {
    // 7919 and 3000 have no common factor, so the remainders do not repeat: 0, 1919, 838 and so
    // on. The largest product, about 23.7 million, fits an int.
    int n = (i * 7919) % 3000;  // every number once, scattered
    ASSERT_EQ(f.Add(1, n + 1, NumberKey(n)), 0) << n;
  }
  for (int n = 0; n < 3000; n++) want.emplace_back(NumberKey(n), n + 1);
  EXPECT_EQ(f.Walk(1, true), want);
  // The backward walk is compared with the same ascending list as the forward one.
  EXPECT_EQ(f.Walk(1, false), want);
  for (int n = 0; n < 3000; n += 37) {
    int32_t rec = 0;
    ASSERT_EQ(f.Find(1, NumberKey(n), &rec), 0);
    EXPECT_EQ(rec, n + 1);
    Entry e;
    // Key 0 has no predecessor, so stepping back from it would report the start of the index.
    if (n > 0) {
      ASSERT_EQ(f.Prev(1, &e), 0);
      EXPECT_EQ(e, want[size_t(n - 1)]);
      ASSERT_EQ(f.Next(1, &e), 0);
      EXPECT_EQ(e, want[size_t(n)]);
    }
  }
  ASSERT_EQ(f.Close(), 0);
  TableCheck c = f.Check();
  EXPECT_TRUE(c.Sound()) << c.Report();
  // Makes sure the tree really has more than one level; in a single leaf the walks above would
  // prove nothing about crossing pages.
  EXPECT_GE(c.shapes[1].depth, 2);
}

}  // namespace
}  // namespace bx::btreetest
