// bulletix-sample's users database: users files, generated users, --append, journaled and
// networked homes; the results are read back with bulletix-inspect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "isam/layout.h"
#include "platform/bytes.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "tools/inspect.h"
#include "wildcat/users.h"

namespace bx::tools {
namespace {

using namespace bx::testing;

// Members initialise in declaration order, and dir is built from tmp and table from dir, so keep
// them in this order. The table path has no extension; callers append .DAT, .IX or .DIA. File()
// writes beside the home directory, not inside it, so preparing an input file does not put
// anything into DIR.
struct Home {
  TempDir tmp;
  std::string dir = tmp / "home";
  std::string table = dir + "/users/ALLUSERS";
  std::string File(const std::string& name, const std::string& bytes) const {
    std::string path = tmp / name;
    WriteFile(path, bytes);
    return path;
  }
};

ProcessResult Sample(const Home& h, std::vector<std::string> options) {
  std::vector<std::string> argv = {BULLETIX_SAMPLE_EXE, h.dir};
  argv.insert(argv.end(), options.begin(), options.end());
  return Run(argv);
}

ProcessResult Inspect(std::vector<std::string> args) {
  args.insert(args.begin(), BULLETIX_INSPECT_EXE);
  return Run(args);
}

// `bulletix-inspect users` rows: record, id, name, security, alias, tag.
std::vector<std::vector<std::string>> Users(const Home& h) {
  // An EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
  // failed run the rows hold whatever was printed, so callers that index or count rows still need
  // their own checks.
  ProcessResult r = Inspect({"users", h.dir});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : bx::testing::Lines(r.out)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t start = 0;
    // Each pass pushes the text before a tab and the line after the loop pushes the rest, so empty
    // fields are kept. "5, 10, Cher, VIP" followed by two tabs gives six fields with the last two
    // empty, which is what lets callers index row[4] and row[5].
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    rows.push_back(f);
  }
  return rows;
}

// Checks the table in this process rather than through the inspect program. The first violation is
// printed only if there is one, since front() on an empty list is undefined.
void ExpectSound(const std::string& table) {
  TableCheck c = InspectTable(SystemHost(), table);
  EXPECT_TRUE(c.Sound()) << c.Summary() << "\n"
                         << (c.violations.empty() ? "" : c.violations.front());
}

// The data header sits at byte 0 of the file, so slot 0 is not a user and record n starts at n *
// kUserRecordLength.
wildcat::UserRecord ReadRecord(const std::string& table, int32_t record) {
  std::string bytes = ReadFile(table + ".DAT");
  wildcat::UserRecord u;
  size_t at = size_t(record) * wildcat::kUserRecordLength;
  EXPECT_GE(bytes.size(), at + u.bytes.size());
  // EXPECT_GE does not stop the function, so the bound is tested again before the copy. A file
  // that is too short fails the test and yields a default-constructed record.
  if (bytes.size() >= at + u.bytes.size()) std::memcpy(u.data(), bytes.data() + at, u.bytes.size());
  return u;
}

std::string Significant(const std::string& table) {
  std::string image, error;
  EXPECT_TRUE(SignificantImage(SystemHost(), table, &image, &error)) << error;
  return image;
}

// The messages start with the colon and line number because the test joins them straight onto the
// file's path: the path plus ":1: expected name" must appear as one run of text.
struct FaultCase {
  const char* what;
  std::string file;
  std::vector<std::string> messages;  // each must appear on stderr, after "FILE:"
};

TEST(UsersFile, FaultsNameTheirLineAndNothingIsWritten) {
  const FaultCase cases[] = {
      {"too few fields", "Ann Lee\t1\n", {":1: expected name TAB user-id TAB security-level"}},
      {"too many fields", "Ann Lee\t1\tNEW\tal\ttag\textra\n", {":1: expected name"}},
      {"bad id", "# header\nAnn Lee\t1x\tNEW\n", {":2: user id \"1x\" is not a 32-bit"}},
      {"sign alone", "Ann Lee\t-\tNEW\n", {":1: user id \"-\" is not a 32-bit"}},
      {"id too large", "Ann Lee\t2147483648\tNEW\n", {":1: user id \"2147483648\""}},
      {"id too small", "Ann Lee\t-2147483649\tNEW\n", {":1: user id \"-2147483649\""}},
      {"bad delete", "-\t1\t2\n", {":1: a delete line is"}},
      {"id used twice",
       "Ann Lee\t1\tNEW\n\nBob Roe\t1\tNEW\n",
       {":3: user id 1 is already used (line 1)"}},
      {"alias used twice, any case",
       "Ann Lee\t1\tNEW\tOwl\nBob Roe\t2\tNEW\towl\n",
       {":2: alias \"owl\" is already used (line 1)"}},
      {"delete of an unknown id", "Ann Lee\t1\tNEW\n-\t2\n", {":2: user id 2 is not in the table"}},
      {"delete twice", "Ann Lee\t1\tNEW\n-\t1\n-\t1\n", {":3: user id 1 is not in the table"}},
      {"every fault is reported",
       "x\n\nAnn Lee\t1\tNEW\n-\t9\nBob\t1\tNEW\n",
       {":1: expected", ":4: user id 9", ":5: user id 1 is already used"}},
  };
  // Each case gets its own home, so a .DAT file found afterwards can only come from the run that
  // should have been refused. The last case expects three faults from one run, so checking has to
  // go on past the first.
  for (const FaultCase& c : cases) {
    Home h;
    std::string file = h.File("users.txt", c.file);
    ProcessResult r = Sample(h, {"--users", file});
    EXPECT_EQ(r.exitCode, 1) << c.what;
    for (const std::string& m : c.messages)
      EXPECT_NE(r.err.find(file + m), std::string::npos) << c.what << ": " << m << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(h.table + ".DAT")) << c.what;
  }
}

TEST(UsersFile, FaultsAgainstTheTableWhenAppendingChangeNothing) {
  Home h;
  ASSERT_EQ(
      Sample(h, {"--users", h.File("a.txt", "Ann Lee\t1\tNEW\tOwl\nBob Roe\t2\tNEW\n")}).exitCode,
      0);
  // All the cases share this one table and are compared with these two copies. That works because
  // each refused run must leave both files byte for byte as they were, so no case can influence
  // the next.
  std::string dat = ReadFile(h.table + ".DAT"), ix = ReadFile(h.table + ".IX");
  const FaultCase cases[] = {
      {"id in the table", "Cy Dee\t2\tNEW\n", {":1: user id 2 is already used (in the table)"}},
      {"alias in the table",
       "Cy Dee\t3\tNEW\tOWL\n",
       {":1: alias \"OWL\" is already used (in the table)"}},
      {"unknown id", "-\t3\n", {":1: user id 3 is not in the table"}},
      {"a good line does not save a bad one", "Cy Dee\t3\tNEW\n-\t4\n", {":2: user id 4"}},
  };
  for (const FaultCase& c : cases) {
    std::string file = h.File("b.txt", c.file);
    ProcessResult r = Sample(h, {"--append", "--users", file});
    EXPECT_EQ(r.exitCode, 1) << c.what;
    for (const std::string& m : c.messages)
      EXPECT_NE(r.err.find(file + m), std::string::npos) << c.what << "\n" << r.err;
    // Written as EXPECT_TRUE of a comparison because EXPECT_EQ would print both binary files on
    // failure.
    EXPECT_TRUE(ReadFile(h.table + ".DAT") == dat) << c.what;
    EXPECT_TRUE(ReadFile(h.table + ".IX") == ix) << c.what;
  }
  // Deleting first frees the id and the alias for a later line.
  ProcessResult r =
      Sample(h, {"--append", "--users", h.File("c.txt", "-\t1\nAnn Lee\t1\tNORMAL\towl\n")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(UsersFile, AddsAndDeletesAreAppliedInFileOrder) {
  Home h;
  // The lines deliberately mix CR LF, plain LF, an empty line and a last line with no end. In the
  // literals, \x81 must be followed by a character that is not a hex digit, as r and l are here,
  // or the escape would swallow it.
  std::string file =
      h.File("users.txt",
             "# sample users\r\n"
             "Mary Ann Smith\t300\tNORMAL\tmas\r\n"
             "John Smith\t12\tSYSOP\t\tCoSysop\r\n"
             "\r\n"
             "J\x81rgen M\x81ller\t7\tNEW\n"
             "Bob Roe\t8\tNEW\tBobby\n"
             "-\t12\n"
             "A Very Long Name Indeed Longer\t9\tSECURITYLEVELX\tAnAliasThatIsMuchTooLongToKeep\t"
             "TagThatIsLong\n"
             "Cher\t10\tVIP");  // a last line without its end counts
  ProcessResult r = Sample(h, {"--users", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectSound(h.table);

  // Key 1 order: last name first, upper-cased. The delete of id 12 freed record 2, which
  // the next add (id 9) took back.
  std::vector<std::vector<std::string>> want = {
      {"5", "10", "Cher", "VIP", "", ""},
      {"2", "9", "A Very Long Name Indeed L", "SECURITYLE", "AnAliasThatIsMuchTooLongT",
       "TagThatIsL"},
      {"3", "7", "J\xC3\xBCrgen M\xC3\xBCller", "NEW", "", ""},  // code page 437 shown as UTF-8
      {"4", "8", "Bob Roe", "NEW", "Bobby", ""},
      {"1", "300", "Mary Ann Smith", "NORMAL", "mas", ""},
  };
  // The overlong user shows the stored widths: name and alias are cut to 25 characters, security
  // level and tag to 10. Record numbers follow the adds: 1 Mary, 2 John, 3 Jurgen, 4 Bob, then the
  // freed 2 again, then 5 for Cher.
  EXPECT_EQ(Users(h), want);

  // Key 4 holds upper-cased aliases. Two of the five users have none and get no entry, hence
  // three.
  ProcessResult keys = Inspect({"keys", h.table, "4"});
  EXPECT_EQ(keys.out, "2\tANALIASTHATISMUCHTOOLONGT\n4\tBOBBY\n1\tMAS\n# 3 entries\n");
  // Key 2 is the level padded with spaces to ten characters, then the name with the last name
  // first. Upper-casing follows code page 437, where 0x81 becomes 0x9A.
  keys = Inspect({"keys", h.table, "2"});
  EXPECT_NE(keys.out.find("3\tNEW       M\\x9ALLER J\\x9ARGEN\n"), std::string::npos) << keys.out;

  // A new record is zero but for its five fields; the deleted user's slot was reused whole.
  wildcat::UserRecord stored = ReadRecord(h.table, 4);
  wildcat::UserRecord want4;
  want4.SetName("Bob Roe");
  want4.SetUserId(8);
  want4.SetSecLevelName("NEW");
  want4.SetAlias("Bobby");
  EXPECT_TRUE(stored == want4);
}

// A users file read from a pipe ends where the pipe ends.
TEST(UsersFile, ReadFromAPipe) {
  Home h;
  // Sample() takes no process options, so this test starts the program itself. The time limit
  // turns a reader that waits on after the end of the pipe into a failure instead of a hang.
  bx::testing::ProcessOptions o;
  o.input = "Mary Ann Smith\t300\tNORMAL\nBob Roe\t8\tNEW\n";
  o.timeoutSeconds = 20;
  ProcessResult r = bx::testing::Run({BULLETIX_SAMPLE_EXE, h.dir, "--users", "/dev/stdin"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Users(h).size(), 2u);
}

// A DIR that holds a home is never overwritten by mistake: only --force replaces it, and
// --append adds to it.
TEST(SampleHome, AnExistingHomeIsRefusedWithoutForce) {
  Home h;
  ASSERT_EQ(Sample(h, {"--generate", "3"}).exitCode, 0);
  std::string config = ReadFile(h.dir + "/MAKEWILD.DAT");
  std::string users = ReadFile(h.table + ".DAT");

  // The sysop name differs from the first run's, so a config written by mistake would not match
  // the saved bytes.
  ProcessResult again = Sample(h, {"--sysop", "Someone Else"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("already holds a BBS home"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(ReadFile(h.dir + "/MAKEWILD.DAT"), config);
  EXPECT_EQ(ReadFile(h.table + ".DAT"), users);

  // The check is case-blind, as the program's own file lookup is.
  std::filesystem::rename(h.dir + "/MAKEWILD.DAT", h.dir + "/makewild.dat");
  EXPECT_EQ(Sample(h, {}).exitCode, 1);
  // The name is put back because the later steps read MAKEWILD.DAT by its exact spelling.
  std::filesystem::rename(h.dir + "/makewild.dat", h.dir + "/MAKEWILD.DAT");

  ASSERT_EQ(Sample(h, {"--append", "--generate", "2"}).exitCode, 0);
  EXPECT_EQ(Users(h).size(), 5u);

  ProcessResult forced = Sample(h, {"--force", "--sysop", "Someone Else"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(ReadFile(h.dir + "/MAKEWILD.DAT"), config);
}

// User ids are signed 32-bit numbers; the id key orders them numerically, negatives first.
TEST(UsersFile, NegativeAndZeroIdsAreUsersToo) {
  Home h;
  // The adds take records 1 to 4 in file order and the last line deletes id 0 again, so record 3
  // is absent from the key listing below.
  std::string file = h.File("users.txt",
                            "Ann Lee\t5\tNEW\nBo Lin\t-1\tNEW\nCy Dee\t0\tNEW\n"
                            "Di Fox\t-2147483648\tNEW\n-\t0\n");
  ProcessResult r = Sample(h, {"--users", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectSound(h.table);
  ProcessResult keys = Inspect({"keys", h.table, "5"});
  // In these entries the first character carries the top four bits of the sign-flipped id in its
  // high half, with 1 in the low half. The other four carry seven bits each with the high bit set.
  // For 5 the flipped value is 80 00 00 05, which gives 81, then 80 80 80 85.
  EXPECT_EQ(keys.out,
            "4\t\\x01\\x80\\x80\\x80\\x80\n"   // -2147483648: 00 00 00 00 after the sign flip
            "2\tq\\xFF\\xFF\\xFF\\xFF\n"       // -1: 7F FF FF FF, first character 0x71
            "1\t\\x81\\x80\\x80\\x80\\x85\n"   // 5
            "# 3 entries\n");
}

// A user without a name (or level) is stored too; the empty name key is skipped.
TEST(UsersFile, EmptyNameAndLevelMakeAUserWithoutANameKey) {
  Home h;
  // The second line still has its three fields, with name and level both empty, so it passes the
  // field count check.
  std::string file = h.File("users.txt", "Ann Lee\t5\tNEW\n\t6\t\n");
  ProcessResult r = Sample(h, {"--users", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectSound(h.table);
  // Record 2 is missing from key 6, yet key 2 lists it under ten spaces. A padded empty level is
  // not an empty key, and it sorts before NEW because a space is below any letter.
  EXPECT_EQ(Inspect({"keys", h.table, "6"}).out, "1\tANN LEE\n# 1 entry\n");
  EXPECT_EQ(Inspect({"keys", h.table, "2"}).out,
            "2\t          \n1\tNEW       LEE ANN\n# 2 entries\n");
}

// The journal and the network change how the engine gets there, not where: every build
// holds the same significant bytes.
TEST(UsersFile, JournaledNetworkedAndPlainBuildsGiveTheSameTable) {
  std::string users;
  for (int i = 1; i <= 400; ++i)
    users += "User Number" + std::to_string(i) + "\t" + std::to_string(i) + "\tNORMAL\n";
  // Deletes ids 1, 4, 7 and so on to 400, which is 134 users, and leaves the 266 counted below.
  // They come after all the adds, so the deletes work on a full tree and leave free slots behind.
  for (int i = 1; i <= 400; i += 3) users += "-\t" + std::to_string(i) + "\n";
  Home plain;
  ASSERT_EQ(Sample(plain, {"--users", plain.File("u.txt", users)}).exitCode, 0);
  const std::string image = Significant(plain.table);
  const std::vector<std::vector<std::string>> variants = {
      {"--journal"}, {"--network-kind", "2"}, {"--network-kind", "1", "--journal"}};
  for (const std::vector<std::string>& options : variants) {
    SCOPED_TRACE(options.back());
    Home h;
    std::vector<std::string> args = options;
    args.push_back("--users");
    args.push_back(h.File("u.txt", users));
    ProcessResult r = Sample(h, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectSound(h.table);
    EXPECT_TRUE(Significant(h.table) == image);
    // Only the variant with the journal and no network gets this check. An empty journal is a file
    // of one byte, not of none.
    if (options == std::vector<std::string>{"--journal"}) {
      EXPECT_EQ(ReadFile(h.table + ".DIA").size(), 1u) << "the journal is left empty";
    }
    EXPECT_EQ(Users(h).size(), 266u);
  }
}

TEST(GeneratedUsers, SameSeedSameFilesAndRealisticContent) {
  // Two homes with equal seeds must match byte for byte although their directories differ. The
  // third shows that the seed has an effect at all.
  Home a, b, c;
  ASSERT_EQ(Sample(a, {"--generate", "1500", "--seed", "9"}).exitCode, 0);
  ASSERT_EQ(Sample(b, {"--generate", "1500", "--seed", "9"}).exitCode, 0);
  ASSERT_EQ(Sample(c, {"--generate", "1500", "--seed", "10"}).exitCode, 0);
  EXPECT_TRUE(ReadFile(a.table + ".DAT") == ReadFile(b.table + ".DAT"));
  EXPECT_TRUE(ReadFile(a.table + ".IX") == ReadFile(b.table + ".IX"));
  EXPECT_FALSE(ReadFile(a.table + ".DAT") == ReadFile(c.table + ".DAT"));
  ExpectSound(a.table);

  std::vector<std::vector<std::string>> rows = Users(a);
  ASSERT_EQ(rows.size(), 1500u);
  std::set<std::string> ids, aliases, levels;
  int withAlias = 0, withTag = 0, accented = 0;
  for (const auto& row : rows) {
    ids.insert(row[1]);
    levels.insert(row[3]);
    if (!row[4].empty()) {
      ++withAlias;
      std::string upper;
      // Only ASCII letters are raised; the bytes of UTF-8 letters pass through unchanged. Aliases
      // must be unique without regard to case, so "Owl" and "owl" have to collide in the set.
      for (char ch : row[4]) upper += char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      EXPECT_TRUE(aliases.insert(upper).second) << "alias used twice: " << row[4];
    }
    if (!row[5].empty()) ++withTag;
    // The cast matters because char may be signed: a byte such as 0xC3 would then be negative and
    // never compare as 0x80 or more.
    if (std::any_of(row[2].begin(), row[2].end(), [](char ch) { return uint8_t(ch) >= 0x80; })) ++accented;  // UTF-8
    EXPECT_NE(row[2].find(' '), std::string::npos) << "first and last name: " << row[2];
  }
  EXPECT_EQ(ids.size(), 1500u);
  EXPECT_TRUE(ids.count("1") && ids.count("1500"));
  EXPECT_EQ(levels, (std::set<std::string>{"NEW", "NORMAL", "SYSOP", "VIP"}));
  // For 1500 users these bounds mean between 10 and 40 percent with an alias, and tags on very
  // roughly 1 to 13 percent. The seed is fixed, so the counts do not vary from run to run, but a
  // change to the generator can move them.
  EXPECT_GT(withAlias, 150);
  EXPECT_LT(withAlias, 600);
  EXPECT_GT(withTag, 20);
  EXPECT_LT(withTag, 200);
  EXPECT_GT(accented, 10);
}

TEST(GeneratedUsers, AppendContinuesAfterTheHighestId) {
  Home h;
  ASSERT_EQ(
      Sample(h, {"--users", h.File("u.txt", "Ann Lee\t40\tNEW\tOwl\nBob Roe\t3\tNEW\n")}).exitCode,
      0);
  // The file's lines count before generated ids are handed out, although --generate stands first
  // among the options. The file raises the highest id from 40 to 41, so the twenty new users get
  // 42 to 61; starting from the old highest would collide with Cy Dee.
  ProcessResult r = Sample(
      h, {"--append", "--generate", "20", "--users", h.File("v.txt", "-\t3\nCy Dee\t41\tVIP\n")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectSound(h.table);
  std::set<int> ids;
  for (const auto& row : Users(h)) ids.insert(std::stoi(row[1]));
  std::set<int> want = {40, 41};
  for (int id = 42; id <= 61; ++id) want.insert(id);
  EXPECT_EQ(ids, want);
}

TEST(Append, NeedsAnExistingTable) {
  Home h;
  // Without --users or --generate the home is made but has no users table, which is the state the
  // append must refuse.
  ASSERT_EQ(Sample(h, {}).exitCode, 0);
  ProcessResult r = Sample(h, {"--append", "--users", h.File("u.txt", "Ann Lee\t1\tNEW\n")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("ALLUSERS.DAT does not exist"), std::string::npos) << r.err;
}

// Runs `files` as networked --append processes started together; returns their exit codes
// with their standard output and error.
struct Outcome {
  int code;
  std::string out, err;
};
std::vector<Outcome> RunTogether(const Home& h, const std::vector<std::string>& files) {
  // All children are started before any is waited for, otherwise the runs would not overlap. Their
  // output goes to files, so a child cannot block on a full pipe while another is awaited. The
  // file names depend only on the position, so a second call with the same home would reuse them.
  std::vector<std::unique_ptr<bx::testing::Child>> children;
  for (size_t p = 0; p < files.size(); ++p)
    children.push_back(std::make_unique<bx::testing::Child>(
        std::vector<std::string>{BULLETIX_SAMPLE_EXE, h.dir, "--append", "--users", files[p]},
        bx::testing::ProcessOptions{}, h.tmp / ("out" + std::to_string(p)),
        h.tmp / ("err" + std::to_string(p))));
  std::vector<Outcome> outcomes;
  for (size_t p = 0; p < files.size(); ++p) {
    // The output files are read only after the child has ended, when they are complete.
    int code = children[p]->Wait();
    outcomes.push_back({code, ReadFile(h.tmp / ("out" + std::to_string(p))),
                        ReadFile(h.tmp / ("err" + std::to_string(p)))});
  }
  return outcomes;
}

// Returns an empty string on success and the program's error text otherwise, so that a caller's
// ASSERT_EQ with "" shows the reason. The table starts with one user, id 1, whom the callers
// include in their counts.
std::string NetworkedHome(const Home& h, bool journaled) {
  std::vector<std::string> make = {"--network-kind", "2", "--users",
                                   h.File("seed.txt", "Sys Op\t1\tSYSOP\n")};
  if (journaled) make.push_back("--journal");
  ProcessResult r = Sample(h, make);
  return r.exitCode == 0 ? "" : r.err;
}

// Users "ProcP UserI" with ids from firstId, every fourth with an alias.
std::string ProcessUsers(int p, int firstId, int count) {
  // The alias is made from the id, so aliases are distinct wherever ids are. ProcessUsers(0, 100,
  // 2) gives "Proc0 User0" with id 100 and alias al100, then "Proc0 User1" with id 101 and no
  // alias.
  std::string users;
  for (int i = 0; i < count; ++i) {
    int id = firstId + i;
    users += "Proc" + std::to_string(p) + " User" + std::to_string(i) + "\t" + std::to_string(id) +
             "\tNORMAL" + (i % 4 == 0 ? "\tal" + std::to_string(id) : "") + "\n";
  }
  return users;
}

// id -> how often key 1 lists it; and the entry counts of every key must agree.
std::map<int, int> IdsInTable(const Home& h) {
  // Counting instead of collecting into a set keeps an id that is listed twice visible: the map's
  // size is the number of distinct ids, and each count should be 1.
  std::map<int, int> seen;
  for (const auto& row : Users(h)) ++seen[std::stoi(row[1])];
  return seen;
}

TEST(NetworkedAppend, ProcessesSideBySideLoseNothing) {
  for (bool journaled : {false, true}) {
    SCOPED_TRACE(journaled ? "journaled" : "plain");
    Home h;
    ASSERT_EQ(NetworkedHome(h, journaled), "");
    constexpr int kProcesses = 3, kEach = 80;
    std::vector<std::string> files;
    // The processes get separate id ranges, 100 to 179, 180 to 259 and 260 to 339, so none can
    // refuse another's ids. Each file ends by deleting its own first user, so deletes run against
    // the others' adds.
    for (int p = 0; p < kProcesses; ++p)
      files.push_back(
          h.File("p" + std::to_string(p) + ".txt", ProcessUsers(p, 100 + p * kEach, kEach) + "-\t" +
                                                       std::to_string(100 + p * kEach) + "\n"));
    for (const Outcome& o : RunTogether(h, files)) EXPECT_EQ(o.code, 0) << o.err;
    ExpectSound(h.table);
    std::map<int, int> seen = IdsInTable(h);
    // The seed user plus 79 remaining users from each of three files: 1 + 3 * 79 = 238.
    EXPECT_EQ(seen.size(), size_t(1 + kProcesses * (kEach - 1)));
    for (auto [id, n] : seen) EXPECT_EQ(n, 1) << id;
    TableCheck c = InspectTable(SystemHost(), h.table);
    ASSERT_EQ(c.entriesFound.size(), 6u);
    // These positions count from 0, so the one left out, 3, is key 4. It holds the aliases, which
    // only every fourth user has; the other keys must list each user once.
    for (int k : {0, 1, 2, 4, 5}) EXPECT_EQ(c.entriesFound[size_t(k)], int32_t(seen.size()));
  }
}

// Processes that add the same ids: whichever comes second either refuses its whole file at
// the start (the id is already there) or finds the id taken under the lock and skips it.
TEST(NetworkedAppend, DuplicatesFoundUnderTheLockAreSkipped) {
  Home h;
  ASSERT_EQ(NetworkedHome(h, true), "");
  constexpr int kProcesses = 3;
  std::vector<std::string> files;
  for (int p = 0; p < kProcesses; ++p)
    files.push_back(h.File("p" + std::to_string(p) + ".txt",
                           ProcessUsers(p, 500, 40)));  // the same ids in every file
  // How many processes succeed depends on timing, so the test demands just one success and
  // otherwise checks that each outcome is one of the two allowed.
  int succeeded = 0;
  for (const Outcome& o : RunTogether(h, files)) {
    if (o.code == 0) {
      ++succeeded;
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_NE(o.err.find("is already used (in the table)"), std::string::npos) << o.err;
    }
    // There may be no skipped lines at all, so only their wording is checked, not their number.
    // They are looked for on standard output; a successful run must leave standard error empty.
    for (const std::string& line : bx::testing::Lines(o.out)) {
      if (line.find(": skipped") != std::string::npos) {
        EXPECT_NE(line.find("is already in the table: skipped"), std::string::npos) << line;
      }
    }
  }
  EXPECT_GE(succeeded, 1);
  ExpectSound(h.table);
  std::map<int, int> seen = IdsInTable(h);
  // The 40 shared ids, 500 to 539, plus the seed user, however the work was divided.
  EXPECT_EQ(seen.size(), 41u);
  for (auto [id, n] : seen) EXPECT_EQ(n, 1) << id;
}

// A journaled --append killed at any moment leaves a journal that the next --append undoes;
// the table is sound after every such round.
TEST(JournaledAppend, KilledAtAnyMomentTheNextAppendLeavesASoundTable) {
  Home h;
  ASSERT_EQ(Sample(h, {"--journal", "--users", h.File("seed.txt", ProcessUsers(9, 1, 50))})
                .exitCode,
            0);
  const int64_t slot = wildcat::kUserRecordLength;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round uses fresh ids: 1000 to 1299 in round 0, 2000 to 2299 in round 1, and the
    // follow-up append starts at 100000 times the round plus one. Users left by a killed process
    // therefore cannot make a later file fail as a duplicate. Each round also deletes a different
    // seed user.
    std::string victim = h.File("v" + std::to_string(round) + ".txt",
                                ProcessUsers(round, 1000 * (round + 1), 300) + "-\t" +
                                    std::to_string(1 + round) + "\n");
    int64_t start = int64_t(std::filesystem::file_size(h.table + ".DAT"));
    {
      bx::testing::Child child({BULLETIX_SAMPLE_EXE, h.dir, "--append", "--users", victim},
                               bx::testing::ProcessOptions{});
      // Kill once the process has added a round-dependent number of records, so that the
      // kill lands at a different point of an operation each time.
      const int64_t target = start + (3 + 7 * round) * slot + round * 97;
      // The number of polls is bounded, at least 4 seconds in all, so the loop also ends when the
      // child finishes without the file reaching the target.
      for (int polls = 0; polls < 20000; ++polls) {
        std::error_code ec;
        // On an error file_size returns the largest unsigned value, which becomes -1 here, so a
        // failed look counts as not yet reached.
        if (int64_t(std::filesystem::file_size(h.table + ".DAT", ec)) >= target) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Signal 9 cannot be caught, so the child gets no chance to tidy up. Waiting for it makes
      // sure it is gone before the next append opens the files.
      child.Kill(9);
      child.Wait();
    }
    ProcessResult r = Sample(h, {"--append", "--users",
                                 h.File("n" + std::to_string(round) + ".txt",
                                        ProcessUsers(round, 100000 * (round + 1), 3))});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectSound(h.table);
    EXPECT_EQ(ReadFile(h.table + ".DIA").size(), 1u);
  }
}

}  // namespace
}  // namespace bx::tools

// ---- Damaged users tables: the program refuses them in words, the checker names them.

namespace bx::tools {
namespace {
namespace damage {

// The key headers of ALLUSERS.IX as stored, and where key k's part of each group starts.
struct Index {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> headerPos;  // [k - 1]
  int64_t groupLength = 0;
  explicit Index(const std::string& path) {
    const std::string file = bx::testing::ReadFile(path);
    bytes.assign(file.begin(), file.end());
    // The key headers lie end to end at the start of the file, each as long as its key's pages, so
    // summing the lengths gives every header's position and, after the last, the length of one
    // group. With two keys of page lengths 100 and 200, the headers would be at 0 and 100 and a
    // group would be 300 bytes.
    for (int64_t pos = 0, k = 0; k < wildcat::kUserKeyCount; ++k) {
      headerPos.push_back(pos);
      pos += isam::DecodeKeyHeader(bytes.data() + pos).pageLength;
      groupLength = pos;
    }
  }
  isam::KeyHeader Header(int k) const { return isam::DecodeKeyHeader(bytes.data() + headerPos[size_t(k - 1)]); }
  int KeyLength(int k) const { return isam::KeyLengthOfPage(Header(k).pageLength); }
  // Keys count from 1, and group 0 holds the headers. In a layout with groups of 300 bytes and key
  // 2 starting at 100, page 2 of key 2 is at 2 * 300 + 100 = 700. The pointer goes into bytes, so
  // it lasts only while that vector is not resized.
  uint8_t* Page(int k, int32_t page) { return bytes.data() + page * groupLength + headerPos[size_t(k - 1)]; }
  // The item holding key k's last entry: down the rightmost children to a leaf.
  uint8_t* LastItem(int k) {
    uint8_t* page = Page(k, Header(k).rootPage);
    for (;;) {
      // Items count from 1, so the item count is also the number of the last item. A right child
      // of 0 marks a leaf. The tree must have a root and at least one entry.
      uint8_t* last = isam::PageItem(page, KeyLength(k), isam::PageItemCount(page));
      int32_t right = isam::ItemRightChild(last);
      if (right == 0) return last;
      page = Page(k, right);
    }
  }
  void Save(const std::string& path) const {
    bx::testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  }
};

// Decodes the header, lets the callback change fields and encodes it back into the same buffer, so
// the records after the header are written out unchanged.
void EditDataHeader(const std::string& path, const std::function<void(isam::DataHeader&)>& edit) {
  std::string d = bx::testing::ReadFile(path);
  auto* b = reinterpret_cast<uint8_t*>(d.data());
  isam::DataHeader h = isam::DecodeDataHeader(b);
  edit(h);
  isam::EncodeDataHeader(h, b);
  bx::testing::WriteFile(path, d);
}

struct Case {
  const char* what;
  std::function<void(const Home&)> damage;
  bool appendRefused;  // bulletix-sample --append stops before it writes
};

const Case kCases[] = {
    {"the id key's last entry names the slot one past AllocatedSlots",
     [](const Home& h) {
       Index x(h.table + ".IX");
       // The string that ReadFile returns lives only to the end of this full expression, so the
       // field is read within it; a pointer kept for a later statement would dangle.
       int32_t allocated = isam::DecodeDataHeader(reinterpret_cast<const uint8_t*>(
                                                      bx::testing::ReadFile(h.table + ".DAT").data()))
                               .allocatedSlots;
       // An item begins with its record number, so writing four bytes at the item changes the
       // reference and leaves the key text alone. One past the allocated slots is the smallest
       // number that is out of range.
       PutI32(x.LastItem(wildcat::kKeyByUserId), allocated + 1);
       x.Save(h.table + ".IX");
     },
     true},
    {"AllocatedSlots 5000 in a file of 200 slots",
     [](const Home& h) { EditDataHeader(h.table + ".DAT", [](isam::DataHeader& d) { d.allocatedSlots = 5000; }); },
     true},
    {"the name key's root is 0",
     [](const Home& h) {
       Index x(h.table + ".IX");
       // The root page number is stored 16 bytes into a key's header.
       PutI32(x.bytes.data() + x.headerPos[0] + 16, 0);
       x.Save(h.table + ".IX");
     },
     true},
    {"a name key entry names another user's record",
     [](const Home& h) {
       Index x(h.table + ".IX");
       uint8_t* page = x.Page(1, x.Header(1).rootPage);
       // The first two entries of the root page end up naming the same record. That number is in
       // range and the key text is untouched, so the damage shows only by comparing entries with
       // records or with each other.
       int32_t other = isam::ItemRecordRef(isam::PageItem(page, x.KeyLength(1), 2));
       PutI32(isam::PageItem(page, x.KeyLength(1), 1), other);
       x.Save(h.table + ".IX");
     },
     false},
    {"KeyCount 0 beside the six-key index",
     [](const Home& h) { EditDataHeader(h.table + ".DAT", [](isam::DataHeader& d) { d.keyCount = 0; }); },
     false},
};

}  // namespace damage

TEST(DamagedUsersTable, IsRefusedInWordsAndNamedByTheChecker) {
  for (const bool networked : {false, true}) {
    for (const damage::Case& c : damage::kCases) {
      SCOPED_TRACE(std::string(c.what) + (networked ? ", networked" : ""));
      Home h;
      std::vector<std::string> kind;
      // The same options serve for building and for the later append, so both run in the same
      // network and journal mode. In the plain round the list stays empty.
      if (networked) kind = {"--network-kind", "2", "--journal"};
      std::vector<std::string> make = kind;
      make.insert(make.end(), {"--generate", "200", "--seed", "5"});
      ASSERT_EQ(Sample(h, make).exitCode, 0);
      c.damage(h);
      // Copied after the damage, so the final comparison proves that the refused append neither
      // changed nor repaired anything.
      const std::string data = ReadFile(h.table + ".DAT"), index = ReadFile(h.table + ".IX");

      ProcessResult check = Inspect({"check", h.dir});
      EXPECT_EQ(check.exitCode, 1) << check.out;
      ProcessResult users = Inspect({"users", h.dir});
      EXPECT_NE(users.exitCode, 0) << users.out;
      ProcessResult keys = Inspect({"keys", h.table, "1"});
      EXPECT_NE(keys.exitCode, 0) << keys.out;

      // The remaining cases are ones the append is not expected to notice, so for them only the
      // checker and the two listings are tested.
      if (!c.appendRefused) continue;
      std::vector<std::string> append = kind;
      append.insert(append.end(), {"--append", "--generate", "1"});
      auto start = std::chrono::steady_clock::now();
      ProcessResult r = Sample(h, append);
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("bulletix-inspect check"), std::string::npos) << r.err;
      EXPECT_LT(took, std::chrono::seconds(5)) << "damage was retried as busy";
      EXPECT_EQ(ReadFile(h.table + ".DAT"), data);
      EXPECT_EQ(ReadFile(h.table + ".IX"), index);
    }
  }
}

}  // namespace
}  // namespace bx::tools
