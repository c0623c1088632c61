// bulletix-sample DIR [options]: makes a sample BBS home in DIR and, on request, its users
// database; prints what was made and the environment to set. main reads as its steps: the
// command line read and checked, the board's texts, then the users appended or the home
// made, and what was made printed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "system/config_charset.h"
#include "system/config_records.h"
#include "system/runcontext.h"
#include "system/version.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"

namespace {

const char* const kUsage =
    "usage: bulletix-sample DIR [options]\n"
    "  --conferences N      number of conferences (default 4)\n"
    "  --mail-types LIST    mail type per conference, e.g. 0,0,3 (default 0)\n"
    "  --conf-flags LIST    conference flags per conference, e.g. 0x120,0 (default 0x0120)\n"
    "  --network-kind K     0 none, 1 NetWare, 2 DOS share (default 0)\n"
    "  --journal            open the users database with its journal\n"
    "  --date-format PIC    date picture (default mm/dd/yy)\n"
    "  --time-format PIC    time picture (default hh:mm)\n"
    "  --sysop NAME         sysop name (default Pat Sysop)\n"
    "  --bbs NAME           BBS name (default Sample BBS)\n"
    "  --node N             node with a caller on line (default 1)\n"
    "  --caller NAME        caller's name in DOOR.SYS (default John Doe)\n"
    "  --times-on N         caller's number of calls in DOOR.SYS (default 3)\n"
    "  --dos-drive LETTER   store directories as DOS paths on that drive (mapped to DIR)\n"
    "  --users FILE         add (and delete) the users listed in FILE\n"
    "  --generate N         add N generated users\n"
    "  --seed S             seed for --generate (default 1)\n"
    "  --append             add users to the existing home in DIR instead of making it\n"
    "  --force              make the home even where DIR already holds one, replacing its\n"
    "                       configuration and users database\n"
    "  --version            print the version\n"
    "A DIR that already holds a BBS home (a MAKEWILD.DAT) is refused unless --append or\n"
    "--force is given.\n"
    "exit codes: 0 made, 1 faults found or not made (a faulty users file writes nothing),\n"
    "            2 usage error or a file that cannot be read\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "bulletix-sample: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

bool ToNumber(const std::string& text, uint32_t max, uint32_t* v) {
  std::vector<uint32_t> one;
  if (!bx::tools::ParseNumberList(text, &one) || one.size() != 1 || one[0] > max) return false;
  *v = one[0];
  return true;
}

// Quotes a value for a POSIX shell.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// UserFilesDir of the home's MAKEWILD.DAT ("" when it cannot be read).
std::string StoredUserFilesDir(bx::Host& host, const std::string& dir) {
  bx::system::MakeWildConfig mw;
  bx::FileHandle h = bx::kNoHandle;
  if (host.Open(dir + "/MAKEWILD.DAT", bx::Access::kReadOnly, &h) != 0) return {};
  size_t got = 0;
  int e = host.Read(h, mw.bytes.data(), mw.bytes.size(), &got);
  host.Close(h);
  if (e != 0 || got != mw.bytes.size()) return {};
  return mw.UserFilesDir();
}

// What the command line asks for.
struct SampleArgs {
  bx::tools::SampleOptions o;
  bx::tools::UsersJob users;
  std::string dir;
  bool force = false;
  bool WantUsers() const { return !users.usersFile.empty() || users.generate > 0; }
};

constexpr int kGoOn = -1;  // the command line is read; the work follows

// An option that takes a value: its problem for the usage screen, "" when it is taken.
std::string TakeValueOption(const std::string& a, const std::string& v, SampleArgs* args) {
  bx::tools::SampleOptions& o = args->o;
  auto number = [&v](uint32_t min, uint32_t max, const char* problem, auto set) -> std::string {
    uint32_t n = 0;
    if (!ToNumber(v, max, &n) || n < min) return problem;
    set(n);
    return {};
  };
  if (a == "--conferences")
    return number(1, 65535, "--conferences takes 1 to 65535", [&](uint32_t n) { o.conferences = int(n); });
  if (a == "--mail-types" || a == "--conf-flags") {
    std::vector<uint32_t> list;
    if (!bx::tools::ParseNumberList(v, &list)) return a + " takes a list of numbers such as 0,0,3";
    for (uint32_t x : list) {
      if (a == "--mail-types") {
        if (x > 255) return "mail types are 0 to 255";
        o.mailTypes.push_back(uint8_t(x));
      } else {
        if (x > 0xFFFF) return "conference flags are 16-bit values";
        o.confFlags.push_back(uint16_t(x));
      }
    }
    return {};
  }
  if (a == "--network-kind")
    return number(0, 2, "--network-kind takes 0, 1 or 2", [&](uint32_t n) { o.networkKind = uint8_t(n); });
  if (a == "--node") return number(0, 250, "--node takes 0 to 250", [&](uint32_t n) { o.node = uint16_t(n); });
  if (a == "--times-on")
    return number(0, 65535, "--times-on takes 0 to 65535", [&](uint32_t n) { o.timesOn = uint16_t(n); });
  if (a == "--generate")
    return number(0, 0x7FFFFFFF, "--generate takes a count", [&](uint32_t n) { args->users.generate = int32_t(n); });
  if (a == "--seed") return number(0, 0xFFFFFFFFu, "--seed takes a number", [&](uint32_t n) { args->users.seed = n; });
  if (a == "--dos-drive") {
    std::string letter = v.size() == 2 && v[1] == ':' ? v.substr(0, 1) : v;
    if (letter.size() != 1) return "--dos-drive takes one letter";
    o.dosDrive = letter[0];
    return {};
  }
  std::string* text = a == "--date-format" ? &o.dateFormat
                      : a == "--time-format" ? &o.timeFormat
                      : a == "--sysop"       ? &o.sysop
                      : a == "--bbs"         ? &o.bbs
                      : a == "--caller"      ? &o.caller
                      : a == "--users"       ? &args->users.usersFile
                                             : nullptr;
  if (!text) return "unknown option " + a;
  *text = v;
  return {};
}

// Reads the words in order; --help and --version answer at once. kGoOn, or the exit code.
int ParseArguments(const std::vector<std::string>& words, SampleArgs* args) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (a == "--journal") {
      args->o.journal = true;
    } else if (a == "--append") {
      args->users.append = true;
    } else if (a == "--force") {
      args->force = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::puts(bx::system::VersionLine("bulletix-sample").c_str());
      return 0;
    } else if (a.rfind("--", 0) == 0) {
      if (i + 1 >= words.size()) return Usage(a + " needs a value");
      if (std::string problem = TakeValueOption(a, words[++i], args); !problem.empty()) return Usage(problem);
    } else if (args->dir.empty()) {
      args->dir = a;
    } else {
      return Usage("only one directory may be given");
    }
  }
  return kGoOn;
}

// What the options say together: a directory, no more per-conference values than
// conferences, names that are not blank.
int CheckArguments(const SampleArgs& args) {
  const bx::tools::SampleOptions& o = args.o;
  if (args.dir.empty()) return Usage("no directory given");
  if (o.mailTypes.size() > size_t(o.conferences) || o.confFlags.size() > size_t(o.conferences)) {
    return Usage(std::string(o.mailTypes.size() > size_t(o.conferences) ? "--mail-types" : "--conf-flags") +
                 " lists more values than there are conferences (" + std::to_string(o.conferences) + ")");
  }
  for (const auto& [option, name] : {std::pair{"--sysop", &o.sysop}, {"--bbs", &o.bbs}, {"--caller", &o.caller}}) {
    if (name->find_first_not_of(' ') == std::string::npos) return Usage(std::string(option) + " needs a name");
  }
  return kGoOn;
}

// The board's case map for the users' keys (upper-cased as the board's nodes upper-case
// them), and the names from the command line stored in code page 437 as the program stores
// its own command-line texts.
int LoadBoardTexts(bx::Host& host, SampleArgs* args) {
  std::string caseMapError;
  std::optional<bx::CaseMap> caseMap = bx::system::LoadCaseMap(host, &caseMapError);
  if (!caseMap) {
    std::fprintf(stderr, "bulletix-sample: %s\n", caseMapError.c_str());
    return 1;
  }
  args->users.caseMap = *caseMap;
  bx::system::RunContext ctx(host);
  std::string error;
  if (!bx::tools::ReadToolCharset(host, &ctx.textCharset, &error)) return Usage(error);
  for (std::string* name : {&args->o.sysop, &args->o.bbs, &args->o.caller}) *name = bx::system::ToBoardText(ctx, *name);
  return kGoOn;
}

// --append: the users go into the home already in DIR. A home made with --dos-drive names
// its directories on that drive; when the drive is not mapped in this environment, it is
// taken to be the home itself, as the tool made it.
int AppendUsers(bx::Host& host, const SampleArgs& args) {
  if (!args.WantUsers()) return Usage("--append needs --users or --generate");
  std::unique_ptr<bx::Host> mapped;
  bx::Host* usersHost = &host;
  std::string userDir = StoredUserFilesDir(host, args.dir);
  if (userDir.size() >= 2 && userDir[1] == ':') {
    char drive = char(userDir[0] & ~0x20);
    if (!host.GetEnv(bx::DriveSettingOf(userDir))) {
      mapped = bx::tools::MapDriveToHome(host, drive, args.dir);
      usersHost = mapped.get();
    }
  }
  return bx::tools::BuildUsers(*usersHost, args.dir, args.users);
}

// Makes the home and its users. Pointed by mistake at a live home, making one would replace
// the BBS's configuration and its users database: refused without --force. A users file
// with faults, or users that cannot be made, leave DIR as it was: the job is checked whole
// before the first file of the home is written.
int MakeHome(bx::Host& host, SampleArgs& args, bx::tools::SampleHome* home) {
  if (!args.force && host.FileExists(args.dir + "/MAKEWILD.DAT")) {
    std::fprintf(stderr,
                 "bulletix-sample: %s already holds a BBS home (MAKEWILD.DAT); nothing was written.\n"
                 "Give --append to add users to it, or --force to replace it.\n",
                 args.dir.c_str());
    return 1;
  }
  if (args.WantUsers()) {
    if (int code = bx::tools::CheckNewUsers(host, &args.users)) return code;
  }
  args.o.totalUsers = args.users.generate;
  std::string error;
  if (!bx::tools::BuildSampleHome(host, args.dir, args.o, home, &error)) {
    std::fprintf(stderr, "bulletix-sample: %s\n", error.c_str());
    return 1;
  }
  if (!args.WantUsers()) return 0;
  std::unique_ptr<bx::Host> mapped;
  bx::Host* usersHost = &host;
  if (args.o.dosDrive) {
    mapped = bx::tools::MapDriveToHome(host, args.o.dosDrive, home->dir);
    usersHost = mapped.get();
  }
  return bx::tools::BuildUsers(*usersHost, home->dir, args.users);
}

void PrintHome(const bx::tools::SampleHome& home, bool withUsers) {
  std::printf("Sample BBS home made in %s:\n", home.dir.c_str());
  for (const std::string& line : home.summary) std::printf("  %s\n", line.c_str());
  if (withUsers) std::printf("  users database in users/ (ALLUSERS)\n");
  std::printf("Set before running bulletix:\n  export");
  for (const auto& [name, value] : home.env) std::printf(" %s=%s", name.c_str(), ShellQuote(value).c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  SampleArgs args;
  if (int code = ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &args); code != kGoOn) return code;
  if (int code = CheckArguments(args); code != kGoOn) return code;
  bx::Host& host = bx::SystemHost();
  if (int code = LoadBoardTexts(host, &args); code != kGoOn) return code;
  if (args.users.append) return AppendUsers(host, args);
  bx::tools::SampleHome home;
  if (int code = MakeHome(host, args, &home); code != 0) return code;
  PrintHome(home, args.WantUsers());
  return 0;
}
