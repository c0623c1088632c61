// Building a sample home (see sample_home.h). This file holds:
//   - BuildSampleHome: the directories, then one step per file (MAKEWILD.DAT, CONFDESC.DAT,
//     SECLEVEL.DAT, NODEINFO.DAT, DOOR.SYS, the message bases, USERCONF.DAT), then the
//     settings to export;
//   - MapDriveToHome: the host that maps the home's DOS drive to the home;
//   - ParseNumberList: the number lists of the options.
#include "tools/sample_home.h"

#include <filesystem>
#include <memory>

#include "platform/bytes.h"
#include "platform/cp437.h"
#include "platform/forwarding_host.h"
#include "system/config_records.h"
#include "wildcat/msgbase.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/userconf.h"

namespace bx::tools {
namespace {

// The position in the list is the conference number; SampleConference makes up a numbered name
// past its end.
const char* const kConferenceNames[] = {"Main Board",  "General Chat", "Sysop Corner", "Files & Uploads",
                                        "Programming", "Games",        "Hardware",     "Buy & Sell"};

struct LevelSpec {
  const char* name;
  uint16_t maxDownloads;
  uint16_t maxDownloadKb;
};
// The order here is the order of the records in SECLEVEL.DAT.
const LevelSpec kLevels[] = {{"NEW", 5, 500}, {"NORMAL", 20, 2000}, {"VIP", 50, 10000}, {"SYSOP", 999, 60000}};

// Returns the first failure as a DOS error code. An error from Close counts only when the write
// went well, and a file that failed part way is not removed.
int WriteWhole(Host& host, const std::string& path, const std::string& bytes) {
  FileHandle h = kNoHandle;
  int e = host.Create(path, &h);
  if (e != 0) return e;
  size_t done = 0;
  e = host.Write(h, bytes.data(), bytes.size(), &done);
  // DOS reports a full disk as a short count without an error, so the count has to be compared.
  if (e == 0 && done != bytes.size()) e = kDosShortWrite;
  int ce = host.Close(h);
  return e != 0 ? e : ce;
}

// The length is passed explicitly, so zero bytes in the record are kept.
template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// Makes dir and every missing parent.
int MakeDirectories(Host& host, const std::string& dir) {
  // The empty path ends the recursion for a relative directory, whose topmost parent is "". With
  // only /a existing, /a/b/c makes /a/b first and then /a/b/c.
  if (dir.empty() || host.DirectoryExists(dir)) return 0;
  std::string parent = std::filesystem::path(dir).parent_path().string();
  // A root is its own parent; without this test a root reported as missing would recurse without
  // end.
  if (parent != dir) {
    if (int e = MakeDirectories(host, parent)) return e;
  }
  return host.MakeDirectory(dir);
}

std::string Hex4(uint16_t v) {
  const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

std::string DoorSys(const SampleOptions& o, const LocalTime& now) {
  // Gives the last two digits with a leading zero: 7 becomes "07". The year is cut first, so 2031
  // becomes "31".
  auto two = [](int v) { return std::string{char('0' + v / 10 % 10), char('0' + v % 10)}; };
  std::string today = two(now.month) + "/" + two(now.day) + "/" + two(now.year % 100);
  const std::vector<std::string> lines = {
      "COM1:", "38400", "8", std::to_string(o.node), "38400", "Y", "Y", "Y", "Y",
      o.caller,                   // 10 caller's name
      "Springfield, IL",          // 11 where the caller lives
      "217-555-0101", "217-555-0102",
      "",                         // 14 password: never written by this tool
      "10",                       // 15 security level
      std::to_string(o.timesOn),  // 16 times on
      today, "3600", "60", "GR", "24", "N", "1", "1", "12/31/99", "1", "Z", "0", "0", "0", "2000"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A host that rewrites the home's drive letter to the home itself before forwarding.
class DriveMappedHost : public ForwardingHost {
 public:
  // The letter is kept in upper case because Map compares it with the upper-cased letter of the
  // path.
  DriveMappedHost(Host& inner, char drive, std::string home)
      : ForwardingHost(inner), drive_(AsciiUpper(drive)), home_(std::move(home)) {}

  // Each override maps its path before forwarding. A path-taking call added to Host needs one here
  // as well, or the DOS drive would go through unmapped.
  int Open(std::string_view p, Access a, FileHandle* out) override { return ForwardingHost::Open(Map(p), a, out); }
  int Create(std::string_view p, FileHandle* out) override { return ForwardingHost::Create(Map(p), out); }
  int CreateUnique(std::string_view d, std::string* n, FileHandle* out) override {
    return ForwardingHost::CreateUnique(Map(d), n, out);
  }
  int Delete(std::string_view p) override { return ForwardingHost::Delete(Map(p)); }
  int Rename(std::string_view a, std::string_view b) override { return ForwardingHost::Rename(Map(a), Map(b)); }
  bool FileExists(std::string_view p) override { return ForwardingHost::FileExists(Map(p)); }
  bool DirectoryExists(std::string_view p) override { return ForwardingHost::DirectoryExists(Map(p)); }
  int GetAttributes(std::string_view p, uint8_t* a) override { return ForwardingHost::GetAttributes(Map(p), a); }
  int SetAttributes(std::string_view p, uint8_t a) override { return ForwardingHost::SetAttributes(Map(p), a); }
  int GetMode(std::string_view p, uint32_t* m) override { return ForwardingHost::GetMode(Map(p), m); }
  int SetMode(std::string_view p, uint32_t m) override { return ForwardingHost::SetMode(Map(p), m); }
  int MakeDirectory(std::string_view p) override { return ForwardingHost::MakeDirectory(Map(p)); }

 private:
  // With drive C and home /bbs, "c:\USERS\A.DAT" becomes "/bbs\USERS\A.DAT": the backslashes stay
  // for the inner host to resolve. Paths on another drive, and host paths, come back unchanged, so
  // one host can serve both kinds.
  std::string Map(std::string_view p) const {
    if (p.size() >= 2 && p[1] == ':' && AsciiUpper(p[0]) == drive_) {
      std::string rest(p.substr(2));
      // There is no current directory on the mapped drive, so "C:NEWS.TXT" is taken from the root
      // and becomes "/bbs/NEWS.TXT".
      if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) rest = "/" + rest;
      return home_ + rest;
    }
    return std::string(p);
  }
  char drive_;
  std::string home_;
};

// ---- The steps of BuildSampleHome. Each writes its file(s) through a HomeWriter and adds
// its line(s) to the summary; false (with the writer's error) when a file cannot be written.

// Writes whole files into the home; the first failure is kept in *error.
struct HomeWriter {
  // host and dir are references, so what they refer to must outlive the writer; BuildSampleHome
  // keeps both for as long as its steps run.
  Host& host;
  const std::string& dir;
  std::string* error;

  // The name is relative to the home and may hold subdirectories, but those must exist already, as
  // nothing here makes them.
  bool Write(const std::string& name, const std::string& bytes) {
    int e = WriteWhole(host, dir + "/" + name, bytes);
    if (e != 0) *error = "cannot write " + dir + "/" + name + " (DOS error " + std::to_string(e) + ")";
    return e == 0;
  }
};

// The directory strings as the configuration stores them: host paths below the home, or
// DOS paths on the drive mapped to it.
struct StoredDirectories {
  std::string users, messages, attachments, nodeInfo;
};

StoredDirectories StoredDirectoriesOf(const std::string& dir, char drive) {
  auto stored = [&](const std::string& sub) {  // sub: "" for the home, else "users" etc.
    if (drive) return std::string{drive, ':', '\\'} + (sub.empty() ? "" : AsciiUpper(sub) + "\\");
    return dir + "/" + (sub.empty() ? "" : sub + "/");
  };
  return {stored("users"), stored("msgs"), stored("attach"), stored("")};
}

// The lengths include the closing separator, and a string that just fills its field is accepted.
bool FitsConfiguration(const StoredDirectories& d) {
  return d.users.size() <= system::MakeWildConfig::kUserFilesDirCap &&
         d.messages.size() <= system::ConferenceDesc::kMessageDirCap &&
         d.attachments.size() <= system::ConferenceDesc::kAttachDirCap &&
         d.nodeInfo.size() <= system::MakeWildConfig::kNodeInfoDirCap;
}

bool WriteMakeWild(HomeWriter& w, const SampleOptions& o, const StoredDirectories& d, SampleHome* home) {
  system::MakeWildConfig mw;
  mw.SetVersion("4.12");
  mw.SetSysopName(o.sysop);
  mw.SetBbsName(o.bbs);
  mw.SetUserFilesDir(d.users);
  mw.SetNodeInfoDir(d.nodeInfo);
  mw.SetNetworkKind(o.networkKind);
  mw.SetUserDbJournal(o.journal ? 2 : 0);
  // WriteConfDesc and WriteSecLevel size their records from this same option. A reader takes the
  // bit count from here to find them, so the three must agree.
  mw.SetConfDescBitCount(o.confDescBitCount);
  // The cast loses nothing, because BuildSampleHome has already limited the count to 65535.
  mw.SetConferenceCount(uint16_t(o.conferences));
  mw.SetDateFormat(o.dateFormat);
  mw.SetTimeFormat(o.timeFormat);
  if (!w.Write("MAKEWILD.DAT", Bytes(mw.bytes))) return false;
  // The summary is for the screen: the names stored in code page 437 are shown as UTF-8.
  home->summary.push_back("MAKEWILD.DAT  version 4.12, sysop " + Cp437ToUtf8(o.sysop) + ", BBS " + Cp437ToUtf8(o.bbs) +
                          ", " + std::to_string(o.conferences) + " conferences, network kind " +
                          std::to_string(o.networkKind) + (o.journal ? ", users database journaled" : ""));
  return true;
}

// Conference n's description: a name from the list (NetMail for mail type 3), the mail type
// and flags given, the home's directories.
system::ConferenceDesc SampleConference(const SampleOptions& o, const StoredDirectories& d, int n) {
  system::ConferenceDesc cd;
  // The lists may be shorter than the number of conferences. With mail types 0,0,3 and four
  // conferences, conference 2 gets type 3 and conference 3 falls back to 0.
  const uint8_t mailType = size_t(n) < o.mailTypes.size() ? o.mailTypes[size_t(n)] : 0;
  const uint16_t flags = size_t(n) < o.confFlags.size() ? o.confFlags[size_t(n)] : kDefaultConfFlags;
  // The mail type wins over the list, so conference 2 is "NetMail" when its type says so and
  // "Sysop Corner" otherwise. Conference 8 is the first past the list and becomes "Conference 8".
  cd.SetName(mailType == system::kMailTypeNetMail            ? "NetMail"
             : size_t(n) < std::size(kConferenceNames) ? kConferenceNames[n]
                                                       : "Conference " + std::to_string(n));
  cd.SetMailType(mailType);
  cd.SetMessageDir(d.messages);
  cd.SetAttachDir(d.attachments);
  cd.SetConfFlags(flags);
  cd.SetConferenceNumber(uint16_t(n));
  return cd;
}

bool WriteConfDesc(HomeWriter& w, const SampleOptions& o, const StoredDirectories& d, SampleHome* home) {
  const size_t confStride = system::ConfDescStride(o.confDescBitCount);
  constexpr int kListed = 8;  // a long list of conferences is summed up after these
  // Nine conferences are still listed one by one, since a summary line standing for a single
  // conference would save nothing. With ten, 0 to 7 are listed and one line covers 8 to 9.
  const bool summedUp = o.conferences > kListed + 1;
  std::string confDesc;
  for (int n = 0; n < o.conferences; ++n) {
    const system::ConferenceDesc cd = SampleConference(o, d, n);
    std::string record = Bytes(cd.bytes);
    // Conference n is looked up at n times the stride, so each record must be padded to the full
    // stride, the last one included.
    record.resize(confStride, '\0');  // the trailing bitmap, all clear
    confDesc += record;
    // This comes before the skip below, so the summary line appears once even when conference 8
    // itself is not listed. The NetMail conferences from 8 on then follow it.
    if (n == kListed && summedUp) {
      home->summary.push_back("CONFDESC.DAT  conferences " + std::to_string(kListed) + " to " +
                              std::to_string(o.conferences - 1) +
                              " \"Conference n\", mail types and flags as given (else 0 and 0x0120);"
                              " NetMail conferences among them:");
    }
    if (n >= kListed && summedUp && cd.MailType() != system::kMailTypeNetMail) continue;
    home->summary.push_back("CONFDESC.DAT  conference " + std::to_string(n) + " \"" + cd.Name() + "\", mail type " +
                            std::to_string(cd.MailType()) + ", flags " + Hex4(cd.ConfFlags()));
  }
  return w.Write("CONFDESC.DAT", confDesc);
}

bool WriteSecLevel(HomeWriter& w, const SampleOptions& o, SampleHome* home) {
  // The record length grows out of the conference count and the bit count, so both must be the
  // values written to MAKEWILD.DAT.
  const size_t levelStride = size_t(system::SecLevelStride(uint16_t(o.conferences), o.confDescBitCount));
  std::string secLevel;
  std::string levelNames;
  for (const LevelSpec& l : kLevels) {
    system::SecurityLevel sl;
    sl.SetLevelName(l.name);
    sl.SetMaxDownloads(l.maxDownloads);
    sl.SetMaxDownloadKb(l.maxDownloadKb);
    std::string record = Bytes(sl.bytes);
    record.resize(levelStride, '\0');
    secLevel += record;
    levelNames += std::string(levelNames.empty() ? "" : ", ") + l.name;
  }
  if (!w.Write("SECLEVEL.DAT", secLevel)) return false;
  home->summary.push_back("SECLEVEL.DAT  levels " + levelNames);
  return true;
}

bool WriteNodeInfo(HomeWriter& w, const SampleOptions& o, SampleHome* home) {
  wildcat::NodeInfoRecord ni;
  // The fixed totals are repeated as text in the summary line below; change them in both places.
  ni.SetTotalCalls(1500);
  ni.SetTotalUsers(o.totalUsers);
  ni.SetTotalFiles(320);
  ni.SetTotalMessages(1000);
  ni.SetAddedMessages(0);
  if (!w.Write(wildcat::kNodeInfoFileName, Bytes(ni.bytes))) return false;
  home->summary.push_back("NODEINFO.DAT  totals: 1500 calls, " + std::to_string(o.totalUsers) +
                          " users, 320 files, 1000 messages");
  return true;
}

bool WriteDoorSys(HomeWriter& w, const SampleOptions& o, SampleHome* home) {
  // The node's directory was made by BuildSampleHome from the same node number, and the two
  // spellings must stay alike.
  const std::string doorSys = "wcwork/node" + std::to_string(o.node) + "/DOOR.SYS";
  if (!w.Write(doorSys, DoorSys(o, w.host.Now()))) return false;
  home->summary.push_back(doorSys + "  caller " + Cp437ToUtf8(o.caller) + ", times on " + std::to_string(o.timesOn));
  return true;
}

// Every conference has its (empty) message base, as on a board that has run: index header
// (6, 0, 1) and an empty data file.
bool WriteMessageBases(HomeWriter& w, const SampleOptions& o, SampleHome* home) {
  // One header serves all the bases, as it holds nothing that belongs to a single conference.
  // ReadMessageBase accepts the result: a 6-byte index gives (6 - 6) / 6 = 0 entries, matching the
  // count of 0.
  uint8_t indexHeader[wildcat::kIndexRecordSize];
  wildcat::PutIndexHeader(indexHeader, wildcat::MessageIndexHeader{});
  for (int n = 0; n < o.conferences; ++n) {
    const std::string base = "msgs/MSG" + std::to_string(n);
    if (!w.Write(base + ".IX", std::string(reinterpret_cast<const char*>(indexHeader), sizeof indexHeader)) ||
        !w.Write(base + ".DAT", "")) {
      return false;
    }
  }
  home->summary.push_back("msgs/MSG<n>.IX, msgs/MSG<n>.DAT  an empty message base for each of the " +
                          std::to_string(o.conferences) + " conferences");
  return true;
}

// The users' conference data file holding only the conference count it is laid out for.
bool WriteUserConf(HomeWriter& w, const SampleOptions& o, SampleHome* home) {
  // The count must match the one in MAKEWILD.DAT, as the users' data is laid out by it.
  uint8_t confCount[2];
  PutU16(confCount, uint16_t(o.conferences));
  if (!w.Write(std::string("users/") + wildcat::kUserConfFileName,
               std::string(reinterpret_cast<const char*>(confCount), 2))) {
    return false;
  }
  home->summary.push_back("users/USERCONF.DAT  per-user conference data, laid out for " +
                          std::to_string(o.conferences) + " conferences, no users yet");
  return true;
}

// The settings a run in the home needs: WCHOME (the drive's root when the directories are
// DOS paths, with the drive mapped to the home) and WCNODEID.
void SetEnvironment(const SampleOptions& o, char drive, SampleHome* home) {
  if (drive) {
    home->wchome = std::string{drive, ':', '\\'};
    home->env.push_back({std::string("BULLETIX_DRIVE_") + drive, home->dir});
  } else {
    home->wchome = home->dir;
  }
  home->env.push_back({"WCHOME", home->wchome});
  home->env.push_back({"WCNODEID", std::to_string(o.node)});
}

}  // namespace

// homeDir is given without a closing separator, since Map joins it to a rest that starts with one.
// The letter may be in either case.
std::unique_ptr<Host> MapDriveToHome(Host& inner, char drive, const std::string& homeDir) {
  return std::make_unique<DriveMappedHost>(inner, drive, homeDir);
}

bool ParseNumberList(const std::string& text, std::vector<uint32_t>* out) {
  out->clear();
  size_t start = 0;
  // The test is <= so that an empty item at the end is still seen: "1," comes round with start at
  // 2, finds "" and fails, and so does an empty text. After a failure *out holds the numbers read
  // so far.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (item.empty()) return false;
    size_t used = 0;
    unsigned long v = 0;
    try {
      // Base 0 lets the prefix choose, so "0x120" reads as 288. stoul throws when there are no
      // digits or the value is out of range.
      v = std::stoul(item, &used, 0);
    } catch (...) {
      return false;
    }
    // stoul stops quietly at the first character it cannot use, so "12x" would pass as 12 without
    // the length test. The range test is for platforms where unsigned long is wider than 32 bits.
    if (used != item.size() || v > 0xFFFFFFFFul) return false;
    out->push_back(uint32_t(v));
    start = end + 1;
  }
  return true;
}

bool BuildSampleHome(Host& host, const std::string& dirIn, const SampleOptions& o, SampleHome* home,
                     std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what;
    return false;
  };
  // The count is stored in 16 bits in several files, and the steps below cast it without checking
  // again.
  if (o.conferences < 1 || o.conferences > 65535) return fail("--conferences must be 1 to 65535");
  if (o.dosDrive != 0 && !((o.dosDrive >= 'A' && o.dosDrive <= 'Z') || (o.dosDrive >= 'a' && o.dosDrive <= 'z'))) {
    return fail("--dos-drive takes one letter A to Z");
  }
  // The path is made absolute because it is stored in the configuration and must not depend on the
  // current directory. Normalizing can leave a closing slash; the loop below drops it, as the code
  // adds its own, but keeps a lone "/".
  std::string dir = std::filesystem::absolute(dirIn).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  *home = SampleHome{};
  home->dir = dir;
  const char drive = AsciiUpper(o.dosDrive);
  const StoredDirectories stored = StoredDirectoriesOf(dir, drive);
  // Checked before the first directory is made, so a path that is too long leaves the disk
  // untouched.
  if (!FitsConfiguration(stored)) {
    return fail("the directory " + dir + " is too long for the configuration's directory fields; "
                "use a shorter path or --dos-drive");
  }
  const std::string nodeDir = dir + "/wcwork/node" + std::to_string(o.node);
  // The directories come before the files, because HomeWriter makes none.
  for (const std::string& d : {dir, dir + "/users", dir + "/msgs", dir + "/attach", nodeDir}) {
    if (int e = MakeDirectories(host, d)) return fail("cannot make directory " + d + " (DOS error " + std::to_string(e) + ")");
  }

  HomeWriter w{host, dir, error};
  // The steps stop at the first failure, for which the writer has already filled *error, so fail
  // is not used here. Files written up to then stay in place.
  if (!WriteMakeWild(w, o, stored, home) || !WriteConfDesc(w, o, stored, home) || !WriteSecLevel(w, o, home) ||
      !WriteNodeInfo(w, o, home) || !WriteDoorSys(w, o, home) || !WriteMessageBases(w, o, home) ||
      !WriteUserConf(w, o, home)) {
    return false;
  }
  home->summary.push_back("directories  users/ (users database), msgs/ (messages), attach/ (attachments)");
  // Done last, so after a failed step wchome and env are still empty.
  SetEnvironment(o, drive, home);
  return true;
}

}  // namespace bx::tools
