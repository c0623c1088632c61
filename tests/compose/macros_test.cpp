// Macro tokens: the table, the order of replacement, the length bound.
#include <gtest/gtest.h>

#include "compose/macros.h"
#include "compose/message_text.h"
#include "compose/pictures.h"

namespace bx {
namespace {

struct Sources {
  system::MakeWildConfig makeWild;
  wildcat::NodeInfoRecord nodeInfo;
  wildcat::UserRecord user;
  system::SecurityLevel level;
  Sources() {
    makeWild.SetVersion("4.12");
    makeWild.SetBbsName("The Fixture BBS");
    makeWild.SetSysopName("Pat Sysop");
    makeWild.SetDateFormat("mm/dd/yy");
    makeWild.SetTimeFormat("hh:mmte");
    nodeInfo.SetTotalMessages(1234);
    nodeInfo.SetTotalUsers(-5);
    nodeInfo.SetTotalFiles(0);
    nodeInfo.SetTotalCalls(2147483647);
  }
  compose::MacroValues Load() {
    compose::MacroValues v;
    compose::LoadMacroValues(v, {makeWild, nodeInfo, user, level});
    return v;
  }
};

std::string Expanded(std::string line, const compose::MacroValues& v, size_t bound = compose::kMacroLineBound) {
  compose::ExpandMacros(line, v, bound);
  return line;
}

TEST(MacroValues, EveryTokenFromItsRecord) {
  Sources s;
  wildcat::UserRecord& u = s.user;
  u.SetName("MARY ANN SMITH");
  u.SetPhone("555-1234-5678-9012");  // 18 characters, cut to 15
  u.SetFrom("Springfield");
  u.SetComputer("PC");
  u.SetBirthDate(compose::DayNumber(1970, 5, 17));
  u.SetCalls(65535);
  u.SetMemoDate(compose::kMissingDate);
  u.SetSecLevelName("NORMAL");
  u.SetFirstOnDate(compose::DayNumber(1994, 3, 7));
  u.SetLastOnDate(compose::DayNumber(1994, 3, 8));
  u.SetLastOnTime(21 * 3600 + 5 * 60);
  u.SetUploadKb(-1);
  u.SetUploads(7);
  u.SetDownloadKb(100000);
  u.SetDownloads(8);
  u.SetExpirationDate(0);
  s.level.SetMaxDownloads(20);
  s.level.SetMaxDownloadKb(65535);
  compose::MacroValues v = s.Load();
  const std::vector<std::string> want = {
      "4.12",        "The Fixture BBS", "Pat Sysop", "1234",      "-5",       "0",
      "2147483647",  "MARY ANN SMITH",  "MARY",      "555-1234-5678-9", "Springfield", "PC",
      "05/17/70",    "65535",           "  /  /  ",  "NORMAL",    "03/07/94", "03/08/94 09:05pm",
      "-1",          "7",               "100000",    "8",         "20",       "65535",
      "01/01/00"};
  ASSERT_EQ(want.size(), compose::kMacroCount);
  for (size_t i = 0; i < compose::kMacroCount; ++i) EXPECT_EQ(v.values[i], want[i]) << compose::kMacroTokens[i].token;
}

TEST(MacroValues, LongValuesAreCutToTheirMaximum) {
  Sources s;
  s.makeWild.SetBbsName(std::string(60, 'B'));
  s.makeWild.SetVersion("4.12.345");
  s.user.SetName("AVERYLONGFIRSTNAMEINDEED SMITH");
  s.makeWild.SetDateFormat("dddd mmmm yyyy");  // 14 characters, date values keep 10
  compose::MacroValues v = s.Load();
  EXPECT_EQ(v.values[1], std::string(30, 'B'));
  EXPECT_EQ(v.values[0], "4.12.");
  EXPECT_EQ(v.values[7], "AVERYLONGFIRSTNAMEINDEED ");  // the Name field holds 25
  EXPECT_EQ(v.values[8], "AVERYLONGFIRSTN");
  EXPECT_EQ(v.values[12], "0001 0001 ");
  EXPECT_EQ(v.values[17], "0001 0001 1900 12:00am");  // @LASTON@ has no maximum
}

TEST(MacroValues, OneValueSetForRecipientAfterRecipient) {
  // The same values prepared for one recipient after the other, as a run does: the BBS
  // values and the date picture made once follow a configuration that changes, and a value
  // shorter than the one before leaves nothing of it.
  Sources s;
  compose::MacroValues v;
  auto load = [&] { compose::LoadMacroValues(v, {s.makeWild, s.nodeInfo, s.user, s.level}); };
  s.user.SetName("BARTHOLOMEW JONES");
  s.user.SetFirstOnDate(compose::DayNumber(1994, 3, 7));
  load();
  EXPECT_EQ(v.values[7], "BARTHOLOMEW JONES");
  EXPECT_EQ(v.values[16], "03/07/94");
  s.user.SetName("AL");
  s.nodeInfo.SetTotalMessages(7);
  load();
  EXPECT_EQ(v.values[7], "AL");
  EXPECT_EQ(v.values[8], "AL");
  EXPECT_EQ(v.values[3], "7");
  EXPECT_EQ(v.values[1], "The Fixture BBS");
  // The totals and the level's limits are kept while their records hold the same numbers;
  // a change of either, or another level record, is seen.
  s.level.SetMaxDownloads(20);
  load();
  EXPECT_EQ(v.values[22], "20");
  EXPECT_EQ(v.values[4], "-5");
  s.level.SetMaxDownloads(5);
  s.nodeInfo.SetTotalUsers(12);
  load();
  EXPECT_EQ(v.values[22], "5");
  EXPECT_EQ(v.values[4], "12");
  system::SecurityLevel other;
  other.SetMaxDownloads(5);
  other.SetMaxDownloadKb(99);
  compose::LoadMacroValues(v, {s.makeWild, s.nodeInfo, s.user, other});
  EXPECT_EQ(v.values[22], "5");
  EXPECT_EQ(v.values[23], "99");
  load();
  EXPECT_EQ(v.values[23], "0");
  s.makeWild.SetBbsName("Another Board");
  s.makeWild.SetSysopName("Lee");
  s.makeWild.SetDateFormat("yyyy-mm-dd");
  load();
  EXPECT_EQ(v.values[1], "Another Board");
  EXPECT_EQ(v.values[2], "Lee");
  EXPECT_EQ(v.values[16], "1994-03-07");
  // A source record of the same bytes at another address gives the same values.
  system::MakeWildConfig copy = s.makeWild;
  compose::LoadMacroValues(v, {copy, s.nodeInfo, s.user, s.level});
  EXPECT_EQ(v.values[1], "Another Board");
  EXPECT_EQ(v.values[16], "1994-03-07");
}

TEST(MacroValues, PreparedForEachRecipientAsARunDoes) {
  // The run's way: values prepared for recipient after recipient and worked out by the text
  // that uses them. A value kept from the message before is made again when its source
  // shows another number, the run's constants when the configuration record is another one,
  // and a recipient's value holding a token has it expanded.
  Sources s;
  compose::MessageText text;
  text.AddLine("@FIRST@ @FROM@: @MAXDL@ @TUSER@ @BBS@");
  compose::MacroValues v;
  auto build = [&](const system::MakeWildConfig& makeWild) {
    compose::PrepareMacroValues(v, {makeWild, s.nodeInfo, s.user, s.level});
    const uint32_t n = compose::BuildMessageText(text, v);
    return std::string(text.buffer.begin(), text.buffer.begin() + n);
  };
  s.user.SetName("MARY SMITH");
  s.user.SetFrom("Paris");
  s.level.SetMaxDownloads(20);
  EXPECT_EQ(build(s.makeWild), "MARY Paris: 20 -5 The Fixture BBS\r");
  s.user.SetName("BO");
  s.user.SetFrom("@SEC@ Rome");
  s.user.SetSecLevelName("VIP");
  s.level.SetMaxDownloads(5);
  s.nodeInfo.SetTotalUsers(12);
  EXPECT_EQ(build(s.makeWild), "BO VIP Rome: 5 12 The Fixture BBS\r");
  s.user.SetFrom("Oslo");
  system::SecurityLevel other;  // another level record of the same number
  other.SetMaxDownloads(5);
  compose::PrepareMacroValues(v, {s.makeWild, s.nodeInfo, s.user, other});
  uint32_t n = compose::BuildMessageText(text, v);
  EXPECT_EQ(std::string(text.buffer.begin(), text.buffer.begin() + n), "BO Oslo: 5 12 The Fixture BBS\r");
  system::MakeWildConfig another = s.makeWild;
  another.SetBbsName("Another Board");
  EXPECT_EQ(build(another), "BO Oslo: 5 12 Another Board\r");
}

TEST(ExpandMacros, ForAnEmptyRecordAndTheOrderOfTheTable) {
  Sources s;
  s.user.SetName("ALL");
  compose::MacroValues v = s.Load();
  EXPECT_EQ(Expanded("Dear @FIRST@, from @SYSOP@ of @BBS@ (@VER@)", v), "Dear ALL, from Pat Sysop of The Fixture BBS (4.12)");
  EXPECT_EQ(Expanded("@PHONE@|@CALLS@|@SINCE@|@LASTON@|@MAXDL@", v), "|0|01/01/00|01/01/00 12:00am|0");
  EXPECT_EQ(Expanded("@user@ and @User@ stay", v), "@user@ and @User@ stay");
  EXPECT_EQ(Expanded("no tokens @ all", v), "no tokens @ all");
  EXPECT_EQ(Expanded("@@USER@@", v), "@ALL@");

  // A value holding a later token has it replaced; one holding an earlier token keeps it.
  s.user.SetFrom("@SEC@ @USER@");
  s.user.SetSecLevelName("VIP");
  v = s.Load();
  EXPECT_EQ(Expanded("From: @FROM@", v), "From: VIP @USER@");
}

TEST(ReplaceAll, BoundAndSelfReference) {
  // 15 tokens of 5 characters (75) with a 30-character value: replaced while the line stays
  // within 255 characters.
  std::string line;
  for (int i = 0; i < 15; ++i) line += "@BBS@";
  compose::ReplaceAll(line, "@BBS@", std::string(30, 'x'), 255);
  // 75 + 25 * k <= 255 gives k = 7 replacements; the other 8 tokens stay.
  std::string want = std::string(7 * 30, 'x');
  for (int i = 0; i < 8; ++i) want += "@BBS@";
  EXPECT_EQ(line, want);
  EXPECT_EQ(line.size(), 250u);

  std::string exact = "ab@X@";
  compose::ReplaceAll(exact, "@X@", "1234567", 9);  // 5 - 3 + 7 = 9: fits exactly
  EXPECT_EQ(exact, "ab1234567");

  // A value equal to its token ends at once, leaving the line as it was.
  std::string self = "I live in @FROM@ and @FROM@.";
  compose::ReplaceAll(self, "@FROM@", "@FROM@", 255);
  EXPECT_EQ(self, "I live in @FROM@ and @FROM@.");
  // A value holding its own token grows the line up to the bound and stops.
  std::string grow = "@FROM@";
  compose::ReplaceAll(grow, "@FROM@", "x@FROM@", 20);
  EXPECT_EQ(grow, "xxxxxxxxxxxxxx@FROM@");
  // Shrinking values that uncover new occurrences are followed to the end.
  std::string nested = "@@@SEC@SEC@SEC@";
  compose::ReplaceAll(nested, "@SEC@", "", 255);
  EXPECT_EQ(nested, "");

  Sources s;
  s.user.SetFrom("@FROM@");
  compose::MacroValues v = s.Load();
  EXPECT_EQ(Expanded("Hello from @FROM@", v), "Hello from @FROM@");
}

TEST(FirstWord, Words) {
  EXPECT_EQ(compose::FirstWord("MARY ANN SMITH"), "MARY");
  EXPECT_EQ(compose::FirstWord("CHER"), "CHER");
  EXPECT_EQ(compose::FirstWord("  JOHN DOE"), "JOHN");
  EXPECT_EQ(compose::FirstWord(""), "");
}

}  // namespace
}  // namespace bx
