// Writes the seed corpora of the fuzz targets from sample homes made by the sample tool's
// own code (the same homes the targets run on):
//   fuzz_seeds CORPUS_DIR     writes CORPUS_DIR/<target>/seed-*
// Run by hand after a change of the file formats; the tests only replay what is committed.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"
#include "execonfig/execonfig.h"
#include "fuzz/fuzz_support.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"
#include "wildcat/users.h"

namespace {

using bx::fuzz::JoinParts;
using bx::fuzz::ReadFile;
using bx::fuzz::WriteFile;

// Root of the corpus tree. main sets it from the command line before the first seed function runs,
// and Seed puts it in front of each path, so a seed written earlier would go to a path starting
// with "/".
std::string gOut;

// Builds the path from target and name: "config" and "sample" give gOut/config/seed-sample. Two
// seeds of one target need different names, as they would share a path.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  WriteFile(gOut + "/" + target + "/seed-" + name, bytes);
}

// Takes the length explicitly, so zero bytes inside a record are kept.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A home of its own beside the targets' one, for the table variants.
std::string OtherHome(const std::string& name, uint8_t networkKind, bool journal, const char* users) {
  // The user list is written beside the home, as name.txt, and BuildUsers applies it to the
  // finished home. A null users leaves the table as BuildSampleHome made it.
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  std::string dir = host.Path(name);
  bx::tools::SampleOptions options;
  options.networkKind = networkKind;
  options.journal = journal;
  bx::tools::SampleHome made;
  std::string error;
  if (!bx::tools::BuildSampleHome(host, dir, options, &made, &error)) bx::fuzz::Broken(error);
  if (users) {
    WriteFile(host.Path(name + ".txt"), users);
    bx::tools::UsersJob job;
    job.usersFile = host.Path(name + ".txt");
    if (bx::tools::BuildUsers(host, dir, job) != 0) bx::fuzz::Broken("users of " + name);
  }
  return dir;
}

void CommandLineSeeds() {
  // @HOME@ goes into the seed as it stands, which keeps the seeds independent of where the home
  // lies.
  const std::vector<std::vector<std::string>> lists = {
      {"/I:@HOME@/BULLETIN.TXT"},
      {"/I:@HOME@/BULLETIN.TXT", "/C:1", "/T:John Doe", "/S:Meeting", "tonight", "/F:Pat", "Sysop"},
      {"/I:@HOME@/BULLETIN.TXT", "/C:3", "/T:Mary Ann Smith", "/G:PCHDFRKI", "/T:1:234/56.7"},
      {"-i:@HOME@/BULLETIN.TXT", "/L:*", "/P", "/R", "/X", "/D", "/O"},
      {"/I:@HOME@/BULLETIN.TXT", "/L:VIP", "/C:2", "/A:@HOME@/BULLETIN.TXT"},
      {"/I:@HOME@/BULLETIN.TXT", "/M:@HOME@/BULLETIN.TXT"},
      {"/I:@HOME@/BULLETIN.TXT", "/T:DOOR"},
      {"/I:@HOME@/BULLETIN.TXT", "/T:NEW", "/S:Welcome"},
      {"/N:NEWNAME.EXE"},
      {"/I:MSG.IMP", "/C:70000"},
      {"/Q", "/C:x"},
      {},
  };
  int n = 0;
  for (const auto& words : lists) {
    std::string text;
    // One word per line, with the newline only between words, so "tonight" stays a word of its
    // own. The empty list gives an empty seed, number 11. Numbers follow list order, so a list
    // inserted in the middle renumbers the later seeds.
    for (size_t i = 0; i < words.size(); ++i) text += (i ? "\n" : "") + words[i];
    Seed("cmdline", std::to_string(n++), text);
  }
}

// A program file: some code bytes, the settings block, more bytes.
std::string ProgramFile(size_t before, size_t after) {
  // The block starts at offset `before`, so the caller chooses where a search meets it.
  bx::execonfig::ExeConfigBlock block = bx::execonfig::LoadedExeConfig();
  return std::string(before, '\x90') + Bytes(block.bytes.data(), block.bytes.size()) + std::string(after, '\xCC');
}

void ConfigSeeds(const std::string& home) {
  std::vector<std::string> parts = {ReadFile(home + "/MAKEWILD.DAT"), ReadFile(home + "/CONFDESC.DAT"),
                                    ReadFile(home + "/SECLEVEL.DAT"), ReadFile(home + "/NODEINFO.DAT"),
                                    ReadFile(home + "/wcwork/node1/DOOR.SYS"), ProgramFile(100, 40),
                                    std::string("\x02\x00\x00\x01\x00\x00VIP", 9)};
  Seed("config", "sample", JoinParts(parts));
  // The second block begins 13 bytes after the first one ends: 3 bytes of tail and 10 of lead.
  parts[5] = ProgramFile(5000, 3) + ProgramFile(10, 10);  // two blocks, chunks that overlap
  parts[6] = std::string("\x03\x00\x10\x00\x02\x00SYSOP", 11);
  Seed("config", "two-blocks", JoinParts(parts));
  // The changes add up: this seed still carries the two-block program file and the SYSOP control
  // part.
  parts[0].resize(200);  // a cut configuration
  parts[4] = "x\r\n";
  Seed("config", "cut", JoinParts(parts));
}

void TextSeeds(const std::string& home) {
  bx::wildcat::UserRecord user;
  user.SetName("Mary Ann Smith");
  user.SetFrom("Springfield");
  user.SetPhone("555-1234");
  user.SetComputer("PC");
  user.SetSecLevelName("VIP");
  user.SetUserId(9001);
  user.SetLastOnDate(46000);
  user.SetLastOnTime(45000);
  user.SetBirthDate(25000);
  user.SetExpirationDate(65535);
  user.SetCalls(7);
  user.SetUploadKb(123);
  user.SetDownloadKb(456);
  std::string secLevel = ReadFile(home + "/SECLEVEL.DAT");
  // As the text target reads it: flags 1 is MSG.TXT with the tag line, character set 0 is code
  // page 437, the day is 0x8010 = 32784 and the time 0x0e10 = 3600, both low byte first.
  std::vector<std::string> parts = {std::string("\x01\x00\x10\x80\x10\x0e\x00\x00", 8),
                                    ReadFile(home + "/BULLETIN.TXT"),
                                    Bytes(user.bytes.data(), user.bytes.size()),
                                    ReadFile(home + "/MAKEWILD.DAT"),
                                    ReadFile(home + "/NODEINFO.DAT"),
                                    secLevel.substr(0, 300),
                                    "Www, Nnn dd yyyy hh:mm:sste"};
  Seed("text", "bulletin", JoinParts(parts));
  // Flags 2 sets bits 1-2 to 1, which picks MSG.IMP, and clears the tag line bit.
  parts[0][0] = '\x02';  // the .IMP name
  Seed("text", "import", JoinParts(parts));
  // MSG.TXT without tag line, read as UTF-8, with the highest day (65535) and time (4294967295)
  // the fields hold.
  parts[0] = std::string("\x00\x01\xff\xff\xff\xff\xff\xff", 8);
  // The run of 120 letters passes the 79-character limit. "after" is a separate literal because
  // its first letters are hex digits and would be taken into the \x1a escape.
  parts[1] = "Caf\xc3\xa9 \xe2\x80\x94 UTF-8\nlone LF\r\n\t\x01tabs\r\n" + std::string(120, 'L') + "\r\n\x1a" "after";
  parts[6] = "MM/DD/YY HH:MM tt";
  Seed("text", "utf8", JoinParts(parts));
}

void TableSeeds(const std::string& home) {
  auto table = [](const std::string& dir, const std::string& control) {
    std::string prefix = dir + "/users/ALLUSERS";
    // The order must match the parts the table target splits: data, index, journal, control.
    return JoinParts({ReadFile(prefix + ".DAT"), ReadFile(prefix + ".IX"), ReadFile(prefix + ".DIA"), control});
  };
  // Flags 0 opens the table plainly; the remaining 14 characters are the key to look up.
  Seed("table", "sample", table(home, std::string("\x00SMITH MARY ANN", 15)));
  Seed("table", "journaled",
       table(OtherHome("journaled", 2, true, "Ann Other\t7\tNORMAL\tAO\nBob Other\t8\tVIP\n-\t7\n"),
             std::string("\x03", 1)));
  // 4 opens the table read-only.
  Seed("table", "empty", table(OtherHome("empty", 0, false, "Only One\t1\tNEW\n-\t1\n"), std::string("\x04", 1)));
}

void MessageBaseSeeds(const std::string& home) {
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  // The same two runs as the message base target makes for its own starting home, so the files
  // read below fit the home they are put into. They must be read after both runs.
  if (bx::driver::RunBulletix(host, {"/I:" + home + "/BULLETIN.TXT", "/C:0", "/L:*"}) != 0 ||
      bx::driver::RunBulletix(host, {"/I:" + home + "/BULLETIN.TXT", "/C:0", "/T:Mary Ann Smith", "/S:Second"}) != 0) {
    bx::fuzz::Broken("posting runs of the seed home failed");
  }
  std::string ix = ReadFile(home + "/msgs/MSG0.IX"), dat = ReadFile(home + "/msgs/MSG0.DAT");
  std::string conf = ReadFile(home + "/users/USERCONF.DAT");
  for (char mode = 0; mode < 5; ++mode) {
    // The low bits choose the addressees. Mode 1, all users, becomes 1 | 8 = 9, which adds /D.
    Seed("msgbase", std::to_string(int(mode)), JoinParts({ix, dat, conf, std::string(1, char(mode | (mode == 1 ? 8 : 0)))}));
  }
  // The target stores these conference 1 files under the MSG0 names. Control 0x10 is mode 0, John
  // Doe, with the private bit.
  Seed("msgbase", "fresh", JoinParts({ReadFile(home + "/msgs/MSG1.IX"), ReadFile(home + "/msgs/MSG1.DAT"), conf,
                                      std::string(1, '\x10')}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  gOut = argv[1];
  bx::fuzz::FuzzHost& host = bx::fuzz::Host();
  host.Reset();
  const std::string& home = bx::fuzz::SampleHome();
  CommandLineSeeds();
  ConfigSeeds(home);
  TextSeeds(home);
  TableSeeds(home);
  MessageBaseSeeds(home);  // last: it posts into the home
  return 0;
}
