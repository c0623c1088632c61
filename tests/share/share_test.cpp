// The program beside a node on another machine that reaches the board through an SMB share
// served by this machine. Samba's smbd serves a temporary directory on a loopback port, with a
// private configuration (nothing of the system's is read or written); the node is
// tests/share/smb_node.py, an SMB2 client that adds messages and raises NODEINFO.DAT the
// way a node does, with SMB byte-range locks that smbd turns into locks on the files
// (posix locking). The local side is the built bulletix, run as a sysop runs it.
//
// Needs smbd (Debian package samba) and Debian's python3 with python3-impacket; without them
// the tests are skipped, except under CI, where scripts/deps.sh installs them and a missing
// one is a failure. BULLETIX_SHARE_USERS, BULLETIX_SHARE_NODE_MESSAGES and
// BULLETIX_SHARE_NODE_PAUSE_MS set the size of the run beside the node and the node's pause
// between two messages (scripts/share-test.sh passes them on).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "wildcat/nodeinfo.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;

const char kSmbd[] = "/usr/sbin/smbd";
// Debian's own interpreter: python3-impacket is installed for it, not for another python3
// that may come first on PATH.
const char kPython[] = "/usr/bin/python3";
const std::string kNode = std::string(BULLETIX_SOURCE_DIR) + "/tests/share/smb_node.py";
constexpr int kConference = 0;

int EnvNumber(const char* name, int fallback, int least = 1) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(least, std::atoi(v)) : fallback;
}

// "name value" lines of the node's output.
std::map<std::string, long> Results(const std::string& out) {
  std::map<std::string, long> r;
  for (const std::string& line : testing::Lines(out)) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos) r[line.substr(0, blank)] = std::atol(line.c_str() + blank + 1);
  }
  return r;
}

// smbd serving root/share under a share name of its own, on a loopback port of its own.
// Started with its input a pipe that this process holds: smbd in the foreground ends when its
// input ends (taking its own process group, its helpers, with it), so it goes with the test
// process even when that is killed. Stop() (and the destructor) end it: its input first, then
// signals to its pid.
class SmbServer {
 public:
  explicit SmbServer(const std::string& root) : root_(root) {}
  ~SmbServer() { Stop(); }

  // Empty on success, else why the server could not be had.
  std::string Start() {
    for (const char* dir : {"share", "run", "lock", "state", "cache", "private", "log", "ncalrpc"}) {
      fs::create_directories(root_ + "/" + dir);
    }
    const ProcessResult who = testing::Run({"/usr/bin/id", "-un"});
    std::string user = testing::Lines(who.out).empty() ? "" : testing::Lines(who.out)[0];
    if (user.empty()) return "the user name is unknown (id -un)";
    std::string last;
    // A port found free can be taken by someone else before smbd binds it: then try another.
    // The share's name is this process's own, so that a server of somebody else on the same
    // port is never mistaken for ours.
    name_ = "bbs" + std::to_string(std::random_device{}() % 100000000);
    for (int attempt = 0; attempt < 3; ++attempt) {
      ProcessResult free = testing::Run({kPython, kNode, "freeport"}, Quick());
      port_ = int(Results(free.out)["port"]);
      if (port_ <= 0) return "no free loopback port: " + free.err;
      WriteFile(root_ + "/smb.conf", Config(user));
      ProcessOptions o;
      o.holdInput = true;
      server_ = std::make_unique<testing::Child>(
          std::vector<std::string>{kSmbd, "--foreground", "--configfile=" + root_ + "/smb.conf",
                                   "--log-basename=" + root_ + "/log"},
          o, root_ + "/log/stdout", root_ + "/log/stderr");
      // Ready when a guest can open, lock and read a file of the share.
      WriteFile(root_ + "/share/probe", "probe");
      ProcessResult ready = testing::Run({kPython, kNode, "--port", std::to_string(port_), "--share", name_,
                                          "--timeout", "15", "wait", "--probe", "probe"},
                                         Quick());
      if (ready.exitCode == 0) return "";
      last = ready.err + ReadFile(root_ + "/log/stderr") + Tail(ReadFile(root_ + "/log/log.smbd"));
      Stop();
    }
    return "smbd did not serve the share" + std::string(user == "root" ? "" : " (run as root, it could)") + ": " +
           last;
  }

  void Stop() {
    if (!server_) return;
    server_->CloseInput();
    if (!server_->WaitFor(5000)) {
      server_->Kill(15);
      if (!server_->WaitFor(5000)) server_->Kill(testing::kKillSignal);
    }
    server_->Wait();
    server_.reset();
  }

  std::string share() const { return root_ + "/share"; }
  // The node's command line up to the command.
  std::vector<std::string> Node(const std::string& home) const {
    return {kPython, kNode, "--port", std::to_string(port_), "--share", name_, "--home", home};
  }

 private:
  static ProcessOptions Quick() {
    ProcessOptions o;
    o.timeoutSeconds = 60;
    return o;
  }
  static std::string Tail(const std::string& s) { return s.size() > 2000 ? s.substr(s.size() - 2000) : s; }

  // Every directory smbd writes is the server's own. Guests reach one share, as the user
  // running the test. Byte-range locks are passed on to the files as POSIX locks; no client
  // is granted an oplock or lease, so a node never serves a read from its own cache.
  std::string Config(const std::string& user) const {
    const std::string r = root_;
    return "[global]\n"
           "  server role = standalone server\n"
           "  workgroup = WORKGROUP\n"
           "  netbios name = BXSHARE\n"
           "  disable netbios = yes\n"
           "  smb ports = " + std::to_string(port_) + "\n"
           "  interfaces = 127.0.0.1\n"
           "  bind interfaces only = yes\n"
           "  security = user\n"
           "  map to guest = Bad User\n"
           "  guest account = " + user + "\n"
           "  server min protocol = SMB2_02\n"
           "  smb2 leases = no\n"
           "  pid directory = " + r + "/run\n"
           "  lock directory = " + r + "/lock\n"
           "  state directory = " + r + "/state\n"
           "  cache directory = " + r + "/cache\n"
           "  private dir = " + r + "/private\n"
           "  ncalrpc dir = " + r + "/ncalrpc\n"
           "  passdb backend = tdbsam:" + r + "/private/passdb.tdb\n"
           "  usershare path =\n"
           "  log file = " + r + "/log/log.smbd\n"
           "  max log size = 0\n"
           "  log level = 1\n"
           "  load printers = no\n"
           "  printcap name = /dev/null\n"
           "  disable spoolss = yes\n"
           "[" + name_ + "]\n"
           "  path = " + r + "/share\n"
           "  guest ok = yes\n"
           "  guest only = yes\n"
           "  read only = no\n"
           "  force user = " + user + "\n"
           "  posix locking = yes\n"
           "  oplocks = no\n"
           "  level2 oplocks = no\n";
  }

  std::string root_;
  std::string name_;
  int port_ = 0;
  std::unique_ptr<testing::Child> server_;
};

// Why the tests cannot run here, or "" when they can.
std::string MissingTools() {
  if (!fs::exists(kSmbd)) return std::string(kSmbd) + " is missing (Debian package samba)";
  if (!fs::exists(kPython)) return std::string(kPython) + " is missing (Debian package python3)";
  ProcessOptions o;
  o.timeoutSeconds = 60;
  if (testing::Run({kPython, "-c", "import impacket.smbconnection"}, o).exitCode != 0) {
    return "impacket is missing for /usr/bin/python3 (Debian package python3-impacket)";
  }
  return "";
}

class Share : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unavailable_ = new std::string(MissingTools());
    if (!unavailable_->empty()) return;
    tmp_ = new TempDir;
    server_ = new SmbServer(tmp_->path());
    *unavailable_ = server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;  // stops smbd
    server_ = nullptr;
    delete tmp_;
    tmp_ = nullptr;
    delete unavailable_;
    unavailable_ = nullptr;
  }
  void SetUp() override {
    if (unavailable_->empty()) return;
    // Under CI every tool comes through scripts/deps.sh: a missing one is a fault there.
    if (const char* ci = std::getenv("CI"); ci && *ci) FAIL() << *unavailable_;
    GTEST_SKIP() << *unavailable_;
  }

  // A networked sample home made by bulletix-sample in the share, with `users` users (ids
  // from 100, levels NORMAL and VIP by turns).
  std::string MakeHome(const std::string& name, int users) {
    const std::string home = server_->share() + "/" + name;
    std::string list;
    for (int i = 0; i < users; ++i) {
      list += "User " + std::to_string(100 + i) + "\t" + std::to_string(100 + i) + "\t" + (i % 2 ? "VIP" : "NORMAL") +
              "\n";
    }
    WriteFile(tmp_->path() + "/" + name + ".users", list);
    ProcessResult made = testing::Run({BULLETIX_SAMPLE_EXE, home, "--network-kind", "2", "--users",
                                       tmp_->path() + "/" + name + ".users"});
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    WriteFile(home + "/NEWS.TXT", kNewsText);
    nodeInfoBefore_ = ReadFile(home + "/NODEINFO.DAT");
    logDir_ = tmp_->path() + "/" + name + ".logs";
    fs::create_directories(logDir_);
    return home;
  }

  // How a sysop runs bulletix on the home made last: on a terminal, so that the lock retry
  // notice is drawn, with the logs outside the share.
  ProcessOptions Local(const std::string& home) {
    ProcessOptions o;
    o.cwd = home;
    o.env["WCHOME"] = home;
    o.env["WCNODEID"] = "1";
    o.env["BULLETIX_LOG_DIR"] = logDir_;
    o.env["NO_COLOR"] = std::nullopt;
    o.terminal = true;
    o.timeoutSeconds = 300;
    return o;
  }
  std::vector<std::string> Post(const std::string& subject, const std::string& to) {
    return {BULLETIX_EXE, "/I:NEWS.TXT", "/C:" + std::to_string(kConference), to, "/S:" + subject, "/X"};
  }

  // The base afterwards: numbers 1, 2, 3 .. in index order, no gap, no repeat; the home
  // sound by bulletix-inspect check; NODEINFO.DAT's two message totals raised by exactly
  // the messages stored and every other byte as it was.
  std::vector<testing::StoredEntry> CheckAfterwards(const std::string& home) {
    const std::vector<testing::StoredEntry> stored = testing::ReadBase(home, kConference);
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].number, i + 1) << "entry " << i << " (" << stored[i].subject << ")";
    }
    ProcessResult check = testing::Run({BULLETIX_INSPECT_EXE, "check", home});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    std::string expected = nodeInfoBefore_;
    if (expected.size() >= wildcat::kNodeInfoRecordSize) {
      auto* record = reinterpret_cast<uint8_t*>(expected.data());
      for (size_t at : {wildcat::NodeInfoRecord::kTotalMessages, wildcat::NodeInfoRecord::kAddedMessages}) {
        PutI32(record + at, GetI32(record + at) + int32_t(stored.size()));
      }
    }
    EXPECT_TRUE(ReadFile(home + "/NODEINFO.DAT") == expected) << "NODEINFO.DAT is not the record expected";
    EXPECT_EQ(ReadFile(logDir_ + "/BULLETIX.err"), "");
    return stored;
  }

  // Waits until the file holds `text` (a line the node prints); false after 30 s.
  static bool WaitForOutput(const std::string& file, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if (ReadFile(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static std::string* unavailable_;
  static TempDir* tmp_;
  static SmbServer* server_;
  std::string nodeInfoBefore_;
  std::string logDir_;  // the runs' error and run logs, outside the share
};

std::string* Share::unavailable_ = nullptr;
TempDir* Share::tmp_ = nullptr;
SmbServer* Share::server_ = nullptr;

// Four runs post /L:* into the conference while the node adds its messages across the share:
// the node starts first and goes on until the last run has ended.
TEST_F(Share, NodeAcrossTheShareBesideFourRuns) {
  constexpr int kPosters = 4;
  const int users = EnvNumber("BULLETIX_SHARE_USERS", 200);
  const int nodeMessages = EnvNumber("BULLETIX_SHARE_NODE_MESSAGES", 100);
  const int nodePauseMs = EnvNumber("BULLETIX_SHARE_NODE_PAUSE_MS", 25, 0);
  const std::string home = MakeHome("beside", users);
  const std::string said = tmp_->path() + "/beside.out", stop = tmp_->path() + "/beside.stop";
  std::vector<std::string> argv = server_->Node("beside");
  for (const std::string& a : {std::string("add"), std::string("--messages"), std::to_string(nodeMessages),
                               std::string("--until"), stop, std::string("--pause-ms"),
                               std::to_string(nodePauseMs)}) {
    argv.push_back(a);
  }
  ProcessOptions o;
  o.timeoutSeconds = 300;
  testing::Child node(argv, o, said, said + ".err");
  ASSERT_TRUE(WaitForOutput(said, "started 1")) << ReadFile(said + ".err");

  std::vector<ProcessResult> runs(kPosters);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    threads.emplace_back([&, p] { runs[p] = testing::Run(Post("Poster " + std::to_string(p), "/L:*"), Local(home)); });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WriteFile(stop, "");
  ASSERT_EQ(node.Wait(), 0) << ReadFile(said) << ReadFile(said + ".err");

  int mostRetries = 0;  // the longest wait of a run, in lock refusals in a row
  for (int p = 0; p < kPosters; ++p) {
    EXPECT_EQ(runs[p].exitCode, 0) << "poster " << p << "\n" << runs[p].out.substr(0, 2000);
    EXPECT_NE(runs[p].out.find("Total messages added: " + std::to_string(users)), std::string::npos) << runs[p].out;
    for (int n : testing::NumbersAfter(runs[p].out, "LockRetry #")) mostRetries = std::max(mostRetries, n + 1);
  }
  std::map<std::string, long> nodeSaid = Results(ReadFile(said));
  const long nodeAdded = nodeSaid["added"];
  EXPECT_GE(nodeAdded, nodeMessages);

  // Every message exactly once, the node's and the runs' interleaved.
  const std::vector<testing::StoredEntry> stored = CheckAfterwards(home);
  EXPECT_EQ(long(stored.size()), kPosters * users + nodeAdded);
  std::map<std::pair<std::string, int32_t>, int> seen;
  size_t firstRun = stored.size(), lastRun = 0;  // the runs' first and last message in the index
  for (size_t i = 0; i < stored.size(); ++i) {
    ++seen[{stored[i].subject, stored[i].toUserId}];
    if (stored[i].toUserId != 0) firstRun = std::min(firstRun, i), lastRun = i;
  }
  int amid = 0;  // node messages added while the runs were posting
  for (size_t i = firstRun; i < lastRun; ++i) amid += stored[i].toUserId == 0;
  for (int p = 0; p < kPosters; ++p) {
    for (int i = 0; i < users; ++i) {
      EXPECT_EQ((seen[{"Poster " + std::to_string(p), 100 + i}]), 1) << "poster " << p << " to " << 100 + i;
    }
  }
  for (long i = 0; i < nodeAdded; ++i) EXPECT_EQ((seen[{"Node message " + std::to_string(i), 0}]), 1) << i;
  EXPECT_GE(amid, 3) << "the node's messages and the runs' did not interleave";

  std::printf("%d runs x %d users beside the node (%ld messages, %d ms apart) across the share: the runs took "
              "%.2f s; "
              "%d node messages amid the runs' messages; longest wait of a run: %d lock refusals; "
              "node: %ld refusals of the base lock (longest wait %ld ms), %ld of the NODEINFO.DAT lock\n",
              kPosters, users, nodeAdded, nodePauseMs, seconds, amid, mostRetries, nodeSaid["base-refusals"],
              nodeSaid["base-longest-ms"], nodeSaid["totals-refusals"]);
}

// The node holds byte 0 of the index across the share: a local run waits for it, showing its
// retry notice, and posts once the node lets go; nothing was written meanwhile.
TEST_F(Share, NodeHoldingTheBaseHoldsOffARun) {
  const std::string home = MakeHome("held", 3);
  const std::string said = tmp_->path() + "/held.out";
  std::vector<std::string> argv = server_->Node("held");
  for (const char* a : {"hold", "--seconds", "3"}) argv.push_back(a);
  ProcessOptions o;
  o.timeoutSeconds = 60;
  testing::Child node(argv, o, said, tmp_->path() + "/held.err");
  ASSERT_TRUE(WaitForOutput(said, "held 1")) << ReadFile(tmp_->path() + "/held.err");

  const auto start = std::chrono::steady_clock::now();
  ProcessResult run = testing::Run(Post("Held off", "/T:ALL"), Local(home));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(node.Wait(), 0) << ReadFile(tmp_->path() + "/held.err");
  std::map<std::string, long> nodeSaid = Results(ReadFile(said));

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(nodeSaid["unchanged-while-held"], 1) << "the index changed while the node held its lock";
  EXPECT_EQ(nodeSaid["released"], 1);
  const std::vector<int> notices = testing::NumbersAfter(run.out, "LockRetry #");
  EXPECT_FALSE(notices.empty()) << "the run never waited:\n" << run.out;
  EXPECT_GT(seconds, 1.5) << "the run did not wait for the node";
  const std::vector<testing::StoredEntry> stored = CheckAfterwards(home);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].subject, "Held off");
  std::printf("the run waited %.2f s (%zu lock refusals) for the node's lock\n", seconds, notices.size());
}

// The run holds byte 0 while it adds a message: the node, catching it there (the run stopped
// with SIGSTOP at moments of chance until one falls inside an add), is refused every time it
// asks for a second; the run then goes on and every message is there.
TEST_F(Share, RunHoldingTheBaseRefusesTheNode) {
  // Enough users that the run lasts a good many of the node's stops (a few hundred are posted
  // in less time than the node takes for three).
  const int users = 5000;
  const std::string home = MakeHome("holding", users);
  const std::string said = tmp_->path() + "/holding.out", pidFile = tmp_->path() + "/holding.pid";
  std::vector<std::string> argv = server_->Node("holding");
  for (const std::string& a : {std::string("stop-inside-add"), std::string("--pid-file"), pidFile}) argv.push_back(a);
  ProcessOptions o;
  o.timeoutSeconds = 60;
  testing::Child node(argv, o, said, said + ".err");
  ASSERT_TRUE(WaitForOutput(said, "ready 1")) << ReadFile(said + ".err");

  ProcessOptions local = Local(home);
  local.terminal = false;
  const std::string runOut = tmp_->path() + "/holding.run";
  testing::Child run(Post("Holding", "/L:*"), local, runOut, runOut + ".err");
  WriteFile(pidFile + ".new", std::to_string(run.pid()));
  fs::rename(pidFile + ".new", pidFile);
  const int nodeCode = node.Wait();
  EXPECT_EQ(run.Wait(), 0) << ReadFile(runOut) << ReadFile(runOut + ".err");
  ASSERT_EQ(nodeCode, 0) << ReadFile(said) << ReadFile(said + ".err");
  std::map<std::string, long> nodeSaid = Results(ReadFile(said));
  EXPECT_GT(nodeSaid["tries-while-stopped"], 10);
  EXPECT_EQ(nodeSaid["refused-while-stopped"], nodeSaid["tries-while-stopped"]);
  EXPECT_EQ(int(CheckAfterwards(home).size()), users);
  std::printf("the run caught holding the lock at the %ld. stop; the node was refused %ld of %ld times while it "
              "held it; granted %ld ms after the run went on\n",
              nodeSaid["attempts"], nodeSaid["refused-while-stopped"], nodeSaid["tries-while-stopped"],
              nodeSaid["granted-after-ms"]);
}

// The share grants no oplock: a node asking for a batch oplock on the index gets none, so
// its reads of the index always reach the server and see the program's writes.
TEST_F(Share, NoOplockForANode) {
  MakeHome("oplock", 1);
  std::vector<std::string> argv = server_->Node("oplock");
  argv.push_back("oplock");
  ProcessOptions o;
  o.timeoutSeconds = 60;
  ProcessResult node = testing::Run(argv, o);
  ASSERT_EQ(node.exitCode, 0) << node.out << node.err;
  EXPECT_EQ(Results(node.out)["oplock-granted"], 0) << node.out;
}

}  // namespace
}  // namespace bx
