// The built program, run as a sysop runs it: a copy of bulletix in a sample home made by the
// sample tool's library, environment and words as on a shell, and the screen, exit code,
// logs and files checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execonfig/execonfig.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "tools/sample_home.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;

const std::string kBanner = "Bulletix v4.0\nAutomated message sending program for Wildcat! 4.xx systems.\n";

std::string Usage() {
  return "Usage: BULLETIX [options]\n\nrequired: \n"
         "  /I:<text file>   The name of the text file containing the message.\n\n"
         "other options are: [defaults]\n"
         "  /C:<conf number> [0]  The conference number to add the message(s) to.\n"
         "  /L:<sec level>   Send message to names with the specified security level.\n"
         "  /L:*             Sends an individual message to ALL USERS.\n"
         "  /M:<merge file>  Send message to names in an ASCii text merge file.\n"
         "  /T:<to name>     [ALL]  The name to place in the \"TO\" field.\n"
         "  /F:<from name>   [Sysop Name]  The name to place in the \"FROM\" field.\n"
         "  /S:<subject>     [Message from Bulletix]  The subject of the message.\n"
         "  /A:<attach file> A file to \"attach\" to this message.\n"
         "  /G:<flags>       Set NetMail flags: P=Private C=Crash H=Hold D=Direct\n"
         "                   F=File_Attach R=File_Request K=Kill/Sent I=Immediate.\n"
         "  /D               Disable splitting of messages that are too large.\n"
         "  /P               Flag the message Private.\n"
         "  /R               Flag the message for a Return Receipt.\n"
         "  /O               Ignore default conference flags.\n"
         "  /X               Suppress the Bulletix tag line.\n"
         "  /N:<new name>    Change the program name in the configuration area.\n";
}

// A sample home in a temporary directory, with the program copied into it.
struct Bbs {
  TempDir tmp;
  std::string home = tmp / "bbs";
  std::string program = home + "/bulletix";
  tools::SampleHome made;
  std::map<std::string, std::optional<std::string>> env;

  explicit Bbs(tools::SampleOptions options = {}) {
    std::string error;
    if (!tools::BuildSampleHome(SystemHost(), home, options, &made, &error)) ADD_FAILURE() << error;
    fs::copy_file(BULLETIX_EXE, program);
    env = testing::ProgramEnv(made.env);
    WriteFile(home + "/NEWS.TXT", "Hello @FIRST@,\r\n");
  }
  ProcessResult Run(const std::vector<std::string>& words, const std::string& exe = {},
                    const std::string& cwd = {}) {
    ProcessOptions o;
    o.cwd = cwd.empty() ? home : cwd;
    o.env = env;
    o.env["NO_COLOR"] = std::nullopt;
    return RunProgram(exe.empty() ? program : exe, words, o);
  }
  // The program with its output on a terminal (and no keyboard), as from a sysop's shell
  // with input redirected.
  ProcessResult RunOnTerminal(const std::vector<std::string>& words, bool noColor) {
    ProcessOptions o;
    o.cwd = home;
    o.env = env;
    o.env["NO_COLOR"] = noColor ? std::optional<std::string>("1") : std::nullopt;
    o.env["LC_ALL"] = "C.UTF-8";
    o.terminal = true;
    return RunProgram(program, words, o);
  }
  std::string ErrorLog() { return ReadFile(home + "/BULLETIX.err"); }
};

std::string Joined(const std::vector<std::string>& w) {
  std::string s;
  for (const std::string& x : w) s += " " + x;
  return s;
}

TEST(Program, NoWordsShowBannerAndUsage) {
  Bbs bbs;
  ProcessResult r = bbs.Run({});
  EXPECT_EQ(r.exitCode, 0);
  // Output is not a terminal: plain lines, no escape sequences, no bell.
  EXPECT_EQ(r.out, kBanner + "\n" + Usage() + " \n");
  EXPECT_FALSE(fs::exists(bbs.home + "/BULLETIX.err"));
}

// On a terminal: colours, a bell for the error, and at the end the terminal's own colours
// (a reset, not grey on black). NO_COLOR keeps the terminal quiet: no sequences, no bell.
TEST(Program, TerminalColoursBellAndNoColor) {
  Bbs bbs;
  ProcessResult coloured = bbs.RunOnTerminal({"/I:NEWS.TXT", "/Q"}, false);
  EXPECT_EQ(coloured.exitCode, 0);
  EXPECT_NE(coloured.out.find("\x1b[0;36;40m"), std::string::npos);  // cyan
  EXPECT_NE(coloured.out.find('\a'), std::string::npos);
  EXPECT_EQ(coloured.out.find("\x1b[0;37;40m"), std::string::npos);
  size_t reset = coloured.out.rfind("\x1b[0m");
  ASSERT_NE(reset, std::string::npos);
  EXPECT_GT(reset, coloured.out.rfind("\x1b[0;"));  // the last colour set is the reset
  EXPECT_EQ(coloured.out.find("Press any key"), std::string::npos);  // no keyboard

  ProcessResult plain = bbs.RunOnTerminal({"/I:NEWS.TXT", "/Q"}, true);
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_NE(plain.out.find("Command line error - Invalid parameter [/Q]"), std::string::npos);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.out.find('\a'), std::string::npos);
}

TEST(Program, EveryCommandLineFaultShowsItsMessageAndTheUsage) {
  tools::SampleOptions o;
  o.conferences = 10;
  o.mailTypes = {0, 1, 0, 0, 0, 5};
  o.confFlags = {0x0120, 0, 0};
  Bbs bbs(o);
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"/C"}, "Invalid parameter [/C]"},
      {{"/C:abc", "/I:NEWS.TXT"}, "Invalid input for Conference number."},
      {{"/C:10", "/I:NEWS.TXT"}, "Conference specified exceeds the number set in MakeWild."},
      {{"/Q", "/C:x"}, "Invalid input for Conference number."},
      {{"/I:NEWS.TXT", "/S:Meeting", "-Cancelled"}, "Invalid input for Conference number."},
      {{"/I:NEWS.TXT", "NEWS.TXT"}, "Invalid switch!"},
      {{"/I:NEWS.TXT", "/q"}, "Invalid parameter [/q]"},
      {{"/I:NEWS.TXT", "/T:John", "/T:Mary"}, "You may use only one of these options at a time [/T,/L,/M]"},
      {{"/I:NEWS.TXT", "/L:*", "/M:LIST.TXT"}, "You may use only one of these options at a time [/T,/L,/M]"},
      {{"/C:5", "/O", "/I:NEWS.TXT", "/P"}, "Private Messages are not allowed in this conference."},
      {{"/C:2", "/I:NEWS.TXT", "/R"}, "Return Receipts are not allowed in this conference."},
      {{"/C:2", "/I:NEWS.TXT", "/A:NEWS.TXT"}, "File attachments are not allowed in this conference."},
      {{"/S:Hello", "there"}, "The /I:<text file> parameter is required!"},
  };
  for (const Case& c : cases) {
    ProcessResult r = bbs.Run(c.words);
    EXPECT_EQ(r.exitCode, 0) << Joined(c.words);
    // Standard input is not a terminal: no keyboard, so no pause and no line announcing one.
    EXPECT_EQ(r.out, kBanner + "\nCommand line error - " + c.message + "\n\n" + Usage() + " \n")
        << Joined(c.words);
  }
  EXPECT_FALSE(fs::exists(bbs.home + "/BULLETIX.err"));
}

TEST(Program, AValidRunPrintsStartEndAndElapsed) {
  Bbs bbs;
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:1", "/S:Welcome", "to", "the", "board"});
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> lines = testing::Lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].rfind("Start Time: ", 0), 0u);
  EXPECT_EQ(lines[4], "Reading NEWS.TXT...");
  EXPECT_EQ(lines[5], "Adding message(s)...");
  EXPECT_EQ(lines[6].rfind("End Time: ", 0), 0u);
  EXPECT_EQ(lines[7], "Elapsed time = 00:00:00");
  EXPECT_EQ(lines[3].size(), std::string("Start Time: hh:mm:ss").size());
}

TEST(Program, NodeUnsetIsFatalAndLoggedBesideTheProgram) {
  Bbs bbs;
  bbs.env["WCNODEID"] = std::nullopt;
  ProcessResult r = bbs.Run({"/I:NEWS.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner + "\nERROR! Set the environment variable WCNODEID before running Bulletix.\n \n");
  std::vector<std::string> log = testing::Lines(bbs.ErrorLog());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], std::string(79, '-'));
  EXPECT_EQ(log[1], "ERROR! Set the environment variable WCNODEID before running Bulletix.");
  EXPECT_EQ(log[2].substr(0, 7), "Date : ");
  ASSERT_GT(log[2].size(), 12u);
  EXPECT_EQ(log[2].substr(log[2].size() - 12), "  Node : 251");
  EXPECT_NE(bbs.ErrorLog().find("Bulletix.\r\nDate"), std::string::npos);  // CR LF lines

  r = bbs.Run({"/I:NEWS.TXT"});  // a second entry is appended
  EXPECT_EQ(testing::Lines(bbs.ErrorLog()).size(), 6u);
}

// With BULLETIX_LOG_DIR the logs go there, and nothing is written beside the program.
TEST(Program, LogDirectorySetting) {
  Bbs bbs;
  fs::create_directory(bbs.home + "/logs");
  bbs.env["BULLETIX_LOG_DIR"] = bbs.home + "/logs";
  bbs.env["WCNODEID"] = std::nullopt;
  ProcessResult r = bbs.Run({"/I:NEWS.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(ReadFile(bbs.home + "/logs/BULLETIX.err").find("ERROR! Set the environment variable WCNODEID"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(bbs.home + "/BULLETIX.err"));

  bbs.env["BULLETIX_LOG_DIR"] = bbs.home + "/no-such-dir";
  r = bbs.Run({"/I:NEWS.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR!  Writing to the error log.  Program halted!"), std::string::npos) << r.out;
}

TEST(Program, UnknownCharsetIsFatal) {
  Bbs bbs;
  bbs.env["BULLETIX_CHARSET"] = "latin1";
  ProcessResult r = bbs.Run({"/I:NEWS.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! BULLETIX_CHARSET must be cp437, utf-8 or auto, not latin1\n"), std::string::npos)
      << r.out;
  bbs.env["BULLETIX_CHARSET"] = "UTF-8";
  r = bbs.Run({"/I:NEWS.TXT", "/S:Caf\xC3\xA9"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(Program, MissingMakeWild) {
  Bbs bbs;
  fs::remove(bbs.home + "/MAKEWILD.DAT");
  ProcessResult r = bbs.Run({"/I:NEWS.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  // WCHOME is upper-cased; a host path goes on with "/" before the file name.
  std::string homeDir;
  for (char c : bbs.home) homeDir += char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(r.out.find("ERROR! " + homeDir + "/MAKEWILD.DAT not found\n"), std::string::npos) << r.out;
}

TEST(Program, DosPathsOnAMappedDriveWithWrongLetterCase) {
  tools::SampleOptions o;
  o.dosDrive = 'C';
  Bbs bbs(o);
  EXPECT_EQ(bbs.made.wchome, "C:\\");
  fs::rename(bbs.home + "/wcwork/node1/DOOR.SYS", bbs.home + "/wcwork/node1/door.sys");
  bbs.env["WCHOME"] = "c:\\";  // upper-cased by the program
  ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:3", "/T:DOOR"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Start Time: "), std::string::npos) << r.out;

  bbs.env["WCHOME"] = "d:\\";  // a drive nobody mapped
  r = bbs.Run({"/I:NEWS.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! D:\\MAKEWILD.DAT not found (drive D: is not mapped: set "
                       "BULLETIX_DRIVE_D to its host directory)\n"),
            std::string::npos)
      << r.out;
}

TEST(Program, DoorAndNewThroughDoorSys) {
  tools::SampleOptions o;
  o.timesOn = 1;
  Bbs bbs(o);
  for (const char* word : {"/T:DOOR", "/T:new", "/F:Door"}) {
    ProcessResult r = bbs.Run({"/I:NEWS.TXT", word});
    EXPECT_EQ(r.exitCode, 0) << word;
    EXPECT_NE(r.out.find("Start Time: "), std::string::npos) << word;
  }
  // Not the caller's first call: NEW ends the run quietly, before the rest of the words.
  tools::SampleOptions again;
  again.timesOn = 7;
  Bbs later(again);
  ProcessResult r = later.Run({"/I:NEWS.TXT", "/T:NEW", "/Q"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + " \n");
  EXPECT_FALSE(fs::exists(later.home + "/BULLETIX.err"));

  fs::remove(later.home + "/wcwork/node1/DOOR.SYS");
  r = later.Run({"/I:NEWS.TXT", "/F:DOOR"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! Unable to find DOOR.SYS: 2\n"), std::string::npos) << r.out;
}

// The settings block as stored in a program file: its ProgramFileName.
std::string StoredProgramName(const std::string& path) {
  std::string bytes = ReadFile(path);
  execonfig::ExeConfigBlock block = execonfig::LoadedExeConfig();
  std::string id(reinterpret_cast<const char*>(block.Identifier()), execonfig::ExeConfigBlock::kIdentifierSize);
  size_t at = bytes.find(id);
  if (at == std::string::npos || bytes.find(id, at + 1) != std::string::npos) return "(no single block)";
  uint8_t n = uint8_t(bytes[at + 9]);
  return bytes.substr(at + 10, n);
}

TEST(Program, RenameWithN) {
  Bbs bbs;
  const std::string mailer = bbs.home + "/mailer";
  fs::rename(bbs.program, mailer);
  fs::permissions(mailer, fs::perms(0750));
  // Known time of day on the file, so that keeping it can be seen.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(mailer, old);
  const uintmax_t size = fs::file_size(mailer);
  EXPECT_EQ(StoredProgramName(mailer), "bulletix");

  ProcessResult r = bbs.Run({"/N:C:\\BBS\\mailer", "/Q"}, mailer);  // /N ends the run: /Q is not looked at
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "\nName change was successful!\n \n");
  EXPECT_EQ(StoredProgramName(mailer), "mailer");
  EXPECT_EQ(fs::file_size(mailer), size);
  EXPECT_EQ(fs::status(mailer).permissions(), fs::perms(0750));
  // Date today, time of day kept (compared in whole seconds since the day began).
  auto toLocal = [](fs::file_time_type t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
  };
  std::tm before = toLocal(old), after = toLocal(fs::last_write_time(mailer));
  std::time_t nowT = std::time(nullptr);
  std::tm now{};
  localtime_r(&nowT, &now);
  EXPECT_EQ(after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec, before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec);
  EXPECT_EQ(after.tm_yday, now.tm_yday);
  EXPECT_EQ(after.tm_year, now.tm_year);

  // The renamed program still runs, finds itself under its new name, and can do it again,
  // now through its own directory (the current directory is elsewhere).
  r = bbs.Run({}, mailer);
  EXPECT_EQ(r.exitCode, 0);
  r = bbs.Run({"/N:mailer"}, mailer, bbs.tmp.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(StoredProgramName(mailer), "mailer");

  // No file of that name anywhere it looks: the block is left as it was.
  r = bbs.Run({"/N:nosuchprog"}, mailer);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERROR! Program not found or name was changed\n"), std::string::npos);
  EXPECT_EQ(StoredProgramName(mailer), "mailer");
  // No patched copy or set-aside original is left behind.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(bbs.home)) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"BULLETIX.err", "CONFDESC.DAT", "MAKEWILD.DAT", "NEWS.TXT",
                                             "NODEINFO.DAT", "SECLEVEL.DAT", "mailer"}));
}

// A program reached through a symbolic link (a sysop's ~/bin link, say) is patched where it
// lies: the link stays a link, and the file it points to carries the new name.
TEST(Program, RenameWithNThroughASymbolicLink) {
  Bbs bbs;
  fs::create_directory(bbs.home + "/real");
  const std::string target = bbs.home + "/real/bxpost";
  const std::string link = bbs.home + "/bxpost";
  fs::rename(bbs.program, target);
  fs::create_symlink("real/bxpost", link);
  ProcessResult r = bbs.Run({"/N:bxpost"}, link);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/bxpost");
  EXPECT_EQ(StoredProgramName(target), "bxpost");
  r = bbs.Run({}, link);  // and it still runs
  EXPECT_EQ(r.exitCode, 0);
}

// ---- The sample tool as a program.

// The sample home's message bases and USERCONF.DAT are the ones the program opens, through
// host paths and through a DOS drive alike; a run that posts nothing leaves them as made.
TEST(Program, OpensTheSampleHomesMessageBaseAndUserConf) {
  for (char drive : {'\0', 'C'}) {
    tools::SampleOptions options;
    options.conferences = 3;
    options.dosDrive = drive;
    Bbs bbs(options);
    const std::string ix = ReadFile(bbs.home + "/msgs/MSG2.IX");
    ASSERT_EQ(ix, std::string("\x06\x00\x00\x00\x01\x00", 6));
    // A merge file of empty lines: the run opens everything and posts nothing.
    WriteFile(bbs.home + "/EMPTY.TXT", "\r\n   \r\n");
    ProcessResult r = bbs.Run({"/I:NEWS.TXT", "/C:2", "/M:EMPTY.TXT"});
    EXPECT_EQ(r.exitCode, 0) << r.out << bbs.ErrorLog();
    EXPECT_NE(r.out.find("Total messages added: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(bbs.home + "/msgs/MSG2.IX"), ix) << drive;
    EXPECT_EQ(ReadFile(bbs.home + "/msgs/MSG2.DAT"), "") << drive;
    EXPECT_EQ(ReadFile(bbs.home + "/users/USERCONF.DAT"), std::string("\x03\x00", 2)) << drive;
    EXPECT_TRUE(fs::exists(bbs.home + "/users/ALLUSERS.DAT")) << drive;  // made by the run
    EXPECT_EQ(fs::file_size(bbs.home + "/NODEINFO.DAT"), 241u);
  }
}

TEST(SampleTool, MakesAHomeAndSaysWhatToSet) {
  TempDir tmp;
  ProcessResult r = testing::Run({BULLETIX_SAMPLE_EXE, tmp / "home", "--conferences", "3", "--mail-types", "0,3",
                                  "--conf-flags", "0x20,0", "--dos-drive", "C", "--date-format", "dd.mm.yy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("export BULLETIX_DRIVE_C='" + tmp / "home" + "' WCHOME='C:\\' WCNODEID='1'"), std::string::npos)
      << r.out;
  EXPECT_EQ(fs::file_size(tmp / "home/MAKEWILD.DAT"), 4549u);
  EXPECT_EQ(fs::file_size(tmp / "home/CONFDESC.DAT"), 3u * 730);
  EXPECT_EQ(fs::file_size(tmp / "home/SECLEVEL.DAT"), 4u * (279 + 2 + 6));
  EXPECT_EQ(fs::file_size(tmp / "home/NODEINFO.DAT"), 241u);
  std::string mw = ReadFile(tmp / "home/MAKEWILD.DAT");
  EXPECT_EQ(mw.substr(198, 10), "\x09" "C:\\USERS\\");
  EXPECT_EQ(mw.substr(1115, 9), "\x08" "dd.mm.yy");
  std::string cd = ReadFile(tmp / "home/CONFDESC.DAT");
  EXPECT_EQ(cd[730 + 65], 3);
  EXPECT_EQ(cd[730 + 669], 0);
  EXPECT_EQ(cd[669], 0x20);
  EXPECT_EQ(uint8_t(cd[2 * 730 + 669]), 0x20);  // missing flags take the default 0x0120
  EXPECT_EQ(cd[2 * 730 + 670], 0x01);
  std::vector<std::string> door = testing::Lines(ReadFile(tmp / "home/wcwork/node1/DOOR.SYS"));
  ASSERT_GE(door.size(), 16u);
  EXPECT_EQ(door[9], "John Doe");
  EXPECT_EQ(door[15], "3");

  r = testing::Run({BULLETIX_SAMPLE_EXE, tmp / "x", "--conferences", "zero"});
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace bx
