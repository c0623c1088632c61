// The dry run and the preview on sample homes, as a sysop uses them: nothing of the home or
// the log directory changes or appears, the numbers and texts shown are those the real run
// then stores. In-process runs go through a host that counts every call that would change a
// file or take a lock, so that "writes nothing, locks nothing" is seen call by call.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "testhost/faulty_host.h"
#include "platform/forwarding_host.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/tempdir.h"
#include "tools/capture_console.h"
#include "tools/home_session.h"
#include "tools/inspect.h"
#include "tools/inspect_messages.h"
#include "tools/sample_home.h"
#include "tools/sample_users.h"
#include "wildcat/homelock.h"
#include "wildcat/msgbase.h"
#include "wildcat/msgheader.h"
#include "wildcat/usersdb.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using namespace bx::testing;
using wildcat::MessageHeader;

// A text with the recipient's macros and the run's, and a character beyond ASCII.
const char kNews[] =
    "Dear @FIRST@,\r\n"
    "\r\n"
    "\t@USER@ (level @SEC@, @CALLS@ calls, limit @MAXDL@ files) -- caf\xC3\xA9 news from @BBS@.\r\n"
    "Messages so far: @TMSG@; last on @LASTON@.\r\n";

// Every file and directory under a path: its bytes and its modification time.
using Snapshot = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
Snapshot Take(const std::string& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    s[name] = {e.is_regular_file() ? ReadFile(e.path().string()) : std::string("<dir>"), e.last_write_time()};
  }
  return s;
}

// The host of an in-process run: the home's settings, the screen kept, and every call that
// would change a file or lock a region counted (and still made, so a real run works too).
class CountingHost : public ForwardingHost {
 public:
  explicit CountingHost(Host& inner) : ForwardingHost(inner), inner_(inner) {}

  std::map<std::string, std::optional<std::string>> env;
  int changes = 0;
  int locks = 0;
  tools::CaptureConsole console;
  const std::string& screen = console.text;  // the run's screen

  std::optional<std::string> GetEnv(std::string_view name) override {
    auto it = env.find(std::string(name));
    return it != env.end() ? it->second : inner_.GetEnv(name);
  }
  Console& Screen() override { return console; }
  int Open(std::string_view path, Access access, FileHandle* out) override {
    // Opening read/write is how every shared file is read; only changes count.
    return inner_.Open(path, access, out);
  }
  int Create(std::string_view p, FileHandle* out) override { return ++changes, inner_.Create(p, out); }
  int CreateUnique(std::string_view d, std::string* n, FileHandle* out) override {
    return ++changes, inner_.CreateUnique(d, n, out);
  }
  int Delete(std::string_view p) override { return ++changes, inner_.Delete(p); }
  int Rename(std::string_view a, std::string_view b) override { return ++changes, inner_.Rename(a, b); }
  int ReplaceFile(std::string_view a, std::string_view b) override { return ++changes, inner_.ReplaceFile(a, b); }
  int Write(FileHandle h, const void* b, size_t n, size_t* done) override {
    return ++changes, inner_.Write(h, b, n, done);
  }
  int Truncate(FileHandle h, int64_t size) override { return ++changes, inner_.Truncate(h, size); }
  int SetStamp(FileHandle h, const FileStamp& s) override { return ++changes, inner_.SetStamp(h, s); }
  int SetAttributes(std::string_view p, uint8_t a) override { return ++changes, inner_.SetAttributes(p, a); }
  int SetMode(std::string_view p, uint32_t m) override { return ++changes, inner_.SetMode(p, m); }
  int SetModeOf(FileHandle h, uint32_t m) override { return ++changes, inner_.SetModeOf(h, m); }
  int MakeDirectory(std::string_view p) override { return ++changes, inner_.MakeDirectory(p); }
  int LockRegion(FileHandle h, uint32_t o, uint32_t l) override { return ++locks, inner_.LockRegion(h, o, l); }

 private:
  Host& inner_;
};

// A networked sample home with the journal, its users, a text and an attachment outside it,
// and a log directory of its own.
struct Bbs {
  TempDir tmp;
  std::string home = tmp / "bbs";
  std::string logs = tmp / "logs";
  std::string news = tmp / "news.txt";
  std::string attach = tmp / "report.zip";
  std::map<std::string, std::optional<std::string>> env;

  explicit Bbs(tools::SampleOptions options = Networked()) {
    std::string error;
    tools::SampleHome made;
    if (!MakeUsersHome(home, options, &made, &error, kSampleUsers, tmp / "users.txt")) ADD_FAILURE() << error;
    fs::create_directory(logs);
    WriteFile(news, kNews);
    WriteFile(attach, "the attached report\n");
    env = ProgramEnv(made.env);
    env["BULLETIX_LOG_DIR"] = logs;
  }
  static tools::SampleOptions Networked() {
    tools::SampleOptions o;
    o.networkKind = 2;
    o.journal = true;
    return o;
  }
  ProcessResult Run(const std::vector<std::string>& words, bool dry) {
    testing::ProcessOptions o;
    o.cwd = tmp.path();
    o.env = env;
    if (dry) o.env["BULLETIX_DRY_RUN"] = "1";
    return RunProgram(BULLETIX_EXE, words, o);
  }
  ProcessResult Inspect(const std::vector<std::string>& words) {
    testing::ProcessOptions o;
    o.cwd = tmp.path();
    o.env = env;
    return RunProgram(BULLETIX_INSPECT_EXE, words, o);
  }
  // An in-process run through a counting host.
  int RunHere(CountingHost& host, const std::vector<std::string>& words, const driver::RunOptions& options = {}) {
    for (auto& [name, value] : env) host.env[name] = value;
    return driver::RunBulletix(host, words, options);
  }
  Snapshot State() {
    Snapshot s = Take(home);
    for (auto& [name, entry] : Take(logs)) s["logs/" + name] = entry;
    return s;
  }
  std::vector<StoredMessage> Messages(int conference) { return ReadMessages(home, conference, true); }
  // Puts a header over unit 0 of the index, keeping its entries.
  void SetIndexHeader(int conference, uint16_t count, uint16_t next) {
    const std::string path = home + "/msgs/MSG" + std::to_string(conference) + ".IX";
    std::string ix = ReadFile(path);
    uint8_t raw[6];
    wildcat::PutIndexHeader(raw, {6, count, next});
    ix.replace(0, 6, reinterpret_cast<char*>(raw), 6);
    WriteFile(path, ix);
  }
};

// The lines from the first dry-run message line to the total line.
std::vector<std::string> DryLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& l : testing::Lines(out)) {
    if (l.rfind('#', 0) == 0 || l.rfind("Refused", 0) == 0 || l.rfind("Dry run: ", 0) == 0) lines.push_back(l);
  }
  return lines;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string ExpectedLine(const StoredMessage& m) {
  const MessageHeader& h = m.header;
  std::string line = "#" + std::to_string(h.MessageNumber()) + " to " + Cp437ToUtf8(h.ToName()) + " (id " +
                     std::to_string(h.ToUserId()) + "), " + std::to_string(h.TextLength()) + " bytes";
  if (!h.AttachSourceName().empty()) line += ", attachment " + h.AttachSourceName();
  return line;
}

TEST(DryRun, WritesNothingAndShowsTheNumbersTheRealRunThenGives) {
  Bbs bbs;
  // A base that already holds messages, so that the numbers run on from its next number.
  ASSERT_EQ(bbs.Run({"/I:news.txt", "/S:Earlier"}, false).exitCode, 0);
  ASSERT_EQ(bbs.Run({"/I:news.txt", "/T:John Doe"}, false).exitCode, 0);
  const std::vector<std::string> words = {"/I:news.txt", "/L:*", "/A:report.zip", "/S:Board news"};
  const Snapshot before = bbs.State();

  ProcessResult dry = bbs.Run(words, true);
  ASSERT_EQ(dry.exitCode, 0) << dry.out;
  EXPECT_EQ(testing::Lines(dry.out)[0], "Dry run: nothing will be written");
  EXPECT_EQ(dry.out.find("Adding message"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("Attaching"), std::string::npos) << dry.out;
  EXPECT_EQ(bbs.State(), before) << "the dry run changed or created a file";

  ProcessResult real = bbs.Run(words, false);
  ASSERT_EQ(real.exitCode, 0) << real.out;
  std::vector<StoredMessage> stored = bbs.Messages(0);
  ASSERT_EQ(stored.size(), 7u);
  std::vector<std::string> expected;
  for (size_t i = 2; i < stored.size(); ++i) expected.push_back(ExpectedLine(stored[i]));
  expected.insert(expected.begin(), "Dry run: nothing will be written");
  expected.push_back("Dry run: 5 messages would be added to conference 0");
  EXPECT_EQ(DryLines(dry.out), expected);
  EXPECT_EQ(stored[2].header.MessageNumber(), 3);
}

// The text handed to the observer is the program's own stored text: the same bytes the
// real run then writes for each recipient, and the run took no lock and changed nothing.
TEST(DryRun, StoresTheSameBytesAsTheRealRunAndTouchesNothing) {
  Bbs bbs;
  const std::vector<std::string> words = {"/I:" + bbs.news, "/L:*", "/A:" + bbs.attach};
  std::vector<std::pair<MessageHeader, std::string>> seen;
  driver::RunOptions options;
  options.dryRun = true;
  options.observer = [&](const system::RunContext&, const MessageHeader& h, std::string_view text, bool refused) {
    EXPECT_FALSE(refused);
    seen.push_back({h, std::string(text)});
    return false;
  };
  const Snapshot before = bbs.State();
  CountingHost dryHost(SystemHost());
  ASSERT_EQ(bbs.RunHere(dryHost, words, options), 0) << dryHost.screen;
  EXPECT_EQ(dryHost.changes, 0);
  EXPECT_EQ(dryHost.locks, 0);
  EXPECT_EQ(bbs.State(), before);

  CountingHost realHost(SystemHost());
  ASSERT_EQ(bbs.RunHere(realHost, words), 0) << realHost.screen;
  EXPECT_GT(realHost.locks, 0);  // the same home, posted for real, is locked as ever
  std::vector<StoredMessage> stored = bbs.Messages(0);
  ASSERT_EQ(stored.size(), 5u);
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(stored[i].header.ToName());
    EXPECT_EQ(seen[i].second, stored[i].text);  // byte for byte
    EXPECT_EQ(seen[i].first.MessageNumber(), stored[i].header.MessageNumber());
    EXPECT_EQ(seen[i].first.ToName(), stored[i].header.ToName());
    EXPECT_EQ(seen[i].first.ToUserId(), stored[i].header.ToUserId());
    EXPECT_EQ(seen[i].first.MessageFlags(), stored[i].header.MessageFlags());
    EXPECT_EQ(seen[i].first.TextLength(), stored[i].header.TextLength());
    EXPECT_EQ(seen[i].first.AttachSourceName(), stored[i].header.AttachSourceName());
  }
  EXPECT_NE(stored[0].text.find("Dear Bob,"), std::string::npos);
}

// A disk that takes no write, no new file and no lock: the dry run never asks for one.
TEST(DryRun, ADiskThatRefusesEveryWriteAndLockDoesNotStopIt) {
  Bbs bbs;
  FaultyHost faulty(SystemHost());
  faulty.DiskFullAfterBytes(0);
  faulty.FailWriteAfter(1, kDosWriteFault);
  faulty.FailCreate("", kDosAccessDenied);
  faulty.FailRename(kDosAccessDenied);
  faulty.RefuseLocks();
  faulty.SetInstantSleep(true);  // the real run below retries the locks
  CountingHost host(faulty);
  driver::RunOptions options;
  options.dryRun = true;
  EXPECT_EQ(bbs.RunHere(host, {"/I:" + bbs.news, "/L:*", "/A:" + bbs.attach}, options), 0) << host.screen;
  EXPECT_NE(host.screen.find("Dry run: 5 messages would be added to conference 0"), std::string::npos) << host.screen;
  // The same faults stop a real run at once.
  CountingHost real(faulty);
  EXPECT_NE(bbs.RunHere(real, {"/I:" + bbs.news, "/L:*"}), 0) << real.screen;
}

// A node in the middle of a change holds the users table's write lock and the base's lock:
// a real run would wait for them, the dry run takes neither and goes straight through.
TEST(DryRun, GoesThroughWhileANodeHoldsEveryLock) {
  tools::SampleOptions networked;
  networked.networkKind = 2;
  Bbs bbs(networked);
  tools::HomeSession node(SystemHost(), bbs.home);
  node.Open(0);
  wildcat::TableLock usersLock(node.users.table);
  wildcat::MessageBaseLock baseLock(node.base);
  const Snapshot before = bbs.State();
  ProcessResult dry = bbs.Run({"/I:news.txt", "/L:*"}, true);
  EXPECT_EQ(dry.exitCode, 0) << dry.out;
  EXPECT_NE(dry.out.find("Dry run: 5 messages would be added to conference 0"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("LockRetry"), std::string::npos) << dry.out;
  EXPECT_EQ(bbs.State(), before);
  // The locks are held: a real run waits for them (and is stopped here after 3 seconds).
  testing::ProcessOptions o;
  o.cwd = bbs.tmp.path();
  o.env = bbs.env;
  o.timeoutSeconds = 3;
  EXPECT_EQ(testing::Run({BULLETIX_EXE, "/I:news.txt", "/L:*"}, o).exitCode, testing::kKilledExitCode);
  baseLock.Release();
  usersLock.Release();
}

// On a home without a network one run at a time holds the home's lock; a dry run neither
// takes it nor waits for it.
TEST(DryRun, TakesNoHomeLockOnAnUnsharedHome) {
  Bbs bbs(tools::SampleOptions{});
  tools::HomeSession other(SystemHost(), bbs.home);
  wildcat::HomeLock held;
  wildcat::TakeHomeLock(other.ctx, held);  // another run is under way
  const Snapshot before = bbs.State();
  CountingHost host(SystemHost());
  driver::RunOptions options;
  options.dryRun = true;
  EXPECT_EQ(bbs.RunHere(host, {"/I:" + bbs.news, "/L:*"}, options), 0) << host.screen;
  EXPECT_NE(host.screen.find("Dry run: 5 messages would be added to conference 0"), std::string::npos) << host.screen;
  EXPECT_EQ(host.locks, 0);
  EXPECT_EQ(host.changes, 0);
  EXPECT_EQ(bbs.State(), before);
  wildcat::ReleaseHomeLock(SystemHost(), held);
}

TEST(DryRun, IntoABaseThatBecomesFullOnTheWay) {
  Bbs bbs;
  bbs.SetIndexHeader(0, 0, 65533);
  const std::vector<std::string> words = {"/I:news.txt", "/L:*"};
  const Snapshot before = bbs.State();
  ProcessResult dry = bbs.Run(words, true);
  ASSERT_EQ(dry.exitCode, 0) << dry.out;
  EXPECT_EQ(bbs.State(), before);

  ProcessResult real = bbs.Run(words, false);
  ASSERT_EQ(real.exitCode, 0) << real.out;
  EXPECT_NE(real.out.find("Total messages added: 2"), std::string::npos) << real.out;
  std::vector<StoredMessage> stored = bbs.Messages(0);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].header.MessageNumber(), 65533);
  EXPECT_EQ(stored[1].header.MessageNumber(), 65534);
  std::vector<std::string> lines = DryLines(dry.out);
  ASSERT_EQ(lines.size(), 7u) << dry.out;
  EXPECT_EQ(lines[1], ExpectedLine(stored[0]));
  EXPECT_EQ(lines[2], ExpectedLine(stored[1]));
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(lines[i].rfind("Refused (the message base is full): to ", 0), 0u) << lines[i];
  EXPECT_NE(lines[3].find("Mary Ann Smith (id 10)"), std::string::npos) << lines[3];  // the last three in key order
  EXPECT_EQ(lines[6], "Dry run: 2 messages would be added to conference 0; the full message base would refuse 3");
}

// Homes a real run would add to or stop on, and the setting itself: the dry run shows what
// the real run would do (or its error, unlogged) and changes nothing.
TEST(DryRun, OddHomesErrorsAndTheSetting) {
  struct Case {
    const char* name;
    std::function<void(Bbs&)> prepare;
    std::vector<std::string> words;
    std::optional<std::string> setting;  // BULLETIX_DRY_RUN; nullopt: the dry run is asked for in process
    int exitCode;
    std::string shown;
  };
  // Removes the entries of a directory of the home whose names start with `prefix` ("" all,
  // and then the directory itself).
  auto remove = [](const std::string& dir, const std::string& prefix) {
    return [dir, prefix](Bbs& b) {
      for (const auto& e : fs::directory_iterator(b.home + "/" + dir)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove_all(e.path());
      }
      if (prefix.empty()) fs::remove(b.home + "/" + dir);
    };
  };
  const std::vector<Case> cases = {
      {"a base not made yet starts at 1 and is not made", remove("msgs", "MSG0."), {"/I:news.txt"}, "1", 0,
       "#1 to ALL (id 0), "},
      {"an add that stopped before its index header is counted first",
       [](Bbs& b) {
         ASSERT_EQ(b.Run({"/I:news.txt"}, false).exitCode, 0);
         ASSERT_EQ(b.Run({"/I:news.txt"}, false).exitCode, 0);
         b.SetIndexHeader(0, 1, 2);  // message 2 is whole; its header write never came
       },
       {"/I:news.txt"}, "1", 0, "#3 to ALL (id 0), "},
      {"a damaged index ends the run as a real one", [](Bbs& b) { b.SetIndexHeader(0, 4, 1); }, {"/I:news.txt"},
       "1", 1, "MSG0.IX is damaged: its MessageCount 4 is above its 0 entries"},
      {"no users database: no users, nothing created", remove("users", "ALLUSERS"), {"/I:news.txt", "/L:*"}, "1",
       0, "Dry run: 0 messages would be added to conference 0"},
      {"an attachment directory that is gone", remove("attach", ""), {"/I:news.txt", "/A:report.zip"}, "1", 1,
       "ERROR! Unable to open destination file"},
      {"a text that does not exist", [](Bbs&) {}, {"/I:nothing.txt"}, "1", 1, "ERROR! Import file does not exist"},
      {"/N changes no program file", [](Bbs&) {}, {"/N:POSTER.EXE"}, "1", 0,
       "Dry run: the program file name would be changed to POSTER.EXE"},
      {"a value that is neither 0 nor 1 is no real run", [](Bbs&) {}, {"/I:news.txt"}, "yes", 1,
       "ERROR! BULLETIX_DRY_RUN must be 0 or 1, not yes"},
      {"asked for in process", [](Bbs&) {}, {"/I:news.txt", "/L:VIP"}, std::nullopt, 0,
       "#1 to John Doe (id 11), "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    c.prepare(bbs);
    const Snapshot before = bbs.State();
    CountingHost host(SystemHost());
    driver::RunOptions options;
    options.dryRun = !c.setting.has_value();
    if (c.setting) bbs.env["BULLETIX_DRY_RUN"] = *c.setting;
    std::error_code ec;
    const fs::path cwd = fs::current_path();
    fs::current_path(bbs.tmp.path());
    const int code = bbs.RunHere(host, c.words, options);
    fs::current_path(cwd, ec);
    EXPECT_EQ(code, c.exitCode) << host.screen;
    EXPECT_NE(host.screen.find(c.shown), std::string::npos) << host.screen;
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.locks, 0);
    EXPECT_EQ(bbs.State(), before);
  }
  {
    // A journal a stopped writer left in the users table's dialog file: only a writing open
    // undoes it, so the dry run says so at once (without a network no node is writing).
    tools::SampleOptions journaled;
    journaled.journal = true;
    Bbs bbs(journaled);
    WriteFile(bbs.home + "/users/ALLUSERS.DIA", std::string(40, '\x5A'));
    const Snapshot before = bbs.State();
    CountingHost host(SystemHost());
    driver::RunOptions options;
    options.dryRun = true;
    EXPECT_EQ(bbs.RunHere(host, {"/I:" + bbs.news}, options), 1);
    EXPECT_NE(host.screen.find("holds an unfinished change, which only a run that writes undoes"), std::string::npos)
        << host.screen;
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(bbs.State(), before);
  }
  // 0, like no setting, is a real run.
  Bbs bbs;
  bbs.env["BULLETIX_DRY_RUN"] = "0";
  ProcessResult real = bbs.Run({"/I:news.txt"}, false);
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_EQ(bbs.Messages(0).size(), 1u);
}

// The preview of three recipients of an all-users run against what the real run then stores.
TEST(Preview, ThreeRecipientsAreWhatTheRealRunStores) {
  Bbs bbs;
  ASSERT_EQ(bbs.Run({"/I:news.txt"}, false).exitCode, 0);  // one message already there
  const std::vector<std::string> options = {"/I:news.txt", "/L:*", "/A:report.zip"};
  const std::vector<std::string> names = {"mary ann smith", "JOHN DOE", "Alice Zephyr"};
  const Snapshot before = bbs.State();
  std::map<std::string, ProcessResult> previews;
  for (const std::string& name : names) {
    std::vector<std::string> words = {"preview", bbs.home, "--recipient", name};
    words.insert(words.end(), options.begin(), options.end());
    previews[name] = bbs.Inspect(words);
    ASSERT_EQ(previews[name].exitCode, 0) << previews[name].err;
  }
  EXPECT_EQ(bbs.State(), before);

  ASSERT_EQ(bbs.Run(options, false).exitCode, 0);
  std::vector<StoredMessage> stored = bbs.Messages(0);
  ASSERT_EQ(stored.size(), 6u);
  std::map<std::string, const StoredMessage*> byName;
  for (const StoredMessage& m : stored) byName[AsciiUpper(m.header.ToName())] = &m;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const StoredMessage& m = *byName.at(AsciiUpper(name));
    std::vector<std::string> lines = testing::Lines(previews[name].out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("# preview: conference 0 (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "# number\twritten\tfrom\tto\tsubject\tflags\tattach\tring\tlength");
    // The listing fields of the stored message; written, attach name and ring are made
    // when the message is added.
    std::vector<std::string> want = tools::MessageListingFields(m.header, m.header.MessageNumber(), "mm/dd/yy");
    want[1] = lines[2].substr(lines[2].find('\t') + 1, lines[2].find('\t', lines[2].find('\t') + 1) - lines[2].find('\t') - 1);
    want[6] = "<new file> (REPORT.ZIP)";
    want[7] = "linked when added";
    EXPECT_EQ(lines[2], tools::JoinFields(want));
    // The text: every line as bulletix-inspect messages --text shows the stored text.
    const std::string text = previews[name].out.substr(previews[name].out.find(lines[2]) + lines[2].size() + 1);
    EXPECT_EQ(text, tools::TextLines(m.text));
  }
  EXPECT_NE(previews["mary ann smith"].out.find("Dear Mary,\n"), std::string::npos);
  // The line cut to 79 characters as read (a token cut in two stays), the tab removed, the
  // tokens expanded.
  EXPECT_NE(previews["mary ann smith"].out.find("\nMary Ann Smith (level NORMAL, 0 calls, limit 20 files) -- café news from @BB\n"),
            std::string::npos)
      << previews["mary ann smith"].out;
}

TEST(Preview, FirstRecipientByDefaultAndNamesTheRunDoesNotReach) {
  Bbs bbs;
  auto inspect = [&](std::vector<std::string> words, std::string* out, std::string* err) {
    words.insert(words.begin(), "preview");
    words.insert(words.begin() + 1, bbs.home);
    CountingHost host(SystemHost());
    for (auto& [name, value] : bbs.env) host.env[name] = value;
    const int code = tools::InspectMain(host, words, out, err);
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.locks, 0);
    return code;
  };
  const Snapshot before = bbs.State();
  std::string out, err;
  EXPECT_EQ(inspect({"/I:" + bbs.news, "/L:VIP"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\tJohn Doe (id 11)\t"), std::string::npos) << out;  // DOE before ZEPHYR
  EXPECT_NE(out.find("Dear John,\n"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(inspect({"--recipient", "Mary Ann Smith", "/I:" + bbs.news, "/L:VIP"}, &out, &err), 1);
  EXPECT_NE(err.find("Mary Ann Smith is not among the recipients of this run (2 messages)"), std::string::npos) << err;
  err.clear();
  EXPECT_EQ(inspect({"/I:" + bbs.news, "/L:NOBODY"}, &out, &err), 1);
  EXPECT_NE(err.find("this run reaches no recipient"), std::string::npos) << err;
  err.clear();
  EXPECT_EQ(inspect({"/I:" + bbs.news, "/Q"}, &out, &err), 2);
  EXPECT_NE(err.find("Command line error - Invalid parameter [/Q]"), std::string::npos) << err;
  err.clear();
  EXPECT_EQ(inspect({"/I:" + bbs.tmp / "missing.txt"}, &out, &err), 2);
  EXPECT_NE(err.find("ERROR! Import file does not exist"), std::string::npos) << err;
  EXPECT_EQ(bbs.State(), before);
}

}  // namespace
}  // namespace bx
