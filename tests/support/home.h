// What the in-process tests start from: a FaultyHost whose program directory is the test's
// own temporary directory (so logs land there), a recording console, instant pauses; a small
// BBS home written from the record types; and a temporary home with a run context over such
// a host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "system/config_records.h"
#include "system/runcontext.h"
#include "testhost/faulty_host.h"
#include "wildcat/nodeinfo.h"

namespace bx::testing {

class TestHost : public FaultyHost {
 public:
  explicit TestHost(std::string programDir) : FaultyHost(SystemHost()), dir_(std::move(programDir)) {
    SetConsole(&console);
    SetInstantSleep(true);
    for (const char* name : kOwnSettings) SetEnv(name, std::nullopt);
  }
  std::string ProgramDirectory() override { return dir_; }
  std::string ProgramPath() override { return dir_ + "/bulletix"; }
  RecordingConsole console;

 private:
  std::string dir_;
};

struct FixtureConference {
  uint8_t mailType = 0;
  uint16_t flags = 0x0120;
};

struct FixtureHome {
  std::vector<FixtureConference> conferences = std::vector<FixtureConference>(10);
  uint16_t conferenceCount = 0;  // 0: the number of conferences above
  uint16_t confDescBitCount = 16;
  uint8_t networkKind = 0;
  uint8_t userDbJournal = 0;  // 2: the users database is journaled
  std::string sysop = " Pat Sysop ";
  uint16_t node = 1;
  std::vector<std::string> doorSys = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y",
                                      "John Doe", "Springfield", "555", "555", "", "10", "1"};
  bool writeDoorSys = true;
};

inline std::string Raw(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Writes the home into dir (which exists). Directory strings are host paths under dir.
inline void WriteFixtureHome(const std::string& dir, const FixtureHome& h) {
  system::MakeWildConfig mw;
  mw.SetVersion("4.12");
  mw.SetSysopName(h.sysop);
  mw.SetBbsName("Fixture BBS");
  mw.SetUserFilesDir(dir + "/");
  mw.SetNodeInfoDir(dir + "/");
  mw.SetNetworkKind(h.networkKind);
  mw.SetUserDbJournal(h.userDbJournal);
  mw.SetConfDescBitCount(h.confDescBitCount);
  mw.SetConferenceCount(h.conferenceCount ? h.conferenceCount : uint16_t(h.conferences.size()));
  WriteFile(dir + "/MAKEWILD.DAT", Raw(mw.bytes.data(), mw.bytes.size()));

  std::string confs;
  for (size_t n = 0; n < h.conferences.size(); ++n) {
    system::ConferenceDesc cd;
    cd.SetName("Conference " + std::to_string(n));
    cd.SetMailType(h.conferences[n].mailType);
    cd.SetConfFlags(h.conferences[n].flags);
    cd.SetConferenceNumber(uint16_t(n));
    cd.SetMessageDir(dir + "/");
    cd.SetAttachDir(dir + "/");
    std::string rec = Raw(cd.bytes.data(), cd.bytes.size());
    rec.resize(system::ConfDescStride(h.confDescBitCount), '\0');
    confs += rec;
  }
  WriteFile(dir + "/CONFDESC.DAT", confs);

  wildcat::NodeInfoRecord ni;
  ni.SetTotalMessages(1000);
  WriteFile(dir + "/NODEINFO.DAT", Raw(ni.bytes.data(), ni.bytes.size()));

  if (h.writeDoorSys) {
    std::string text;
    for (const std::string& l : h.doorSys) text += l + "\r\n";
    std::string nodeDir = dir + "/WCWORK/NODE" + std::to_string(h.node);
    std::filesystem::create_directories(nodeDir);
    WriteFile(nodeDir + "/DOOR.SYS", text);
  }
}

// A fresh temporary directory, a test host whose program directory is `home` (the directory
// itself, or a folder in it that the test fills) and a run context over that host.
struct TestHome {
  explicit TestHome(const std::string& folder = {}) : home(folder.empty() ? dir.path() : dir / folder), host(home) {}

  TempDir dir;
  std::string home;
  TestHost host;
  system::RunContext ctx{host};

  // Names this home in WCHOME and the logs BULLETIX.err and BULLETIX.log, as a run would.
  void UseAsRunHome() {
    ctx.logBaseName = "BULLETIX";
    host.SetEnv("WCHOME", home);
  }
  // Writes the fixture home into `home` and names it as above, for the node in WCNODEID.
  void WriteHome(const FixtureHome& h = {}) {
    WriteFixtureHome(home, h);
    UseAsRunHome();
    host.SetEnv("WCNODEID", std::to_string(h.node));
  }
  std::string ErrorLog() const { return ReadFile(home + "/BULLETIX.err"); }
  const std::string& Screen() const { return host.console.text; }
};

// A fixture home of the kind where every station shares its files over a network.
inline FixtureHome NetworkedHome() {
  FixtureHome h;
  h.networkKind = 2;
  return h;
}

// The same with the users database journaled, as boards beside live nodes are set up.
inline FixtureHome JournaledNetworkedHome() {
  FixtureHome h = NetworkedHome();
  h.userDbJournal = 2;
  return h;
}

}  // namespace bx::testing
