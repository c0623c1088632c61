// bulletix-inspect's command line and its own commands:
//   - InspectMain: which command the words name (messages and preview have files of their
//     own, check HOME is in home_check.cpp);
//   - check PREFIX, keys, users, and ReportCheck, the one form of a check's findings;
//   - ReadHomeUsersConfig: the home's users table as MAKEWILD.DAT names it.
#include <cstdlib>
#include <optional>

#include "platform/bytes.h"
#include "platform/paths.h"
#include "system/config_charset.h"
#include "tools/home_check.h"
#include "tools/inspect.h"
#include "tools/inspect_messages.h"
#include "tools/inspect_preview.h"
#include "wildcat/users.h"

namespace bx::tools {

// *config is written only after MAKEWILD.DAT was read; on failure it keeps its old values and
// *error comes from ReadMakeWild.
bool ReadHomeUsersConfig(Host& host, const std::string& home, HomeUsersConfig* config,
                         std::string* error) {
  system::MakeWildConfig makeWild;
  if (!ReadMakeWild(host, home, &makeWild, error)) return false;
  config->tableName = Cut(makeWild.UserFilesDir() + "ALLUSERS", 192);
  config->networkKind = makeWild.NetworkKind();
  config->userDbJournal = makeWild.UserDbJournal();
  return true;
}

// Violations and notes go to *out even when the check was unreadable, and that case is decided
// first: with violations found and unreadable set, the exit code is 2, not 1.
int ReportCheck(const std::vector<std::string>& violations, const std::vector<std::string>& notes, bool unreadable,
                const std::string& summary, std::string* out, std::string* err) {
  for (const std::string& v : violations) *out += v + "\n";
  for (const std::string& n : notes) *out += "note: " + n + "\n";
  if (unreadable) {
    *err += "bulletix-inspect: " + summary + "\n";
    return 2;
  }
  *out += summary + "\n";
  return violations.empty() ? 0 : 1;
}

namespace {

// One text for two uses: --help prints it on the normal output with exit code 0, while words that
// fit no command print it on the error output with exit code 2.
constexpr const char* kUsage =
    "usage: bulletix-inspect check PREFIX      check PREFIX.DAT / PREFIX.IX for damage\n"
    "       bulletix-inspect check HOME        check a BBS home: users, message bases, USERCONF.DAT, rings\n"
    "       bulletix-inspect keys PREFIX K     list key K's entries in order\n"
    "       bulletix-inspect users HOME        list the users of a BBS home in name order\n"
    "       bulletix-inspect messages HOME CONF [--text]\n"
    "                                          list a conference's messages (--text: with their text)\n"
    "       bulletix-inspect preview HOME [--recipient NAME] OPTIONS...\n"
    "                                          the message a bulletix run with OPTIONS would store\n"
    "                                          for NAME (default: its first), nothing written\n"
    "exit codes: 0 sound / listed, 1 violations found, 2 usage or I/O error\n";

int Check(Host& host, const std::string& prefix, std::string* out, std::string* err) {
  TableCheck r = InspectTable(host, prefix);
  return ReportCheck(r.violations, r.notes, !r.ioError.empty(), r.Summary(), out, err);
}

// A listing of a table that the checker rejects is partial or wrong: said on the error
// output, and exit code 1 (2 when the table cannot be checked at all).
int ListingVerdict(Host& host, const std::string& prefix, std::string* err) {
  // The check reads the table anew, after the listing was made, and touches only the error output;
  // what was listed stays on *out.
  TableCheck r = InspectTable(host, prefix);
  if (r.Sound()) return 0;
  *err += "bulletix-inspect: " + r.Summary() + "; the listing may be incomplete (see "
          "bulletix-inspect check " + r.prefix + ")\n";
  return r.ioError.empty() ? 1 : 2;
}

// At most two digits are taken, which keeps atoi far from overflow. "7" and "07" both give 7; "0"
// and "11" fail the range test, but by then *key has been overwritten, so callers must not use it
// after false.
bool ParseKeyNumber(const std::string& text, int* key) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *key = std::atoi(text.c_str());
  return *key >= 1 && *key <= 10;
}

// Prints the entries first and judges the table afterwards, so a damaged table still shows what
// could be read, with exit code 1 or 2 from ListingVerdict.
int Keys(Host& host, const std::string& prefix, int key, std::string* out, std::string* err) {
  std::vector<KeyEntryView> entries;
  std::string error;
  if (!ReadKeyEntries(host, prefix, key, &entries, &error)) {
    *err += "bulletix-inspect: " + error + "\n";
    return 2;
  }
  for (const KeyEntryView& e : entries)
    *out += std::to_string(e.record) + "\t" + ShowBytes(e.key) + "\n";
  *out += "# " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry\n" : " entries\n");
  return ListingVerdict(host, prefix, err);
}

// Takes the record numbers from key 1 of the users table, which gives the name order, then reads
// each record straight from the data file. The engine is not started for this.
int Users(Host& host, const std::string& home, std::string* out, std::string* err) {
  HomeUsersConfig config;
  std::string error;
  if (!ReadHomeUsersConfig(host, home, &config, &error)) {
    *err += "bulletix-inspect: " + error + "\n";
    return 2;
  }
  std::vector<KeyEntryView> entries;
  if (!ReadKeyEntries(host, config.tableName, 1, &entries, &error)) {
    *err += "bulletix-inspect: " + error + "\n";
    const std::string& name = config.tableName;
    // Only a name that starts with a drive, such as C:\WC\ALLUSERS, gets the extra hint, and only
    // while the environment has no setting for that drive.
    if (name.size() >= 2 && name[1] == ':') {
      // The home names its directories on a DOS drive; the host maps drives by environment.
      std::string setting = DriveSettingOf(name);
      if (!host.GetEnv(setting))
        *err += "bulletix-inspect: the home's directories are on drive " + name.substr(0, 2) +
                "; set " + setting + " to the host directory of that drive\n";
    }
    return 2;
  }
  FileHandle h = kNoHandle;
  std::string dataPath = config.tableName + ".DAT";
  int e = host.Open(dataPath, Access::kReadOnly, &h);
  if (e != kDosOk) {
    *err += "bulletix-inspect: " + dataPath + ": DOS error " + std::to_string(e) + "\n";
    return 2;
  }
  int code = 0;
  *out += "# record\tid\tname\tsecurity\talias\ttag\n";
  for (const KeyEntryView& entry : entries) {
    wildcat::UserRecord user;
    int64_t pos = 0;
    size_t done = 0;
    // Record numbers are multiplied without subtracting one, so record 1 starts one full record
    // length into the file. The cast makes the product 64 bits wide, so high record numbers don't
    // overflow.
    e = host.Seek(h, int64_t(entry.record) * wildcat::kUserRecordLength, Whence::kBegin, &pos);
    if (e == kDosOk) e = host.Read(h, user.data(), user.bytes.size(), &done);
    // A read at the end of the file can succeed with fewer bytes than asked, so the count is
    // compared too; a partial record is never printed.
    if (e != kDosOk || done != user.bytes.size()) {
      *err += "bulletix-inspect: " + dataPath + ": record " + std::to_string(entry.record) +
              " cannot be read\n";
      code = 2;
      // Leaves the loop instead of returning, so that the handle is closed below. Rows already
      // listed stay on *out, without the closing count line.
      break;
    }
    *out += std::to_string(entry.record) + "\t" + std::to_string(user.UserId()) + "\t" +
            ShowText(user.Name()) + "\t" + ShowText(user.SecLevelName()) + "\t" +
            ShowText(user.Alias()) + "\t" + ShowText(user.Tag()) + "\n";
  }
  host.Close(h);
  if (code == 0) *out += "# " + std::to_string(entries.size()) + " users\n";
  // The table is checked only after a full listing, so an earlier read error keeps its exit code
  // 2.
  if (code == 0) code = ListingVerdict(host, config.tableName, err);
  return code;
}

}  // namespace

// Each command is tested by its name and word count. One whose words don't fit falls through the
// remaining tests to the usage text and exit code 2, so a new command has to return from its own
// branch.
int InspectMain(Host& host, const std::vector<std::string>& args, std::string* out,
                std::string* err) {
  int key = 0;
  // Answered before the case map is loaded, so help works even where the map cannot be read.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    *out += kUsage;
    return 0;
  }
  // The key texts of a home's users are checked as the board's nodes upper-case them.
  std::string caseMapError;
  // Only the home check receives the map, yet it is loaded for every command, so a map that fails
  // to load ends listings and previews too with exit code 2.
  std::optional<CaseMap> caseMap = system::LoadCaseMap(host, &caseMapError);
  if (!caseMap) {
    *err += "bulletix-inspect: " + caseMapError + "\n";
    return 2;
  }
  // A directory is a BBS home; anything else names a table.
  if (args.size() == 2 && args[0] == "check")
    return host.DirectoryExists(args[1]) ? RunHomeCheck(host, args[1], *caseMap, out, err)
                                          : Check(host, args[1], out, err);
  if (args.size() >= 3 && args[0] == "messages") {
    std::vector<std::string> words;
    int textFlags = 0;
    // --text may stand anywhere after the command: "messages --text HOME 5" and "messages HOME 5
    // --text" both leave the words HOME and 5. A third word or a second --text leads to the usage
    // text.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--text")
        ++textFlags;
      else
        words.push_back(args[i]);
    }
    if (words.size() == 2 && textFlags <= 1) return ListMessages(host, words[0], words[1], textFlags == 1, out, err);
  }
  if (args.size() >= 3 && args[0] == "preview") {
    // HOME, then --recipient NAME where it stands before the options, then the options.
    std::optional<std::string> recipient;
    size_t i = 2;
    // Five words is the least that holds preview, HOME, --recipient, NAME and one option. Past
    // this place --recipient is no longer looked for and goes to the run as an option.
    if (args.size() >= 5 && args[2] == "--recipient") {
      recipient = args[3];
      i = 4;
    }
    std::vector<std::string> options(args.begin() + long(i), args.end());
    if (!options.empty()) return PreviewMessage(host, args[1], recipient, options, out, err);
  }
  // The key number is parsed as part of the condition, so a bad one such as 11 ends in the usage
  // text rather than in a table error.
  if (args.size() == 3 && args[0] == "keys" && ParseKeyNumber(args[2], &key))
    return Keys(host, args[1], key, out, err);
  if (args.size() == 2 && args[0] == "users") return Users(host, args[1], out, err);
  *err += kUsage;
  return 2;
}

}  // namespace bx::tools
