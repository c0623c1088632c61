// The table checker: sound tables pass, and every kind of hand-made damage is named.
#include "tools/inspect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "isam/isam.h"
#include "platform/bytes.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace bx::tools {
namespace {

using bx::testing::TempDir;

// The fixture table: record length 24; key 1 of length 8 without duplicates, key 2 of length
// 3 with duplicates. 300 records with both keys, then 200 of them deleted with their keys, so
// that both the data chain and the key chains hold members.
constexpr int64_t kSlot = 24;
// A page takes 62 x KeyLength + 564 bytes: 6 bytes of count and first child, then 62 items of
// KeyLength + 9. Key 1's page is therefore 1060 bytes, which is where key 2's part begins.
constexpr int64_t kKey1Pos = 0, kKey2Pos = 62 * 8 + 564;  // HeaderPos of keys 1 and 2
// One group holds a page of each key: 1060 + 750 = 1810 bytes.
constexpr int64_t kGroup = kKey2Pos + 62 * 3 + 564;
// An item is the 4-byte RecordRef, the 4-byte child page, the key length byte at +8 and the key
// text from +9, here 17 bytes in all.
constexpr int64_t kItem1 = 8 + 9;  // item length of key 1

// Zero padding makes text order equal number order, so the lowest surviving keys, K00003 and
// K00006, are the first two items of the leftmost leaf.
std::string Key1(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%05d", i);
  return buf;
}
// Only seven texts, G0 to G6, so key 2 gets many entries for each.
std::string Key2(int i) { return "G" + std::to_string(i % 7); }

// The ASSERTs return from this function alone; called from SetUp, a failure also keeps gtest from
// running the test body.
void BuildFixture(const std::string& name) {
  isam::Engine engine(SystemHost());
  engine.IsamStartup(isam::NetNone, 0x40000000);
  isam::KeySpec specs[isam::kMaxKeys] = {};
  specs[0] = {8, false};
  specs[1] = {3, true};
  engine.IsamTableCreate(name, int32_t(kSlot), 2, specs);
  ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
  isam::IsamTable* t = nullptr;
  engine.IsamTableOpen(t, name, {});
  ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
  std::vector<uint8_t> record(size_t(kSlot), 0x5A);
  for (int i = 1; i <= 300; ++i) {
    int32_t r = 0;
    engine.RecordAdd(t, r, record.data());
    // Record numbers must equal i, because the deletion loop below uses i both as the record
    // number and to form the key texts.
    ASSERT_EQ(r, i);
    engine.KeyAdd(t, 1, r, Key1(i));
    engine.KeyAdd(t, 2, r, Key2(i));
    ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
  }
  for (int i = 1; i <= 300; ++i) {
    // Multiples of 3 stay: 100 records live and 200 are deleted, the counts the tests expect.
    if (i % 3 == 0) continue;
    engine.KeyRemove(t, 1, i, Key1(i));
    // Key 2's text is shared by many records, so the record number is what picks the entry to
    // remove.
    engine.KeyRemove(t, 2, i, Key2(i));
    engine.RecordDelete(t, i);
    ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
  }
  // The table must be closed before its files are examined: the checker reports an UpdateOpen of 1
  // as changed and not closed.
  engine.IsamTableClose(t);
  ASSERT_TRUE(engine.IsamSucceeded()) << engine.IsamStatus();
  engine.IsamShutdown();
}

// Byte access to the fixture's files.
struct Files {
  std::string name;
  std::string dat() const { return name + ".DAT"; }
  std::string ix() const { return name + ".IX"; }

  static int32_t I32(const std::string& path, int64_t offset) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    // Zeroed first, so a read past the end yields 0 rather than stray memory.
    uint8_t b[4] = {};
    f.read(reinterpret_cast<char*>(b), 4);
    return GetI32(b);
  }
  static void Put(const std::string& path, int64_t offset, const std::string& bytes) {
    // Opening with in as well as out keeps the file's contents; out alone would truncate it and
    // leave nothing but the patch.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  static void SetI32(const std::string& path, int64_t offset, int32_t v) {
    uint8_t b[4];
    PutI32(b, v);
    Put(path, offset, std::string(reinterpret_cast<char*>(b), 4));
  }
  static void SetU16(const std::string& path, int64_t offset, uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    Put(path, offset, std::string(reinterpret_cast<char*>(b), 2));
  }

  // Group 0 holds the key headers, so page n of a key lies n groups further on. Page 2 of key 2 is
  // at 2 * 1810 + 1060 = 4680.
  int64_t Page(int64_t headerPos, int32_t page) const { return page * kGroup + headerPos; }
  int32_t Root1() const { return I32(ix(), kKey1Pos + 16); }
  // Items count from 1, after the page's 6 leading bytes: item 1 is at +6 and item 2 at +23.
  int64_t RootItem1(int i) const { return Page(kKey1Pos, Root1()) + 6 + (i - 1) * kItem1; }
  // The first child sits at +2, ahead of the items. It is a leaf only because the tree has exactly
  // two levels, which SoundTablePasses asserts.
  int32_t LeftmostLeaf1() const { return I32(ix(), Page(kKey1Pos, Root1()) + 2); }
  int64_t LeafItem1(int i) const { return Page(kKey1Pos, LeftmostLeaf1()) + 6 + (i - 1) * kItem1; }
};

// One row is one kind of damage, applied alone to a fresh copy. It may cause further violations;
// want is the text that one of them has to contain.
struct DamageCase {
  const char* what;
  std::function<void(const Files&)> damage;
  const char* want;  // a violation line must contain this
};

// Offsets used below, in the data header: first free slot 0, FreeSlotCount 4, slot count 8, slot
// length 12, UpdateOpen 20. In a key header: first free page 0, free page count 4, PageLength 12,
// RootPage 16, EntryCount 22. A free slot or page begins with the link to the next one.
const DamageCase kDamage[] = {
    {"UpdateOpen left at 1", [](const Files& f) { Files::Put(f.dat(), 20, "\x01"); },
     "data header: UpdateOpen is 1"},
    {"a loop in the data free chain",
     [](const Files& f) {
       int32_t head = Files::I32(f.dat(), 0);
       // The header takes the place of slot 0, so slot n starts at n * 24. Pointing the second
       // free slot back at the head makes a loop of two.
       int32_t second = Files::I32(f.dat(), head * kSlot);
       Files::SetI32(f.dat(), second * kSlot, head);
     },
     "data free chain: loops back to"},
    {"a data chain link out of range",
     [](const Files& f) { Files::SetI32(f.dat(), Files::I32(f.dat(), 0) * kSlot, 0); },
     "links to 0, outside 1..300"},
    {"a wrong FreeSlotCount", [](const Files& f) { Files::SetI32(f.dat(), 4, 7); },
     "FreeSlotCount 7, chain holds 200"},
    {"a loop in a key's free chain",
     [](const Files& f) {
       int32_t head = Files::I32(f.ix(), kKey1Pos);
       Files::SetI32(f.ix(), f.Page(kKey1Pos, head), head);
     },
     "key 1 free chain: loops back to"},
    {"a page out of order (two children of the root swapped)",
     [](const Files& f) {
       int64_t root = f.Page(kKey1Pos, f.Root1());
       int32_t left = Files::I32(f.ix(), root + 2);
       // Item 1's child holds the keys above item 1 and the page's first child those below it.
       // Exchanging the two links leaves both pages intact but in the wrong places.
       int32_t right = Files::I32(f.ix(), f.RootItem1(1) + 4);
       Files::SetI32(f.ix(), root + 2, right);
       Files::SetI32(f.ix(), f.RootItem1(1) + 4, left);
     },
     "does not sort after"},
    {"two entries of a leaf swapped",
     [](const Files& f) {
       // Both texts are six characters long, so the length bytes stay right, and the RecordRefs
       // stay put: only the order of the texts is wrong.
       Files::Put(f.ix(), f.LeafItem1(1) + 9, Key1(6));
       Files::Put(f.ix(), f.LeafItem1(2) + 9, Key1(3));
     },
     "key 1 page"},
    {"a wrong EntryCount", [](const Files& f) { Files::SetI32(f.ix(), kKey2Pos + 22, 101); },
     "key 2: EntryCount 101, the tree holds 100"},
    {"an orphan page (taken off the free chain)",
     [](const Files& f) {
       int32_t head = Files::I32(f.ix(), kKey1Pos);
       Files::SetI32(f.ix(), kKey1Pos, Files::I32(f.ix(), f.Page(kKey1Pos, head)));
       // The free count goes down with the chain, so header and chain still agree and the page
       // that belongs nowhere is the fault to find.
       Files::SetI32(f.ix(), kKey1Pos + 4, Files::I32(f.ix(), kKey1Pos + 4) - 1);
     },
     "neither in the tree nor on the free chain"},
    {"a tree page also on the free chain",
     [](const Files& f) { Files::SetI32(f.ix(), kKey1Pos, f.LeftmostLeaf1()); },
     "in the tree and on the free chain"},
    {"a RecordRef naming a deleted slot",
     [](const Files& f) { Files::SetI32(f.ix(), f.LeafItem1(1), Files::I32(f.dat(), 0)); },
     "names a deleted slot"},
    {"a RecordRef beyond the data file",
     [](const Files& f) { Files::SetI32(f.ix(), f.LeafItem1(1), 301); },
     "RecordRef 301 outside 1..300"},
    {"an underfilled page",
     [](const Files& f) { Files::SetU16(f.ix(), f.Page(kKey1Pos, f.LeftmostLeaf1()), 20); },
     "holds 20 items, fewer than 31"},
    {"an interior page with a zero child",
     [](const Files& f) { Files::SetI32(f.ix(), f.RootItem1(1) + 4, 0); }, "children are 0"},
    {"a key length byte beyond the key length",
     [](const Files& f) { Files::Put(f.ix(), f.LeafItem1(1) + 8, "\x09"); },
     "key length byte 9 exceeds the key length 8"},
    {"a page length that fits no key length",
     [](const Files& f) { Files::SetI32(f.ix(), kKey2Pos + 12, 751); },
     "PageLength 751 is not 62 x KeyLength + 564"},
    {"a data file one slot short",
     [](const Files& f) { std::filesystem::resize_file(f.dat(), 300 * kSlot); },
     "data file: 7200 bytes, 300 slots need 7224"},
    {"an index file one group short",
     [](const Files& f) {
       std::filesystem::resize_file(f.ix(), std::filesystem::file_size(f.ix()) - kGroup);
     },
     "index file:"},
    {"a missing index file", [](const Files& f) { std::filesystem::remove(f.ix()); },
     ".IX is missing"},
    {"an unfinished journal",
     [](const Files& f) {
       // The explicit length of 5 is needed because the literal starts with a zero byte, which
       // would otherwise end the string at once. The wanted text counts the 4 bytes after that
       // first one.
       std::ofstream(f.name + ".DIA", std::ios::binary) << std::string("\0\xE8\x03\x01\x00", 5);
     },
     "dialog file: holds an unfinished journal of 4 bytes"},
    {"a slot length of 2 GiB in a header that counts no slots (never read into memory)",
     [](const Files& f) {
       Files::SetI32(f.dat(), 8, 0);
       // The header itself occupies one slot length, so even 0 slots need 1 x 0x7FFFFFF0 =
       // 2147483632 bytes. In the same way 300 slots need 301 x 24 = 7224.
       Files::SetI32(f.dat(), 12, 0x7FFFFFF0);
     },
     "0 slots need 2147483632"},
    {"a key header naming a root beyond its pages",
     [](const Files& f) { Files::SetI32(f.ix(), kKey2Pos + 16, 9999); },
     "key 2: RootPage 9999 outside"},
};

class Checker : public ::testing::Test {
 protected:
  // gtest makes a new Checker for each test, so each one gets a newly built fixture.
  void SetUp() override { BuildFixture(fixture_.name); }
  // A fresh copy of the fixture's files.
  Files Copy(const TempDir& dir) const {
    Files f{dir / "T"};
    // copy_file throws when the target exists, so every copy needs a directory of its own. A .DIA
    // is not copied: a journal is present only where a damage row writes one.
    std::filesystem::copy_file(fixture_.dat(), f.dat());
    std::filesystem::copy_file(fixture_.ix(), f.ix());
    return f;
  }
  // Must come before fixture_, whose name is formed from this directory.
  TempDir tmp_;
  Files fixture_{tmp_ / "T"};
};

TEST_F(Checker, SoundTablePasses) {
  TableCheck c = InspectTable(SystemHost(), fixture_.name);
  EXPECT_TRUE(c.Sound()) << c.Summary() << "\n" << (c.violations.empty() ? "" : c.violations[0]);
  EXPECT_EQ(c.allocatedSlots, 300);
  EXPECT_EQ(c.deletedSlots, 200);
  EXPECT_EQ(c.entriesFound, (std::vector<int32_t>{100, 100}));
  // A page holds at most 62 items, so 100 entries cannot fit in one leaf. The helpers that reach a
  // leaf through the root depend on this depth.
  EXPECT_EQ(c.treeDepth, (std::vector<int32_t>{2, 2}));
  // The rows that damage key 1's free chain need at least one free page to work on.
  EXPECT_GT(Files::I32(fixture_.ix(), kKey1Pos + 4), 0) << "the fixture frees key pages";
  EXPECT_TRUE(c.notes.empty());
}

TEST_F(Checker, EveryKindOfDamageIsNamed) {
  for (const DamageCase& d : kDamage) {
    TempDir dir;
    Files f = Copy(dir);
    d.damage(f);
    TableCheck c = InspectTable(SystemHost(), f.name);
    // Damage has to come back as a violation, even with the index file gone; ioError would mean
    // that the check itself failed.
    EXPECT_TRUE(c.ioError.empty()) << d.what << ": " << c.ioError;
    bool named = false;
    for (const std::string& v : c.violations) named |= v.find(d.want) != std::string::npos;
    std::string all;
    for (const std::string& v : c.violations) all += "  " + v + "\n";
    EXPECT_TRUE(named) << d.what << ": wanted \"" << d.want << "\" among\n" << all;
    EXPECT_FALSE(c.Sound()) << d.what;
  }
}

TEST_F(Checker, BytesPastTheLastSlotOrGroupAreOnlyNoted) {
  // An add undone from the journal leaves its slot (or new group) behind; the next add
  // overwrites it, so the table is sound.
  TempDir dir;
  Files f = Copy(dir);
  // 300 slots and the header end at 301 * 24 bytes, so this leaves one spare slot; the next line
  // adds one spare group to the index.
  std::filesystem::resize_file(f.dat(), 302 * kSlot);
  std::filesystem::resize_file(f.ix(), std::filesystem::file_size(f.ix()) + kGroup);
  TableCheck c = InspectTable(SystemHost(), f.name);
  EXPECT_TRUE(c.Sound()) << c.Summary();
  EXPECT_EQ(c.notes.size(), 2u);
}

TEST_F(Checker, CommandLine) {
  // Takes the arguments by value, since it puts the program's path in front of them.
  auto inspect = [](std::vector<std::string> args) {
    args.insert(args.begin(), BULLETIX_INSPECT_EXE);
    return bx::testing::Run(args);
  };
  bx::testing::ProcessResult r = inspect({"check", fixture_.name});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, fixture_.name +
                       ": sound: 300 slots (200 deleted), 2 keys: key 1 100 "
                       "entries/2 levels, key 2 100 entries/2 levels\n");

  TempDir dir;
  Files f = Copy(dir);
  Files::Put(f.dat(), 20, "\x01");
  // Damage in both files at once: the findings must come in a fixed order, data header before
  // keys, with the total last.
  Files::SetI32(f.ix(), kKey2Pos + 22, 5);
  r = inspect({"check", f.dat()});  // the data file's name serves as well
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "data header: UpdateOpen is 1 (changed and not closed)\n"
            "key 2: EntryCount 5, the tree holds 100\n" +
                f.name + ": 2 violations\n");

  r = inspect({"check", dir / "NOSUCH"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("cannot be checked"), std::string::npos) << r.err;
  // Key number 0 counts as wrong usage, while 3, tried further down, is a proper number that this
  // table lacks and gets its own message. Both end with code 2.
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"check"}, {"keys", fixture_.name}, {"keys", fixture_.name, "0"}, {"frob", "x"}}) {
    r = inspect(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: bulletix-inspect"), std::string::npos);
  }

  for (const char* help : {"--help", "-h"}) {
    r = inspect({help});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 matches only at the start: help that was asked for is the output, not
    // an error.
    EXPECT_EQ(r.out.rfind("usage: bulletix-inspect", 0), 0u) << r.out;
  }

  // Key 2 allows duplicates: one key text's entries come in record order.
  r = inspect({"keys", fixture_.name, "2"});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> lines = bx::testing::Lines(r.out);
  // 100 entries and the closing count line.
  ASSERT_EQ(lines.size(), 101u);
  // Survivors are multiples of 3 and G0 takes multiples of 7, so the first G0 entries are records
  // 21 and 42.
  EXPECT_EQ(lines[0], "21\tG0");
  EXPECT_EQ(lines[1], "42\tG0");
  EXPECT_EQ(lines[100], "# 100 entries");
  r = inspect({"keys", fixture_.name, "3"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("the table has keys 1 to 2"), std::string::npos) << r.err;
}

TEST(ShowBytes, ControlHighAndBackslashAreEscaped) {
  // The length 7 keeps the final zero byte in the string. The backslash is escaped too, so a shown
  // \x sequence cannot be mistaken for text that was really there; the space stays as it is.
  EXPECT_EQ(ShowBytes(std::string("A\x81 \x1F\\z\0", 7)), "A\\x81 \\x1F\\x5Cz\\x00");
}

}  // namespace
}  // namespace bx::tools
