// Posting as a sysop runs it: the built program on sample homes with users, for every
// recipient mode, with the message base, the run log and the node totals read back
// afterwards straight from the files.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/tempdir.h"
#include "tools/home_check.h"
#include "tools/inspect.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/nodeinfo.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;
using wildcat::MessageHeader;

const char kTag[] = " \r---\r Bulletix \xFE This message was posted automatically with Bulletix\r";

// The same users in the order of key 1 (last name, then first names, then id).
const std::vector<std::string> kByLastName = {"Bob Brown", "John Doe", "Mary Ann Smith", "Pat Sysop", "Alice Zephyr"};

struct Bbs {
  TempDir tmp;
  std::string home;
  std::string program = home + "/bulletix";
  tools::SampleHome made;
  std::map<std::string, std::optional<std::string>> env;
  int32_t totalAtStart = 0;
  char dosDrive = 0;

  CaseMap caseMap;  // the case map of the board's nodes, which built the users' keys

  explicit Bbs(tools::SampleOptions options = {}, const std::string& users = kSampleUsers, const std::string& dir = "bbs",
               const CaseMap& nodesCaseMap = CaseMap{})
      : home(tmp / dir), caseMap(nodesCaseMap) {
    std::string error;
    if (!tools::BuildSampleHome(SystemHost(), home, options, &made, &error)) ADD_FAILURE() << error;
    WriteFile(home + "/users.txt", users);
    tools::UsersJob job;
    job.usersFile = home + "/users.txt";
    job.caseMap = caseMap;
    dosDrive = options.dosDrive;
    std::unique_ptr<Host> mapped = tools::MapDriveToHome(SystemHost(), options.dosDrive, home);
    Host& host = options.dosDrive ? *mapped : SystemHost();
    if (tools::BuildUsers(host, home, job) != 0) ADD_FAILURE() << "users";
    totalAtStart = AbsoluteTotal();
    fs::copy_file(BULLETIX_EXE, program);
    env = ProgramEnv(made.env);
  }
  ProcessResult Run(const std::vector<std::string>& words, bool terminal = false) {
    ProcessOptions o;
    o.cwd = home;
    o.env = env;
    o.terminal = terminal;
    return RunProgram(program, words, o);
  }
  // The conference's messages in index order, read straight from MSGn.IX and MSGn.DAT; the
  // whole home (users, bases, USERCONF.DAT, every chain) is held to the inspection tool's
  // checker first.
  std::vector<StoredMessage> Messages(int conference) {
    std::unique_ptr<Host> mapped = tools::MapDriveToHome(SystemHost(), dosDrive, home);
    tools::HomeCheck check = tools::CheckHome(dosDrive ? *mapped : SystemHost(), home, caseMap);
    EXPECT_TRUE(check.Sound()) << check.ioError << (check.violations.empty() ? "" : check.violations[0]);
    return ReadMessages(home, conference);
  }
  std::vector<std::string> RunLog() { return testing::Lines(ReadFile(home + "/BULLETIX.log")); }
  // TotalMessages of NODEINFO.DAT, less what the sample home started with.
  int32_t TotalMessages() { return AbsoluteTotal() - totalAtStart; }
  int32_t AbsoluteTotal() {
    std::string ni = ReadFile(home + "/NODEINFO.DAT");
    return GetI32(reinterpret_cast<const uint8_t*>(ni.data() + wildcat::NodeInfoRecord::kTotalMessages));
  }
};

// The screen lines between the start and end time lines.
std::vector<std::string> Middle(const ProcessResult& r) {
  std::vector<std::string> lines = testing::Lines(r.out), mid;
  bool in = false;
  for (const std::string& l : lines) {
    if (l.rfind("End Time: ", 0) == 0) break;
    if (in) mid.push_back(l);
    if (l.rfind("Start Time: ", 0) == 0) in = true;
  }
  return mid;
}

TEST(Posting, OneAddresseeWithTokensAndTheRunLog) {
  Bbs bbs;
  WriteFile(bbs.home + "/NEWS.TXT", "Dear @FIRST@,\r\n\r\n\tWelcome to @BBS@ (@USER@, @SEC@).\r\n");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:1", "/T:mary", "ann", "smith", "/S:Hi", "there"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Middle(r), (std::vector<std::string>{"Reading NEWS.TXT...", "Adding message(s)..."}));
  std::vector<StoredMessage> m = bbs.Messages(1);
  ASSERT_EQ(m.size(), 1u);
  const MessageHeader& h = m[0].header;
  EXPECT_EQ(h.HeaderMagic(), wildcat::kHeaderMagic);
  EXPECT_EQ(h.MessageNumber(), 1);
  EXPECT_EQ(h.FromName(), "PAT SYSOP");
  EXPECT_EQ(h.FromUserId(), 1);
  EXPECT_EQ(h.ToName(), "MARY ANN SMITH");
  EXPECT_EQ(h.ToUserId(), 10);
  EXPECT_EQ(h.Subject(), "Hi there");
  EXPECT_EQ(h.MessageFlags() & wildcat::kFlagReceivable, wildcat::kFlagReceivable);
  EXPECT_EQ(m[0].text, std::string("Dear Mary,\r \rWelcome to Sample BBS (Mary Ann Smith, NORMAL).\r") + kTag);
  EXPECT_EQ(h.TextLength(), m[0].text.size());

  std::vector<std::string> log = bbs.RunLog();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], std::string(79, '-'));
  EXPECT_EQ(log[1].substr(0, 9), "Written: ");
  EXPECT_NE(log[1].find("  Number: 1      Conf:1   Private: N  File Attach: N"), std::string::npos) << log[1];
  EXPECT_EQ(log[3], "To     : MARY ANN SMITH                            Rcvable: Y  Immediate  : N");
  EXPECT_EQ(bbs.TotalMessages(), 1);

  // A second run appends: message 2, another block, the totals grow again.
  r = bbs.Run({"/I:NEWS.TXT", "/C:1", "/X"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  m = bbs.Messages(1);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].header.MessageNumber(), 2);
  EXPECT_EQ(m[1].header.ToName(), "ALL");
  EXPECT_EQ(m[1].text, "Dear ALL,\r \rWelcome to Sample BBS (ALL, ).\r");  // no tag line with /X
  EXPECT_EQ(bbs.RunLog().size(), 12u);
  EXPECT_EQ(bbs.TotalMessages(), 2);
}

TEST(Posting, AllUsersInKeyOrderWithTheirOwnLimits) {
  Bbs bbs;
  WriteFile(bbs.home + "/NEWS.TXT", "@USER@ may take @MAXDL@ files (@MAXDK@ KB).\n");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:0", "/L:*", "/X"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Not a terminal: whole lines, no counter.
  EXPECT_EQ(Middle(r), (std::vector<std::string>{"Reading NEWS.TXT...", "Sending to All users", "Adding message: ",
                                                 "Total messages added: 5"}));
  std::vector<StoredMessage> m = bbs.Messages(0);
  ASSERT_EQ(m.size(), 5u);
  const std::map<std::string, std::string> limits = {{"Bob Brown", "5 files (500 KB)"},
                                                     {"John Doe", "50 files (10000 KB)"},
                                                     {"Mary Ann Smith", "20 files (2000 KB)"},
                                                     {"Pat Sysop", "999 files (60000 KB)"},
                                                     {"Alice Zephyr", "50 files (10000 KB)"}};
  for (size_t i = 0; i < m.size(); ++i) {
    const std::string& name = kByLastName[i];
    EXPECT_EQ(m[i].header.ToName(), name);
    EXPECT_EQ(m[i].header.MessageNumber(), i + 1);
    EXPECT_EQ(m[i].text, name + " may take " + limits.at(name) + ".\r");
  }
  EXPECT_EQ(bbs.RunLog().size(), 30u);
  EXPECT_EQ(bbs.TotalMessages(), 5);
}

TEST(Posting, TheCounterRunsInPlaceOnATerminal) {
  Bbs bbs;
  WriteFile(bbs.home + "/NEWS.TXT", "Hi\r\n");
  bbs.env["NO_COLOR"] = "1";  // no colour sequences, only the text and the cursor moves
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/L:*"}, true);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The terminal turns each line end into CR LF.
  EXPECT_NE(r.out.find("Sending to All users\r\nAdding message:   1\b\b\b  2\b\b\b  3\b\b\b  4\b\b\b  5\b\b\b"
                       "\rTotal messages added: 5\r\n"),
            std::string::npos)
      << tools::ShowBytes(r.out);
}

// Homes a Linux sysop may have that no DOS path could name: one whose users directory is as
// long as MAKEWILD.DAT lets it be (ALLUSERS.DAT and its companions past DOS's 64
// characters), and one in a directory with a space in its name. The users table's files
// keep their whole names in that directory.
TEST(Posting, HomesOnHostPathsNoDosPathCouldName) {
  const std::string tmp = TempDir().path();
  const size_t wanted = 62;  // the users directory's length, ".../users/"
  const size_t fixed = tmp.size() + std::string("/").size() + std::string("/users/").size();
  if (fixed + 3 > wanted) GTEST_SKIP() << "TMPDIR is too long for the deep home";
  for (const std::string& dir : {std::string(wanted - fixed, 'd'), std::string("My BBS")}) {
    Bbs bbs({}, kSampleUsers, dir);
    WriteFile(bbs.home + "/NEWS.TXT", "Hello @FIRST@\n");
    ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:0", "/L:*", "/X"});
    ASSERT_EQ(r.exitCode, 0) << dir << "\n" << r.out;
    std::vector<StoredMessage> m = bbs.Messages(0);  // the whole home checked as well
    ASSERT_EQ(m.size(), 5u) << dir;
    for (size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(m[i].header.ToName(), kByLastName[i]) << dir;
      EXPECT_EQ(m[i].header.PrevToUser(), i + 1) << dir;  // each addressee found and linked
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(bbs.home + "/users")) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"ALLUSERS.DAT", "ALLUSERS.IX", "USERCONF.DAT"})) << dir;
  }
}

TEST(Posting, OneSecurityLevel) {
  Bbs bbs;
  WriteFile(bbs.home + "/NEWS.TXT", "Hi @FIRST@\r\n");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/L:vip", "/X"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Middle(r), (std::vector<std::string>{"Reading NEWS.TXT...", "Sending to \"VIP\"", "Adding message: ",
                                                 "Total messages added: 2"}));
  std::vector<StoredMessage> m = bbs.Messages(0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].header.ToName(), "John Doe");  // by last name within the level
  EXPECT_EQ(m[0].header.ToUserId(), 11);
  EXPECT_EQ(m[1].header.ToName(), "Alice Zephyr");
  EXPECT_EQ(m[1].text, "Hi Alice\r");

  // A level no user has: nothing is written, and the run ends normally.
  r = bbs.Run({"/I:NEWS.TXT", "/L:NOBODY"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Middle(r).back(), "Total messages added: 0");
  EXPECT_EQ(bbs.Messages(0).size(), 2u);
}

TEST(Posting, MergeFileWithNetMailAddresses) {
  tools::SampleOptions o;
  o.mailTypes = {0, 0, 0, 3};
  Bbs bbs(o);
  WriteFile(bbs.home + "/NEWS.TXT", "Hello @USER@\r\n");
  WriteFile(bbs.home + "/names.txt",
            "  john smith [1:100/200]  \r\n\r\n   \r\nmary ann smith\r\n" + std::string(40, 'x') + "\r\n");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:3", "/M:names.txt", "/X", "/G:C"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Middle(r), (std::vector<std::string>{"Reading NEWS.TXT...", "Reading NAMES.TXT...", "Adding message: ",
                                                 "Total messages added: 3"}));
  std::vector<StoredMessage> m = bbs.Messages(3);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].header.ToName(), "JOHN SMITH");
  EXPECT_EQ(m[0].header.ToAddress(), (wildcat::NetAddress{1, 100, 200, 0}));
  EXPECT_EQ(m[1].header.ToName(), "MARY ANN SMITH");
  EXPECT_TRUE(m[1].header.ToAddress().IsZero());  // each line's own address, or none
  EXPECT_EQ(m[2].header.ToName(), std::string(36, 'X'));
  for (const StoredMessage& s : m) {
    EXPECT_EQ(s.header.ToUserId(), 0);  // merge names are not looked up
    EXPECT_EQ(s.text, "Hello ALL\r");   // the start-up addressee's values
    // The NetMail conference: private by its rule, both private bits set, crash as asked.
    EXPECT_EQ(s.header.MessageFlags() & wildcat::kFlagPrivate, wildcat::kFlagPrivate);
    EXPECT_EQ(s.header.NetMailFlags(), wildcat::kNetPrivate | wildcat::kNetCrash);
  }
  std::vector<std::string> log = bbs.RunLog();
  ASSERT_EQ(log.size(), 18u);
  EXPECT_EQ(log[3], "To     : JOHN SMITH               1:100/200.0      Rcvable: Y  Immediate  : N");
  EXPECT_NE(log[1].find("Private: Y"), std::string::npos);
  EXPECT_EQ(log[4].substr(52), " Crash: Y  Direct     : N");

  fs::remove(bbs.home + "/names.txt");
  r = bbs.Run({"/I:NEWS.TXT", "/C:3", "/M:names.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! Merge file does not exist\n"), std::string::npos) << r.out;
}

TEST(Posting, AttachmentCopiedForEveryMessage) {
  Bbs bbs;
  WriteFile(bbs.home + "/NEWS.TXT", "See the file.\r\n");
  WriteFile(bbs.home + "/report.txt", "quarterly figures");
  bx::testing::SetMode(bbs.home + "/report.txt", 0444);
  bx::testing::SetModificationTime(bbs.home + "/report.txt", 800000000, 250000000);
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/L:VIP", "/A:report.txt", "/X"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<StoredMessage> m = bbs.Messages(0);
  ASSERT_EQ(m.size(), 2u);
  std::vector<std::string> want = {"Reading NEWS.TXT...", "Sending to \"VIP\"", "Adding message: "};
  for (const StoredMessage& s : m) {
    std::string name = s.header.AttachName();
    ASSERT_EQ(name.size(), 8u);
    EXPECT_EQ(s.header.AttachSourceName(), "REPORT.TXT");
    std::string copy = bbs.home + "/attach/" + name;
    EXPECT_EQ(ReadFile(copy), "quarterly figures");
    bx::testing::DiskStamp st = bx::testing::StampOf(copy);
    EXPECT_EQ(st.seconds, 800000000);
    EXPECT_EQ(st.nanoseconds, 250000000);
    EXPECT_EQ(st.mode, 0444u);
    want.push_back("Attaching " + name + " to message...");
    want.push_back("File attach successful!");
    want.push_back("Adding message: ");
  }
  want.push_back("Total messages added: 2");
  EXPECT_EQ(Middle(r), want);
  EXPECT_NE(m[0].header.AttachName(), m[1].header.AttachName());
  EXPECT_EQ(std::distance(fs::directory_iterator(bbs.home + "/attach"), {}), 2);
  EXPECT_EQ(bbs.RunLog()[5].substr(0, 42), "Attach : " + m[0].header.AttachName() + "      On disk: REPORT.TXT");
}

TEST(Posting, TextFileRules) {
  tools::SampleOptions o;
  o.mailTypes = {0, 0, 0, 3};
  Bbs bbs(o);
  // No /I with /G:F: one carriage return as the text.
  ProcessResult r = bbs.Run({"/C:3", "/G:F", "/T:John", "Doe"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Middle(r), std::vector<std::string>{"Adding message(s)..."});
  std::vector<StoredMessage> m = bbs.Messages(3);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "\r");
  EXPECT_EQ(m[0].header.ToUserId(), 11);

  // An import name is passed to the BBS as it was typed, whether the file exists or not.
  r = bbs.Run({"/I:notice.imp", "/C:3"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  m = bbs.Messages(3);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].text, std::string("<<notice.imp\r") + kTag);

  r = bbs.Run({"/I:missing.txt", "/C:3"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! Import file does not exist\n"), std::string::npos) << r.out;
  EXPECT_EQ(bbs.Messages(3).size(), 2u);
}

TEST(Posting, UtfEightFilesAreStoredInCodePage437) {
  Bbs bbs;
  // Valid UTF-8 beyond ASCII: the whole file is converted before its lines are cut, so a
  // line of 79 characters stays whole although it has more than 79 bytes.
  const std::string umlauts = "\xC3\xBC";  // u with diaeresis
  std::string line79;
  for (int i = 0; i < 79; ++i) line79 += umlauts;
  WriteFile(bbs.home + "/NEWS.TXT", "Gr\xC3\xBC\xC3\x9F" "e @USER@\n" + line79 + "\n");
  WriteFile(bbs.home + "/names.txt", "J\xC3\xBCrgen M\xC3\xBCller\n");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/M:names.txt", "/X"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<StoredMessage> m = bbs.Messages(0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.ToName(), "J\x9A" "RGEN M\x9A" "LLER");  // upper-cased in code page 437
  EXPECT_EQ(m[0].text, "Gr\x81\xE1" "e ALL\r" + std::string(79, '\x81') + "\r");
}

// ---- A sysop's mistakes, each with its exact answer.

// Every file under dir (path relative to dir, then bytes); directories as "path/".
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    files[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadFile(e.path().string());
  }
  return files;
}

enum class Writes { kNothing, kLogsOnly, kAnything };

struct Mistake {
  const char* what;
  std::function<void(Bbs&)> arrange;  // may be empty
  std::vector<std::string> words;     // "{home}" stands for the home's path
  int exitCode;
  std::vector<std::string> lines;     // screen lines that must come, in this order
  Writes writes;
  std::string errorLog;               // the error-log entry's line; "" = none
  std::string runLog;                 // a line the run log must hold; "" = not looked at
  uint8_t networkKind = 0;            // of the sample home
};

std::string WithHome(std::string text, const std::string& home) {
  for (size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home);
  return text;
}

TEST(Posting, MistakesGetAClearAnswerAndNothingHalfDone) {
  const std::string longDir = "a-directory-whose-name-alone-takes-more-than-the-79-characters-of-a-dos-path";
  const Mistake kMistakes[] = {
      {"an empty /I", nullptr, {"/I:", "/L:*"}, 0,
       {"Command line error - The /I:<text file> parameter needs a file name", "Usage: BULLETIX [options]"},
       Writes::kNothing, "", ""},
      {"/A before /G in a NetMail conference without attachments", nullptr, {"/I:NEWS.TXT", "/A:NEWS.TXT", "/G:C"}, 0,
       {"Command line error - File attachments are not allowed in this conference."}, Writes::kNothing, "", ""},
      {"/R before /G", nullptr, {"/I:NEWS.TXT", "/R", "/G:C"}, 0,
       {"Command line error - Return Receipts are not allowed in this conference."}, Writes::kNothing, "", ""},
      {"/G before /R", nullptr, {"/I:NEWS.TXT", "/G:C", "/R"}, 0,
       {"Command line error - Return Receipts are not allowed in this conference."}, Writes::kNothing, "", ""},
      {"an empty /T", nullptr, {"/I:NEWS.TXT", "/T:"}, 0,
       {"Command line error - The /T:<to name> parameter needs a name"}, Writes::kNothing, "", ""},
      {"--version needs no home", [](Bbs& b) { b.env["WCHOME"] = "/nonexistent"; b.env["WCNODEID"] = std::nullopt; },
       {"--version"}, 0, {"bulletix 4.0"}, Writes::kNothing, "", ""},
      {"an error log that cannot be written", [](Bbs& b) { b.env["BULLETIX_LOG_DIR"] = b.home + "/no-such-dir"; },
       {"/I:NEWS.TXT", "/L:*"}, 1, {"ERROR!  Writing to the error log.  Program halted!"}, Writes::kNothing, "", ""},
      {"a run log that cannot be written", [](Bbs& b) { fs::create_directory(b.home + "/BULLETIX.log"); },
       {"/I:NEWS.TXT", "/L:*"}, 1, {"ERROR! Unable to open BULLETIX.log.: 5", "  DOS error 5: access denied"},
       Writes::kLogsOnly, "ERROR! Unable to open BULLETIX.log.: 5", ""},
      {"/I naming a directory", nullptr, {"/I:msgs"}, 1, {"ERROR! Import file msgs is a directory, not a file"},
       Writes::kLogsOnly, "ERROR! Import file msgs is a directory, not a file", ""},
      {"a missing message directory", [](Bbs& b) { fs::remove_all(b.home + "/msgs"); }, {"/I:NEWS.TXT"}, 1,
       {"ERROR! Error seeking file {home}/msgs/MSG0.IX: 6", "  The message directory {home}/msgs/ does not exist"},
       Writes::kLogsOnly, "ERROR! Error seeking file {home}/msgs/MSG0.IX: 6", ""},
      {"a damaged message index on a shared home",
       [](Bbs& b) {
         WriteFile(b.home + "/msgs/MSG0.IX", std::string("\x06\x00\x01\x00\x02\x00\x01\x00\x00\x00\x00\x00\x02\x00\x5C", 15));
       },
       {"/I:NEWS.TXT", "/L:*"}, 1,
       {"ERROR! MESSAGE DATABASE (Conference 0) : {home}/msgs/MSG0.IX is damaged: its length (15 bytes) is not a "
        "whole number of 6-byte entries; nothing was written (see bulletix-inspect check): 10171"},
       Writes::kLogsOnly,
       "ERROR! MESSAGE DATABASE (Conference 0) : {home}/msgs/MSG0.IX is damaged: its length (15 bytes) is not a "
       "whole number of 6-byte entries; nothing was written (see bulletix-inspect check): 10171",
       "", 2},
      {"a missing users directory", [](Bbs& b) { fs::remove_all(b.home + "/users"); }, {"/I:NEWS.TXT"}, 1,
       {"ERROR! Error opening USERCONF.DAT: 10075", "  The users directory {home}/users/ does not exist"},
       Writes::kLogsOnly, "ERROR! Error opening USERCONF.DAT: 10075", ""},
      {"a missing users directory on a shared home", [](Bbs& b) { fs::remove_all(b.home + "/users"); },
       {"/I:NEWS.TXT"}, 1,
       {"ERROR! USERS DATABASE : Unable to lock database!: 10445",
        "  The users directory {home}/users/ does not exist"},
       Writes::kLogsOnly, "ERROR! USERS DATABASE : Unable to lock database!: 10445", "", 2},
      {"a read-only users table", [](Bbs& b) { fs::permissions(b.home + "/users/ALLUSERS.DAT", fs::perms(0444)); },
       {"/I:NEWS.TXT", "/T:John", "Doe"}, 1,
       {"ERROR! USERS DATABASE : Unable to lock database!: 10140",
        "  {home}/users/ALLUSERS.DAT cannot be opened for writing (access denied)"},
       Writes::kLogsOnly, "ERROR! USERS DATABASE : Unable to lock database!: 10140", ""},
      {"a USERCONF.DAT that cannot be opened", [](Bbs& b) { fs::permissions(b.home + "/users/USERCONF.DAT", fs::perms(0)); },
       {"/I:NEWS.TXT"}, 1,
       {"ERROR! Error opening USERCONF.DAT: 10075",
        "  {home}/users/USERCONF.DAT cannot be opened for writing (access denied)"},
       Writes::kLogsOnly, "ERROR! Error opening USERCONF.DAT: 10075", ""},
      {"a full message base", [](Bbs& b) { WriteFile(b.home + "/msgs/MSG0.IX", std::string("\x06\x00\x00\x00\xFF\xFF", 6)); },
       {"/I:NEWS.TXT", "/L:*"}, 0,
       {"Total messages added: 0", "ERROR! Message base of conference 0 is full: 5 messages not added", "End Time: "},
       Writes::kLogsOnly, "ERROR! Message base of conference 0 is full: 5 messages not added", ""},
      {"host names longer than 79 characters",
       [longDir](Bbs& b) {
         fs::create_directory(b.home + "/" + longDir);
         WriteFile(b.home + "/" + longDir + "/news.txt", "Hello\r\n");
         WriteFile(b.home + "/" + longDir + "/names.txt", "John Doe\r\n");
       },
       {"/I:{home}/" + longDir + "/news.txt", "/M:{home}/" + longDir + "/names.txt", "/A:{home}/" + longDir + "/news.txt"},
       0, {"Total messages added: 1"}, Writes::kAnything, "", "On disk: NEWS.TXT"},
      {"control characters and an address alone in a merge file",
       [](Bbs& b) { WriteFile(b.home + "/names.txt", std::string("Jo\0hn Doe\r\n[1:2/3]\r\n", 20)); },
       {"/I:NEWS.TXT", "/M:names.txt"}, 0,
       {"Total messages added: 1", "Merge file lines with an address and no name, skipped: 1"}, Writes::kAnything, "",
       "To     : JOHN DOE"},
      {"a control character in /T", nullptr, {"/I:NEWS.TXT", "/T:Mary\x01", "Ann", "Smith"}, 0, {"Adding message(s)..."},
       Writes::kAnything, "", "To     : MARY ANN SMITH"},
      {"a - option inside a name stays part of it", nullptr, {"/I:NEWS.TXT", "-T:John", "Doe", "-S:Hello"}, 0, {},
       Writes::kAnything, "", "To     : JOHN DOE -S:HELLO"},
      {"no SECLEVEL.DAT and a text without its tokens", [](Bbs& b) { fs::remove(b.home + "/SECLEVEL.DAT"); },
       {"/I:NEWS.TXT", "/L:*"}, 0, {"Total messages added: 5"}, Writes::kAnything, "", ""},
      {"no SECLEVEL.DAT and a text with @MAXDL@",
       [](Bbs& b) {
         fs::remove(b.home + "/SECLEVEL.DAT");
         WriteFile(b.home + "/NEWS.TXT", "You may take @MAXDL@ files.\r\n");
       },
       {"/I:NEWS.TXT", "/L:*"}, 1, {"ERROR! Error opening SECLEVEL.DAT."}, Writes::kLogsOnly,
       "ERROR! Error opening SECLEVEL.DAT.", ""},
      {"a UTF-8 file and a UTF-8 subject without a locale (cron)",
       [](Bbs& b) {
         for (const char* v : {"LANG", "LC_ALL", "LC_CTYPE"}) b.env[v] = std::nullopt;
         WriteFile(b.home + "/NEWS.TXT", "Gr\xC3\xBC\xC3\x9F" "e\r\n");
       },
       {"/I:NEWS.TXT", "/S:Zo\xC3\xAB"}, 0, {"Reading NEWS.TXT...", "Text read as UTF-8", "Adding message(s)..."},
       Writes::kAnything, "", "Subject: Zo\x89"},
  };
  for (const Mistake& m : kMistakes) {
    tools::SampleOptions o;
    o.mailTypes = {0, 0, 3};
    o.confFlags = {tools::kDefaultConfFlags, tools::kDefaultConfFlags, 0};
    o.networkKind = m.networkKind;
    Bbs bbs(o);
    WriteFile(bbs.home + "/NEWS.TXT", "Hello @FIRST@\r\n");
    bbs.env["BULLETIX_LOG_DIR"] = std::nullopt;
    bbs.env["BULLETIX_CHARSET"] = std::nullopt;
    if (m.arrange) m.arrange(bbs);
    std::map<std::string, std::string> before = Snapshot(bbs.home);
    std::vector<std::string> words;
    for (const std::string& w : m.words) words.push_back(WithHome(w, bbs.home));
    ProcessResult r = bbs.Run(words);
    EXPECT_EQ(r.exitCode, m.exitCode) << m.what << "\n" << r.out;
    const std::vector<std::string> screen = testing::Lines(r.out);
    auto at = screen.begin();
    for (const std::string& want : m.lines) {
      const std::string line = WithHome(want, bbs.home);
      at = std::find_if(at, screen.end(), [&](const std::string& l) {
        return line.ends_with(' ') ? l.starts_with(line) : l == line;
      });
      EXPECT_NE(at, screen.end()) << m.what << ": no line \"" << line << "\" in its place\n" << r.out;
    }
    std::map<std::string, std::string> after = Snapshot(bbs.home);
    const std::string errorLog = after.count("BULLETIX.err") ? after["BULLETIX.err"] : "";
    if (m.errorLog.empty()) {
      EXPECT_EQ(errorLog, "") << m.what;
    } else {
      std::vector<std::string> entry = testing::Lines(errorLog);
      ASSERT_EQ(entry.size(), 3u) << m.what << "\n" << errorLog;
      EXPECT_EQ(entry[1], WithHome(m.errorLog, bbs.home)) << m.what;
    }
    if (!m.runLog.empty()) {
      std::vector<std::string> log = bbs.RunLog();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(m.runLog) != std::string::npos; }))
          << m.what << ": the run log holds no \"" << m.runLog << "\"";
    }
    if (m.writes == Writes::kLogsOnly) {
      for (auto* files : {&after, &before}) {
        for (const char* log : {"BULLETIX.err", "BULLETIX.log", "BULLETIX.log/"}) files->erase(log);
      }
    }
    if (m.writes != Writes::kAnything) {
      EXPECT_TRUE(after == before) << m.what << ": the home was changed";
    }
  }
}

// A piped run (a BBS event, cron) that waits for a node's lock says so, once per wait: the
// notice in the top row is only for a terminal.
TEST(Posting, AWaitWithoutATerminalIsOneLine) {
  tools::SampleOptions o;
  o.networkKind = 2;
  Bbs bbs(o);
  WriteFile(bbs.home + "/NEWS.TXT", "Hello\r\n");
  Host& host = SystemHost();
  FileHandle ix = kNoHandle;
  ASSERT_EQ(host.Open(bbs.home + "/msgs/MSG0.IX", Access::kReadWrite, &ix), 0);
  ASSERT_EQ(host.LockRegion(ix, 0, 1), 0);  // a node holds the base's lock
  ProcessOptions po;
  po.cwd = bbs.home;
  po.env = bbs.env;
  testing::Child run({bbs.program, "/I:NEWS.TXT", "/L:*"}, po, bbs.tmp / "out.txt");
  const std::string line = "Waiting for " + bbs.home + "/msgs/MSG0.IX, held by another program...";
  // The lock is let go once the run has said that it waits, and a few retries later.
  for (int i = 0; i < 600 && ReadFile(bbs.tmp / "out.txt").find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(host.UnlockRegion(ix, 0, 1), 0);
  EXPECT_EQ(run.Wait(), 0);
  host.Close(ix);
  const std::string out = ReadFile(bbs.tmp / "out.txt");
  size_t first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(line, first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("LockRetry"), std::string::npos) << out;
  EXPECT_NE(out.find("Total messages added: 5"), std::string::npos) << out;
}

// A text file of any size costs the memory of what is kept of it: a line of 50 MB read under
// a limit of 16 MB of address space.
TEST(Posting, AHugeLineIsReadInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves far more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer reserves far more address space than the limit";
#endif
#endif
  Bbs bbs;
  WriteFile(bbs.home + "/BIG.TXT", "first\r\n" + std::string(50'000'000, 'x') + "\r\nlast\r\n");
  ProcessOptions po;
  po.cwd = bbs.home;
  po.env = bbs.env;
  ProcessResult r = testing::Run({"/bin/sh", "-c", "ulimit -v 16000 && exec \"$0\" \"$@\"", bbs.program, "/I:BIG.TXT",
                                  "/T:John", "Doe", "/X"},
                                 po);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<StoredMessage> m = bbs.Messages(0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "first\r" + std::string(79, 'x') + "\rlast\r");
}

TEST(Programs, EachTellsItsVersion) {
  const std::pair<const char*, const char*> kPrograms[] = {
      {BULLETIX_EXE, "bulletix 4.0\n"},
      {BULLETIX_SAMPLE_EXE, "bulletix-sample 4.0\n"},
      {BULLETIX_INSPECT_EXE, "bulletix-inspect 4.0\n"},
  };
  for (auto [exe, answer] : kPrograms) {
    ProcessOptions po;
    po.clearEnv = true;  // no home, no node: the version needs neither
    ProcessResult r = testing::Run({exe, "--version"}, po);
    EXPECT_EQ(r.exitCode, 0) << exe;
    EXPECT_EQ(r.out, answer) << exe;
  }
}

TEST(Posting, DosPathsThroughTheDriveMap) {
  tools::SampleOptions o;
  o.dosDrive = 'C';
  Bbs bbs(o);
  WriteFile(bbs.home + "/NEWS.TXT", "Hi @FIRST@\r\n");
  WriteFile(bbs.home + "/report.txt", "x");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:2", "/L:*", "/A:C:\\REPORT.TXT", "/X"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<StoredMessage> m = bbs.Messages(2);
  ASSERT_EQ(m.size(), kByLastName.size());
  for (size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].header.ToName(), kByLastName[i]);
    EXPECT_EQ(ReadFile(bbs.home + "/attach/" + m[i].header.AttachName()), "x");
  }
  EXPECT_EQ(bbs.TotalMessages(), 5);
}

// ---- Accented names: the keys as the board's DOS upper-cases them.

// Users with accented names in code page 437, whose keys the board's nodes built with the
// DOS built-in map: e-acute and i-acute lose their accent (JOSE MARTIN), u-umlaut becomes
// U-umlaut, and a-acute sorts as A.
const char kAccentedUsers[] =
    "Pat Sysop\t1\tSYSOP\n"
    "Jos\x82 Mart\xA1n\t20\tNORMAL\n"
    "J\x81rgen M\x81ller\t21\tNORMAL\n"
    "Ana \xA0lvarez\t22\tNORMAL\n"
    "Bob Brown\t13\tNORMAL\n";

std::vector<std::string> KeyTexts(const std::string& home, int key) {
  std::vector<tools::KeyEntryView> entries;
  std::string error;
  EXPECT_TRUE(tools::ReadKeyEntries(SystemHost(), home + "/users/ALLUSERS", key, &entries, &error)) << error;
  std::vector<std::string> texts;
  for (const tools::KeyEntryView& e : entries) texts.push_back(e.key);
  return texts;
}

TEST(AccentedUsers, FoundByNameInCodePage437AndInUtf8) {
  Bbs bbs({}, kAccentedUsers);
  EXPECT_EQ(KeyTexts(bbs.home, 6), (std::vector<std::string>{"ANA ALVAREZ", "BOB BROWN", "JOSE MARTIN",
                                                             "J\x9A" "RGEN M\x9A" "LLER", "PAT SYSOP"}));
  WriteFile(bbs.home + "/NEWS.TXT", "Hola @FIRST@\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::map<std::string, std::optional<std::string>> env;
    int32_t userId;
    std::string toName;
  };
  const std::map<std::string, std::optional<std::string>> cp437 = {{"BULLETIX_CHARSET", "cp437"}};
  const std::map<std::string, std::optional<std::string>> utf8 = {{"BULLETIX_CHARSET", std::nullopt},
                                                                  {"LC_ALL", "C.UTF-8"}};
  const Case kCases[] = {
      {"code page 437 as typed", {"/T:Jos\x82", "Mart\xA1n"}, cp437, 20, "JOSE MARTIN"},
      {"code page 437 in capitals", {"/T:JOS\x90", "MARTIN"}, cp437, 0, "JOS\x90 MARTIN"},  // E-acute stays
      {"UTF-8, converted first", {"/T:jos\xC3\xA9", "mart\xC3\xADn"}, utf8, 20, "JOSE MARTIN"},
      {"UTF-8 capitals with umlauts", {"/T:J\xC3\x9CRGEN", "M\xC3\xBCller"}, utf8, 21, "J\x9A" "RGEN M\x9A" "LLER"},
      {"UTF-8 a-acute", {"/T:ana", "\xC3\xA1lvarez"}, utf8, 22, "ANA ALVAREZ"},
  };
  size_t posted = 0;
  for (const Case& c : kCases) {
    for (const auto& [name, value] : c.env) bbs.env[name] = value;
    std::vector<std::string> words = {"/I:NEWS.TXT", "/C:1", "/X"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessResult r = bbs.Run(words);
    ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.out;
    std::vector<StoredMessage> m = bbs.Messages(1);  // the home is held to the checker too
    ASSERT_EQ(m.size(), ++posted) << c.what;
    const MessageHeader& h = m.back().header;
    EXPECT_EQ(h.ToName(), c.toName) << c.what;
    EXPECT_EQ(h.ToUserId(), c.userId) << c.what;
    // A user found is linked: the message is in the user's chain (its own, the first time).
    EXPECT_EQ(h.NextToUser() != 0, c.userId != 0) << c.what;
  }
}

// The all-users and the level walks meet the keys in the order the nodes' builds give them:
// ALVAREZ (a-acute) among the A's, MARTIN before MUELLER's U-umlaut.
TEST(AccentedUsers, WalksInTheOrderOfTheBoardsKeys) {
  Bbs bbs({}, kAccentedUsers);
  WriteFile(bbs.home + "/NEWS.TXT", "Hi @USER@\r\n");
  const std::vector<int32_t> normal = {22, 13, 20, 21};
  for (const std::string& level : {std::string("/L:normal"), std::string("/L:*")}) {
    ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:0", level, "/X"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
  std::vector<StoredMessage> m = bbs.Messages(0);
  std::vector<int32_t> ids;
  for (const StoredMessage& x : m) ids.push_back(x.header.ToUserId());
  std::vector<int32_t> want = normal;
  want.insert(want.end(), normal.begin(), normal.end());
  want.push_back(1);
  EXPECT_EQ(ids, want);
}

// A board whose nodes run under another country table: BULLETIX_CASE_MAP names its 128
// bytes, and all three programs upper-case with it. Here e-acute becomes E-acute (0x90).
TEST(AccentedUsers, ACountryTableNamedByTheSetting) {
  std::string table = CaseMap{}.UpperHalf();
  table[0x82 - 128] = char(0x90);
  const CaseMap country = *CaseMap::FromUpperHalf(table);
  Bbs bbs({}, kAccentedUsers, "bbs", country);
  const std::string mapFile = bbs.tmp / "country.map";
  WriteFile(mapFile, table);
  WriteFile(bbs.home + "/NEWS.TXT", "Hola\r\n");
  bbs.env["BULLETIX_CHARSET"] = "cp437";

  // Without the setting the lookup builds JOSE MARTIN, which the nodes' keys do not hold.
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:1", "/T:Jos\x82", "Mart\xA1n"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  bbs.env["BULLETIX_CASE_MAP"] = mapFile;
  r = bbs.Run({"/I:NEWS.TXT", "/C:1", "/T:Jos\x82", "Mart\xA1n"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<StoredMessage> m = bbs.Messages(1);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].header.ToUserId(), 0);
  EXPECT_EQ(m[1].header.ToName(), "JOS\x90 MARTIN");
  EXPECT_EQ(m[1].header.ToUserId(), 20);

  // The inspection tool checks the keys by the map it is given.
  ProcessOptions o;
  o.env["BULLETIX_CASE_MAP"] = mapFile;
  ProcessResult check = testing::Run({BULLETIX_INSPECT_EXE, "check", bbs.home}, o);
  EXPECT_EQ(check.exitCode, 0) << check.out;
  o.env["BULLETIX_CASE_MAP"] = std::nullopt;
  check = testing::Run({BULLETIX_INSPECT_EXE, "check", bbs.home}, o);
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.out.find("ALLUSERS: key 6: record "), std::string::npos) << check.out;

  // The sample tool builds the same table with the setting, and another one without it.
  const std::string ix = ReadFile(bbs.home + "/users/ALLUSERS.IX");
  for (bool withMap : {true, false}) {
    const std::string dir = bbs.tmp / (withMap ? "with" : "without");
    o.env["BULLETIX_CASE_MAP"] = withMap ? std::optional<std::string>(mapFile) : std::nullopt;
    ProcessResult made = testing::Run({BULLETIX_SAMPLE_EXE, dir, "--users", bbs.home + "/users.txt"}, o);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(ReadFile(dir + "/users/ALLUSERS.IX") == ix, withMap);
  }
}

// A map file that is not 128 bytes, or cannot be read, stops each program before it does
// anything, naming the file.
TEST(AccentedUsers, AnUnusableMapFileIsRefusedByEveryProgram) {
  Bbs bbs({}, kAccentedUsers);
  const std::string shortMap = bbs.tmp / "short.map";
  WriteFile(shortMap, std::string(127, 'A'));
  const std::string said = "BULLETIX_CASE_MAP names " + shortMap +
                           ", which holds 127 bytes; a case map holds the 128 capitals of characters 128 to 255";
  bbs.env["BULLETIX_CASE_MAP"] = shortMap;
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! " + said), std::string::npos) << r.out;
  EXPECT_NE(ReadFile(bbs.home + "/BULLETIX.err").find(said), std::string::npos);
  EXPECT_FALSE(fs::exists(bbs.home + "/msgs/MSG1.DAT") && fs::file_size(bbs.home + "/msgs/MSG1.DAT") > 0);

  ProcessOptions o;
  o.env["BULLETIX_CASE_MAP"] = shortMap;
  ProcessResult made = testing::Run({BULLETIX_SAMPLE_EXE, bbs.tmp / "other", "--generate", "5"}, o);
  EXPECT_EQ(made.exitCode, 1);
  EXPECT_EQ(made.err, "bulletix-sample: " + said + "\n");
  EXPECT_FALSE(fs::exists(bbs.tmp / "other"));
  ProcessResult check = testing::Run({BULLETIX_INSPECT_EXE, "check", bbs.home}, o);
  EXPECT_EQ(check.exitCode, 2);
  EXPECT_EQ(check.err, "bulletix-inspect: " + said + "\n");

  const std::string missing = bbs.tmp / "none.map";
  bbs.env["BULLETIX_CASE_MAP"] = missing;
  r = bbs.Run({"/I:NEWS.TXT", "/C:1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! BULLETIX_CASE_MAP names " + missing + ", which cannot be read (DOS error 2)"),
            std::string::npos) << r.out;
}

}  // namespace
}  // namespace bx
