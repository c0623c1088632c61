// A sysop's mistakes with bulletix-sample and bulletix-inspect, through the real tools: each
// gets its exact answer (the line, on the output it belongs to, and the exit code), and
// nothing is written where nothing may be.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tempdir.h"

namespace bx::tools {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;

// Every file under dir, with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
  return files;
}

ProcessResult Tool(const char* exe, const std::vector<std::string>& args, const ProcessOptions& o = {}) {
  return RunProgram(exe, args, o);
}

TEST(SampleMistakes, AreRefusedWithTheirLineAndDirStaysAsItWas) {
  struct Case {
    const char* what;
    std::string users;  // the users file (none when empty)
    std::vector<std::string> options;
    int code;
    std::string line;  // the whole first line on the error output; FILE stands for the users file
    std::map<std::string, std::optional<std::string>> env = {};
  };
  const Case cases[] = {
      {"a faulty users file", "Ann Lee\t1\tNEW\nBob Roe\n", {}, 1,
       "FILE:2: expected name TAB user-id TAB security-level [TAB alias [TAB tag]], found 1 field"},
      {"generated ids past the largest", "Ann Lee\t2147483647\tNEW\n", {"--generate", "1"}, 1,
       "bulletix-sample: --generate 1 would run past the largest user id; nothing was written"},
      {"a users file that cannot be read", "", {"--users", "/nonexistent/users.txt"}, 2,
       "bulletix-sample: /nonexistent/users.txt: cannot be read (DOS error 3)"},
      {"network kind 3", "", {"--network-kind", "3"}, 2, "bulletix-sample: --network-kind takes 0, 1 or 2"},
      {"more mail types than conferences", "", {"--mail-types", "0,0,0,0,3"}, 2,
       "bulletix-sample: --mail-types lists more values than there are conferences (4)"},
      {"more flags than conferences", "", {"--conf-flags", "0,0,0", "--conferences", "2"}, 2,
       "bulletix-sample: --conf-flags lists more values than there are conferences (2)"},
      {"an empty sysop name", "", {"--sysop", ""}, 2, "bulletix-sample: --sysop needs a name"},
      {"a blank BBS name", "", {"--bbs", "  "}, 2, "bulletix-sample: --bbs needs a name"},
      {"an empty caller", "", {"--caller", ""}, 2, "bulletix-sample: --caller needs a name"},
      {"an unknown character set", "Ann Lee\t1\tNEW\n", {}, 2,
       "bulletix-sample: BULLETIX_CHARSET must be cp437, utf-8 or auto, not latin1", {{"BULLETIX_CHARSET", "latin1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = tmp / "home", file = tmp / "users.txt";
    std::vector<std::string> args{dir};
    if (!c.users.empty()) {
      WriteFile(file, c.users);
      args.insert(args.end(), {"--users", file});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessOptions o;
    o.env = c.env;
    ProcessResult r = Tool(BULLETIX_SAMPLE_EXE, args, o);
    EXPECT_EQ(r.exitCode, c.code);
    std::string line = c.line;
    if (line.rfind("FILE", 0) == 0) line.replace(0, 4, file);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), line) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir)) << "nothing may be written";
  }

  // A DIR that holds other files keeps them as they were; the corrected run then makes the home.
  TempDir tmp;
  const std::string dir = tmp / "home", file = tmp / "users.txt";
  fs::create_directory(dir);
  WriteFile(dir + "/NOTES.TXT", "mine\r\n");
  WriteFile(file, "Ann Lee\t1\tNEW\n-\t7\n");
  ProcessResult r = Tool(BULLETIX_SAMPLE_EXE, {dir, "--users", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Files(dir), (std::map<std::string, std::string>{{"NOTES.TXT", "mine\r\n"}}));
  WriteFile(file, "Ann Lee\t1\tNEW\n");
  r = Tool(BULLETIX_SAMPLE_EXE, {dir, "--users", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A UTF-8 users file is stored in code page 437, as the program stores its texts: the
// program's /T finds the user, and `users` shows the name as UTF-8 again.
TEST(SampleUtf8Names, AreFoundByThePostingProgram) {
  TempDir tmp;
  const std::string dir = tmp / "home";
  WriteFile(tmp / "users.txt", "Ren\xC3\xA9 M\xC3\xBCller\t5\tNORMAL\nZo\xC3\xAB \xE2\x82\xAC\t6\tNEW\n");
  ProcessOptions utf8;
  utf8.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}, {"BULLETIX_CHARSET", std::nullopt}};
  ProcessResult r = Tool(BULLETIX_SAMPLE_EXE, {dir, "--users", tmp / "users.txt", "--sysop", "J\xC3\xBCrg Sysop"}, utf8);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(tmp / "users.txt: 1 character without a code page 437 form, stored as \"?\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("sysop J\xC3\xBCrg Sysop,"), std::string::npos) << r.out;  // shown as UTF-8
  EXPECT_NE(ReadFile(dir + "/MAKEWILD.DAT").find("J\x81rg Sysop"), std::string::npos);   // stored as code page 437

  r = Tool(BULLETIX_INSPECT_EXE, {"users", dir});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\t5\tRen\xC3\xA9 M\xC3\xBCller\tNORMAL\t\t\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t6\tZo\xC3\xAB ?\tNEW\t\t\n"), std::string::npos) << r.out;

  WriteFile(dir + "/NOTE.TXT", "Hello\r\n");
  ProcessOptions o;
  o.cwd = dir;
  o.env = utf8.env;
  o.env.insert({{"WCHOME", dir}, {"WCNODEID", "1"}, {"BULLETIX_LOG_DIR", dir}});
  r = Tool(BULLETIX_EXE, {"/I:NOTE.TXT", "/T:Ren\xC3\xA9 M\xC3\xBCller"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  r = Tool(BULLETIX_INSPECT_EXE, {"messages", dir, "0"});
  EXPECT_NE(r.out.find(" (id 5)\tMessage from Bulletix"), std::string::npos) << r.out;
}

// A copied home names the original's directories; the check says so on its first line. A
// home made on a DOS drive is copied whole through the drive map.
TEST(InspectCopiedHome, NamesTheDirectoriesOutsideTheHomeFirst) {
  TempDir tmp;
  const std::string original = tmp / "original", copy = tmp / "copy";
  ASSERT_EQ(Tool(BULLETIX_SAMPLE_EXE, {original, "--generate", "3"}).exitCode, 0);
  fs::copy(original, copy, fs::copy_options::recursive);
  const std::map<std::string, std::string> before = Files(copy);
  ProcessResult r = Tool(BULLETIX_INSPECT_EXE, {"check", copy});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "outside " + copy + ", checked where they are: " + original + "/users/ (users), " + original +
                       "/ (NODEINFO.DAT), " + original + "/msgs/ (messages), " + original + "/attach/ (attachments)\n" +
                       copy + ": sound: 4 conferences, 4 message bases, 0 messages, 3 users, 0 rings\n");
  EXPECT_EQ(Files(copy), before);
  r = Tool(BULLETIX_INSPECT_EXE, {"check", original});
  EXPECT_EQ(r.out.rfind(original + ": sound: ", 0), 0u) << r.out;

  // On a DOS drive: mapped to the copy, nothing lies outside it; mapped to the original, the
  // drive's directories do, each with the host directory it stands for.
  const std::string dosOriginal = tmp / "dos", dosCopy = tmp / "doscopy";
  ASSERT_EQ(Tool(BULLETIX_SAMPLE_EXE, {dosOriginal, "--dos-drive", "C", "--conferences", "1", "--generate", "1"}).exitCode, 0);
  fs::copy(dosOriginal, dosCopy, fs::copy_options::recursive);
  ProcessOptions o;
  o.env["BULLETIX_DRIVE_C"] = dosCopy;
  r = Tool(BULLETIX_INSPECT_EXE, {"check", dosCopy}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, dosCopy + ": sound: 1 conference, 1 message base, 0 messages, 1 user, 0 rings\n");
  o.env["BULLETIX_DRIVE_C"] = dosOriginal;
  r = Tool(BULLETIX_INSPECT_EXE, {"check", dosCopy}, o);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "outside " + dosCopy + ", checked where they are: C:\\USERS\\ (users; " + dosOriginal + "/users), C:\\ (NODEINFO.DAT; " +
                dosOriginal + "), C:\\MSGS\\ (messages; " + dosOriginal + "/msgs), C:\\ATTACH\\ (attachments; " + dosOriginal +
                "/attach)");
}

// Errors go to the error output, findings to the output, with the tools' one rule of exit
// codes: 1 faults found, 2 not started.
TEST(InspectErrors, GoToTheErrorOutput) {
  TempDir tmp;
  const std::string empty = tmp / "empty";
  fs::create_directory(empty);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the whole error output
  };
  const Case cases[] = {
      {{"check", empty}, 2,
       "bulletix-inspect: " + empty + ": cannot be checked: " + empty + "/MAKEWILD.DAT: no such file\n"},
      {{"users", empty}, 2, "bulletix-inspect: " + empty + "/MAKEWILD.DAT: no such file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = Tool(BULLETIX_INSPECT_EXE, c.args);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  ProcessResult r = Tool(BULLETIX_INSPECT_EXE, {"check", tmp / "none"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("bulletix-inspect: " + tmp / "none" + ": cannot be checked: ", 0), 0u) << r.err;
  EXPECT_TRUE(Files(tmp.path()).empty());
}

}  // namespace
}  // namespace bx::tools
