// Configuration readers, door drop file, shared-file reading with retries, and the logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/home.h"
#include "support/run_end.h"
#include "platform/cp437.h"
#include "system/system.h"

namespace bx {
namespace {

using namespace bx::testing;

// One temporary home with a run context over a recording, fault-injecting host.
struct Fixture : TestHome {
  Fixture() {
    UseAsRunHome();
    ReadHomeDirFromEnv();
  }
  void ReadHomeDirFromEnv() { system::ReadHomeDir(ctx); }
  // Runs f, which must end the run; returns the exit code.
  template <typename F>
  int EndCode(F f) {
    return testing::EndCode(f);
  }
};

// ---- Numbers and names from the environment.

TEST(Environment, NodeNumber) {
  struct Case {
    std::optional<std::string> text;
    uint16_t want;
  };
  const Case cases[] = {
      {std::nullopt, 251}, {"", 251},      {"3", 3},          {"x3", 251},     {"251", 251},
      {"0012", 12},        {"65535", 65535}, {"65536", 251}, {"3 ", 251},     {"-3", 251},
      {"12345678901", 251},  // the first 10 characters: 1234567890, not a 16-bit number
      {"00000000071", 7},    // the first 10 characters: 0000000007
  };
  for (const Case& c : cases) EXPECT_EQ(system::NodeNumberFromText(c.text), c.want) << c.text.value_or("(unset)");
}

TEST(Environment, HomeDir) {
  struct Case {
    std::optional<std::string> text;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, ""},      {"", ""},
      {"c:\\wc", "C:\\WC\\"},  {"C:\\WC\\", "C:\\WC\\"},
      {"D:", "D:"},            {"d:wc", "D:WC\\"},
      {"..\\wc", "..\\WC\\"},    // DOS form: a "\\" in it
      {"/srv/wc", "/SRV/WC/"},  {"/srv/wc/", "/SRV/WC/"},  // host form goes on with "/"
      {"wc", "WC/"},
      {std::string(90, 'a'), std::string(90, 'A') + "/"},  // not cut: ReadHomeDir refuses it
      // Only a-z: the host matches names case-blind in ASCII alone, so a directory's other
      // bytes (here UTF-8 "märz", whose 0xA4 the case map would turn into 0xA5) stay.
      {"/srv/m\xC3\xA4rz", "/SRV/M\xC3\xA4RZ/"},
  };
  for (const Case& c : cases) EXPECT_EQ(system::HomeDirFromText(c.text), c.want) << c.text.value_or("(unset)");
}

// A home directory longer than the BBS's 79 characters is refused by name rather than cut
// to a directory that does not exist.
TEST(Environment, OverlongHomeDirIsFatal) {
  Fixture f;
  f.host.SetEnv("WCHOME", "/" + std::string(78, 'w'));  // 80 with its "/"
  EXPECT_EQ(f.EndCode([&] { system::ReadHomeDir(f.ctx); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! WCHOME is longer than 79 characters\r\n"), std::string::npos);
  f.host.SetEnv("WCHOME", "/" + std::string(77, 'w'));
  system::ReadHomeDir(f.ctx);
  EXPECT_EQ(f.ctx.homeDir.size(), 79u);
}

// ---- The character set of outside texts.

TEST(TextCharset, SettingValues) {
  const std::pair<std::optional<std::string>, std::optional<system::TextCharset>> kCases[] = {
      {std::nullopt, system::kAuto}, {"", system::kAuto},       {"auto", system::kAuto},  {"AUTO", system::kAuto},
      {"cp437", system::kCp437},     {"CP437", system::kCp437}, {"437", system::kCp437},  {"utf-8", system::kUtf8},
      {"UTF-8", system::kUtf8},      {"utf8", system::kUtf8},   {"latin1", std::nullopt}, {"utf-16", std::nullopt},
  };
  for (const auto& [text, want] : kCases) EXPECT_EQ(system::TextCharsetFromText(text), want) << text.value_or("(unset)");

  Fixture f;
  f.host.SetEnv("BULLETIX_CHARSET", "Utf8");
  system::ReadTextCharset(f.ctx);
  EXPECT_EQ(f.ctx.textCharset, system::kUtf8);
  f.host.SetEnv("BULLETIX_CHARSET", "latin1");
  EXPECT_EQ(f.EndCode([&] { system::ReadTextCharset(f.ctx); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! BULLETIX_CHARSET must be cp437, utf-8 or auto, not latin1\r\n"),
            std::string::npos);
}

// The rule for each setting, for files and for command-line texts, in either locale.
TEST(TextCharset, ToBoardText) {
  struct Case {
    system::TextCharset charset;
    bool fromFile;
    bool localeUtf8;
    std::string raw;
    std::string want;
    size_t unmapped;
  };
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x95\x94\xE2\x82\xAC";  // Café ╔€
  const std::string cp437 = "Caf\x82 \xC9";                           // Café ╔ in code page 437
  const Case kCases[] = {
      {system::kCp437, true, true, utf8, utf8, 0},               // bytes as they are
      {system::kCp437, false, true, utf8, utf8, 0},
      {system::kUtf8, true, false, utf8, cp437 + "?", 1},        // converted whatever the locale
      {system::kUtf8, false, false, utf8, cp437 + "?", 1},
      {system::kUtf8, true, false, cp437, "Caf? ?", 2},          // not UTF-8 at all: every stray byte
      {system::kAuto, true, false, utf8, cp437 + "?", 1},        // a UTF-8 file is converted
      {system::kAuto, true, true, cp437, cp437, 0},              // a code page 437 file is not
      {system::kAuto, true, true, "plain", "plain", 0},
      {system::kAuto, false, true, utf8, cp437 + "?", 1},        // command line, UTF-8 locale
      {system::kAuto, false, false, utf8, cp437 + "?", 1},       // command line, any locale (cron has none)
      {system::kAuto, false, true, cp437, cp437, 0},             // not valid UTF-8: taken as it is
  };
  for (const Case& c : kCases) {
    Fixture f;
    f.ctx.textCharset = c.charset;
    f.host.SetLocaleUtf8(c.localeUtf8);
    f.ctx.unmappedCharacters = 5;
    const std::string got = c.fromFile ? (system::FileReadAsUtf8(f.ctx, [&] { return IsUtf8WithNonAscii(c.raw); })
                                              ? system::ToBoardText(f.ctx, c.raw)
                                              : c.raw)
                                       : system::ToBoardText(f.ctx, c.raw);
    EXPECT_EQ(got, c.want) << c.raw << " " << c.charset << c.fromFile;
    EXPECT_EQ(f.ctx.unmappedCharacters, 5 + c.unmapped) << c.raw;
  }
}

// ---- The case map.

// Unset or empty: the built-in map. A file of 128 bytes is the upper half of the map; any
// other size, a missing file and a failing read stop the run naming the file.
TEST(CaseMapSetting, ReadAtTheStartOfTheRun) {
  Fixture f;
  f.ctx.caseMap = *CaseMap::FromUpperHalf(std::string(128, 'X'));
  system::ReadCaseMap(f.ctx);
  EXPECT_TRUE(f.ctx.caseMap == CaseMap{});
  f.host.SetEnv("BULLETIX_CASE_MAP", "");
  system::ReadCaseMap(f.ctx);
  EXPECT_TRUE(f.ctx.caseMap == CaseMap{});

  std::string table = CaseMap{}.UpperHalf();
  table[0x82 - 128] = char(0x90);
  const std::string file = f.dir / "country.map";
  WriteFile(file, table);
  f.host.SetEnv("BULLETIX_CASE_MAP", file);
  system::ReadCaseMap(f.ctx);
  EXPECT_EQ(f.ctx.caseMap.Upper("Ren\x82"), "REN\x90");

  struct Case {
    size_t size;
    std::string says;
  };
  const Case kSizes[] = {
      {0, "which holds 0 bytes; a case map holds the 128 capitals of characters 128 to 255"},
      {1, "which holds 1 byte;"},
      {127, "which holds 127 bytes;"},
      {129, "which holds 129 bytes;"},
      {256, "which holds 256 bytes;"},  // a whole 256-byte table is not what is asked for
      {70000, "which holds 70000 bytes;"},
  };
  for (const Case& c : kSizes) {
    Fixture g;
    WriteFile(g.dir / "country.map", std::string(c.size, 'A'));
    g.host.SetEnv("BULLETIX_CASE_MAP", g.dir / "country.map");
    EXPECT_EQ(g.EndCode([&] { system::ReadCaseMap(g.ctx); }), 1) << c.size;
    EXPECT_NE(g.ErrorLog().find("ERROR! BULLETIX_CASE_MAP names " + (g.dir / "country.map") + ", " + c.says),
              std::string::npos) << g.ErrorLog();
    EXPECT_TRUE(g.ctx.caseMap == CaseMap{});
  }

  Fixture missing;
  missing.host.SetEnv("BULLETIX_CASE_MAP", missing.dir / "none.map");
  EXPECT_EQ(missing.EndCode([&] { system::ReadCaseMap(missing.ctx); }), 1);
  EXPECT_NE(missing.ErrorLog().find("ERROR! BULLETIX_CASE_MAP names " + (missing.dir / "none.map") +
                                    ", which cannot be read (DOS error 2)"),
            std::string::npos) << missing.ErrorLog();

  Fixture failing;
  WriteFile(failing.dir / "country.map", table);
  failing.host.SetEnv("BULLETIX_CASE_MAP", failing.dir / "country.map");
  failing.host.FailReadAfter(1, kDosReadFault, "country.map");
  EXPECT_EQ(failing.EndCode([&] { system::ReadCaseMap(failing.ctx); }), 1);
  EXPECT_NE(failing.ErrorLog().find("which cannot be read (DOS error 30)"), std::string::npos) << failing.ErrorLog();
}

TEST(TextCharset, TheRunLogNotesTheCountOnlyWhenThereIsOne) {
  Fixture f;
  system::LogUnmappedCharacters(f.ctx);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.log"));
  f.ctx.unmappedCharacters = 3;
  system::LogUnmappedCharacters(f.ctx);
  EXPECT_EQ(ReadFile(f.dir / "BULLETIX.log"), "Characters without a code page 437 form, posted as \"?\": 3\r\n");
}

TEST(Records, Strides) {
  const std::pair<uint16_t, uint16_t> confDesc[] = {{1, 729}, {8, 729}, {9, 730}, {16, 730}, {17, 731},
                                                    {0, 728 + 8192}};  // 0 - 1 wraps in 16 bits
  for (auto [bits, want] : confDesc) EXPECT_EQ(system::ConfDescStride(bits), want) << bits;
  struct Level {
    uint16_t conferences, bits;
    int32_t want;
  };
  const Level levels[] = {{10, 10, 287}, {0, 0, 281}, {1, 1, 281}, {3, 16, 279 + 2 + 6}};
  for (const Level& l : levels) EXPECT_EQ(system::SecLevelStride(l.conferences, l.bits), l.want) << l.conferences;
}

// ---- Error log and run log.

TEST(ErrorLog, EntryIsThreeLinesOnDiskAndOneOnScreen) {
  Fixture f;
  WriteFile(f.dir / "BULLETIX.err", "earlier entry\r\n");
  f.host.SetNow(LocalTime{1994, 3, 7, 21, 5, 9, 0, 1});
  f.ctx.nodeNumber = 2;
  f.host.console.attribute = 3;
  system::LogError(f.ctx, "Something failed", 0);
  system::LogError(f.ctx, "With a code", -33);
  const std::string dashes(79, '-');
  EXPECT_EQ(f.ErrorLog(), "earlier entry\r\n" + dashes + "\r\nERROR! Something failed\r\n" +
                              "Date : 03-07-94  Time : 21:05:09  Node : 2\r\n" + dashes +
                              "\r\nERROR! With a code: -33\r\nDate : 03-07-94  Time : 21:05:09  Node : 2\r\n");
  EXPECT_EQ(f.host.console.text, "\a\nERROR! Something failed\n\a\nERROR! With a code: -33\n");
  EXPECT_EQ(f.host.console.attribute, 3);
}

TEST(ErrorLog, FatalErrorEndsTheRunWithCode1) {
  Fixture f;
  EXPECT_EQ(f.EndCode([&] { FatalError(f.ctx, "Stop", 0); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! Stop\r\n"), std::string::npos);
}

TEST(ErrorLog, FailuresOfTheLogItself) {
  {  // a failed write ends the run with the I/O error number, the log named on screen
    Fixture f;
    f.host.FailWriteAfter(2, kDosWriteFault, "BULLETIX.err");
    EXPECT_EQ(f.EndCode([&] { system::LogError(f.ctx, "x", 0); }), kDosWriteFault);
    EXPECT_NE(f.host.console.text.find("ERROR! Writing " + f.dir / "BULLETIX.err: 29\n"), std::string::npos)
        << f.host.console.text;
  }
  {  // a full disk is a short write: 101
    Fixture f;
    f.host.DiskFullAfterBytes(100, "BULLETIX.err");
    EXPECT_EQ(f.EndCode([&] { system::LogError(f.ctx, "x", 0); }), kDosShortWrite);
  }
  {  // a log that cannot be opened halts the program
    Fixture f;
    f.host.FailCreate("BULLETIX.err", kDosAccessDenied);
    EXPECT_EQ(f.EndCode([&] { system::LogError(f.ctx, "x", 0); }), 1);
    EXPECT_NE(f.host.console.text.find("ERROR!  Writing to the error log.  Program halted!"), std::string::npos);
  }
}

// BULLETIX_LOG_DIR moves both logs; the program's directory then stays untouched. A log
// directory that cannot be written halts the program as an unwritable program directory does.
TEST(ErrorLog, LogDirectorySetting) {
  Fixture f;
  std::filesystem::create_directory(f.dir / "logs");
  f.host.SetEnv("BULLETIX_LOG_DIR", f.dir / "logs");
  EXPECT_EQ(system::LogFilePath(f.ctx, ".err"), f.dir / "logs/BULLETIX.err");
  system::LogError(f.ctx, "Moved", 0);
  system::AppendRunLog(f.ctx, "line");
  EXPECT_NE(ReadFile(f.dir / "logs/BULLETIX.err").find("ERROR! Moved\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(f.dir / "logs/BULLETIX.log"), "line\r\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.err"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.log"));

  f.host.SetEnv("BULLETIX_LOG_DIR", f.dir / "logs/");  // a trailing separator is not doubled
  EXPECT_EQ(system::LogFilePath(f.ctx, ".log"), f.dir / "logs/BULLETIX.log");
  f.host.SetEnv("BULLETIX_LOG_DIR", "");  // empty: the program's directory
  EXPECT_EQ(system::LogFilePath(f.ctx, ".log"), f.dir / "BULLETIX.log");

  f.host.SetEnv("BULLETIX_LOG_DIR", f.dir / "missing");
  EXPECT_EQ(f.EndCode([&] { system::LogError(f.ctx, "x", 0); }), 1);
  EXPECT_NE(f.host.console.text.find("ERROR!  Writing to the error log.  Program halted!"), std::string::npos);
}

TEST(RunLog, AppendsLinesAndReportsAnUnopenableLog) {
  Fixture f;
  system::AppendRunLog(f.ctx, "first");
  system::AppendRunLog(f.ctx, "second");
  EXPECT_EQ(ReadFile(f.dir / "BULLETIX.log"), "first\r\nsecond\r\n");
  std::filesystem::remove(f.dir / "BULLETIX.log");
  f.host.FailCreate("BULLETIX.log", kDosAccessDenied, 1);
  system::AppendRunLog(f.ctx, "lost");  // the run goes on
  EXPECT_NE(f.ErrorLog().find("ERROR! Unable to open BULLETIX.log.: 5\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.log"));

}

TEST(RunLog, BlocksThroughTheOpenLog) {
  Fixture f;
  {
    system::RunLogFile log(f.ctx);
    log.Append({"a", "b", "c"});
    // Another writer appends meanwhile: the next block goes behind it.
    system::AppendRunLog(f.ctx, "other node");
    log.Append({"d"});
    EXPECT_EQ(ReadFile(f.dir / "BULLETIX.log"), "a\r\nb\r\nc\r\nother node\r\nd\r\n");  // written at once
    log.Close();
  }
  std::filesystem::remove(f.dir / "BULLETIX.log");
  {  // a log that cannot be opened loses its block and is tried again for the next
    system::RunLogFile log(f.ctx);
    f.host.FailCreate("BULLETIX.log", kDosAccessDenied, 1);
    log.Append({"lost"});
    log.Append({"kept"});
    EXPECT_EQ(ReadFile(f.dir / "BULLETIX.log"), "kept\r\n");
    EXPECT_NE(f.ErrorLog().find("ERROR! Unable to open BULLETIX.log.: 5\r\n"), std::string::npos);
  }
  {  // a short write ends the run with the I/O error as exit code
    system::RunLogFile log(f.ctx);
    f.host.DiskFullAfterBytes(3, "BULLETIX.log");
    int code = EndOf([&] { log.Append({"dd", "ee"}); }, 0);
    EXPECT_EQ(code, kDosShortWrite);
    EXPECT_NE(f.host.console.text.find("ERROR! Writing " + f.dir / "BULLETIX.log: 101\n"), std::string::npos)
        << f.host.console.text;
  }
}

// ---- LockRetry and ReadSharedRecord.

TEST(LockRetry, FiftyBusyAnswersThenSuccess) {
  Fixture f;
  f.host.console.terminal = true;
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(system::LockRetry(f.ctx, true, "X.DAT"));
  ASSERT_EQ(f.host.console.draws.size(), 50u);
  EXPECT_NE(f.host.console.draws.front().find(" LockRetry #0"), std::string::npos);
  EXPECT_NE(f.host.console.draws.back().find(" LockRetry #49"), std::string::npos);
  EXPECT_NE(f.host.console.draws.back().find("1,65,"), std::string::npos);
  EXPECT_GE(f.host.TotalSleptMs(), 50u * 500);
  EXPECT_LE(f.host.TotalSleptMs(), 50u * 999);
  EXPECT_TRUE(f.host.console.saved);

  EXPECT_TRUE(system::LockRetry(f.ctx, false, "X.DAT"));
  EXPECT_FALSE(f.host.console.saved);  // the notice is gone
  EXPECT_EQ(f.ctx.lockRetry.counter, 0);
  EXPECT_FALSE(f.ctx.lockRetry.noticeShown);
  EXPECT_FALSE(system::LockRetry(f.ctx, true, "Y.DAT"));  // the next retried step starts again at #0
  EXPECT_NE(f.host.console.draws.back().find(" LockRetry #0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.err"));
}

// Without a terminal there is no top row to draw into: the first refusal of a wait writes
// one line naming what is waited for, and the rest of that wait nothing more.
TEST(LockRetry, WithoutATerminalOneLinePerWait) {
  Fixture f;
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(system::LockRetry(f.ctx, true, "X.DAT"));
  EXPECT_TRUE(system::LockRetry(f.ctx, false, "X.DAT"));
  EXPECT_FALSE(system::LockRetry(f.ctx, true, "Y.DAT"));
  EXPECT_TRUE(f.host.console.draws.empty());
  EXPECT_EQ(f.host.console.text,
            "Waiting for X.DAT, held by another program...\nWaiting for Y.DAT, held by another program...\n");
}

TEST(LockRetry, TheFiftyFirstBusyAnswerIsFatal) {
  Fixture f;
  f.ctx.currentStatus = [] { return int16_t(10397); };
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(system::LockRetry(f.ctx, true, "X.DAT"));
  EXPECT_EQ(f.EndCode([&] { system::LockRetry(f.ctx, true, "X.DAT"); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! Unable to lock file X.DAT: 10397\r\n"), std::string::npos);
}

TEST(LockRetry, WithoutSavedCellsRetriesGoOnUnseen) {
  Fixture f;
  f.host.console.canSaveCells = false;
  EXPECT_FALSE(system::LockRetry(f.ctx, true, "X.DAT"));
  EXPECT_FALSE(system::LockRetry(f.ctx, true, "X.DAT"));
  EXPECT_TRUE(f.host.console.draws.empty());
  EXPECT_EQ(f.ctx.lockRetry.counter, 2);
  EXPECT_TRUE(system::LockRetry(f.ctx, false, "X.DAT"));
}

// A stop signal ends a wait only where the caller allows it: before the pause (a signal
// that came during the attempt) or after it, never in the middle of a wait that must finish.
TEST(RetryPolicy, AStopSignalEndsOnlyAWaitThatMayStop) {
  struct Case {
    const char* what;
    int raiseAtPause;  // 0: the signal has come before the first attempt
    system::PauseStop stop;
    int retriesGranted;  // "try again" answers before the run ends (-1: it never ends)
  };
  const Case cases[] = {
      {"before the wait", 0, system::PauseStop::kStop, 0},
      {"during the third pause", 3, system::PauseStop::kStop, 2},  // that pause ends the wait
      {"a wait that must finish", 1, system::PauseStop::kWait, -1},
  };
  for (const Case& c : cases) {
    Fixture f;
    system::RetryState state;
    if (c.raiseAtPause == 0) {
      f.host.RaiseStop(15);
    } else {
      f.host.RaiseStopAtPause(c.raiseAtPause, 15);
    }
    int retries = 0;
    system::RunEnd end;
    bool ended = false;
    try {
      while (system::RetryAfterFailure(f.host, state, system::RetryNotice::kShown, c.stop)) ++retries;
    } catch (const system::RunEnd& e) {
      end = e;
      ended = true;
    }
    if (c.retriesGranted < 0) {
      EXPECT_FALSE(ended) << c.what;
      EXPECT_EQ(retries, 50) << c.what;
      continue;
    }
    ASSERT_TRUE(ended) << c.what;
    EXPECT_EQ(end.exitCode, 128 + 15) << c.what;
    EXPECT_EQ(end.stopSignal, 15) << c.what;
    // The pause in which the signal came is over; no further attempt is made, and no notice is
    // left on the screen.
    EXPECT_EQ(retries, c.retriesGranted) << c.what;
    EXPECT_FALSE(f.host.console.saved) << c.what;
    EXPECT_EQ(state.counter, 0) << c.what;
  }
}

TEST(RetryPolicy, TheStopMessageNamesTheSignal) {
  EXPECT_EQ(system::StopMessage(15, 120), "Run stopped by signal SIGTERM after 120 messages");
  EXPECT_EQ(system::StopMessage(2, 0), "Run stopped by signal SIGINT after 0 messages");
  EXPECT_EQ(system::StopMessage(1, 1), "Run stopped by signal SIGHUP after 1 messages");
  EXPECT_EQ(SignalName(10), "signal 10");
}

struct SharedFixture : Fixture {
  system::ScopedHandle handle{host};
  system::SharedFile file;
  explicit SharedFixture(const std::string& bytes) {
    WriteFile(dir / "SHARED.DAT", bytes);
    file.name = dir / "SHARED.DAT";
    file.recordSize = 4;
    EXPECT_EQ(host.Open(file.name, Access::kReadWrite, handle.Out()), 0);
    file.handle = handle.Get();
  }
};

TEST(ReadSharedRecord, ReadsRecordsAndRetriesSharingConflicts) {
  SharedFixture f("AAAABBBBCC");
  f.host.console.terminal = true;
  char buffer[4];
  system::ReadSharedRecord(f.ctx, f.file, 1, buffer);
  EXPECT_EQ(std::string(buffer, 4), "BBBB");
  f.host.FailReadAfter(1, kDosAccessDenied);
  system::ReadSharedRecord(f.ctx, f.file, 0, buffer);
  EXPECT_EQ(std::string(buffer, 4), "AAAA");
  EXPECT_EQ(f.host.console.draws.size(), 1u);
  EXPECT_FALSE(f.ctx.lockRetry.noticeShown);
}

TEST(ReadSharedRecord, Failures) {
  {
    SharedFixture f("");
    char buffer[4];
    EXPECT_EQ(f.EndCode([&] { system::ReadSharedRecord(f.ctx, f.file, 0, buffer); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Error reading file " + f.file.name + ": 100\r\n"), std::string::npos);
  }
  {  // a partial last record is not a record
    SharedFixture f("AAAABB");
    char buffer[4];
    EXPECT_EQ(f.EndCode([&] { system::ReadSharedRecord(f.ctx, f.file, 1, buffer); }), 1);
    EXPECT_NE(f.ErrorLog().find(": 100\r\n"), std::string::npos);
  }
  {
    SharedFixture f("AAAA");
    f.host.FailSeek(kDosInvalidHandle, 1);
    char buffer[4];
    EXPECT_EQ(f.EndCode([&] { system::ReadSharedRecord(f.ctx, f.file, 0, buffer); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Error seeking file " + f.file.name + ": 6\r\n"), std::string::npos);
  }
}

// ---- MAKEWILD.DAT, CONFDESC.DAT, SECLEVEL.DAT.

TEST(LoadMakeWild, ReadsTheRecord) {
  Fixture f;
  testing::WriteFixtureHome(f.dir.path(), FixtureHome{});
  system::LoadMakeWild(f.ctx);
  EXPECT_EQ(f.ctx.makeWild.ConferenceCount(), 10);
  EXPECT_EQ(f.ctx.makeWild.SysopName(), " Pat Sysop ");
  EXPECT_EQ(f.ctx.makeWild.Version(), "4.12");
}

TEST(LoadMakeWild, MissingOrShortFileIsFatalAtOnce) {
  {
    Fixture f;
    EXPECT_EQ(f.EndCode([&] { system::LoadMakeWild(f.ctx); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! " + f.ctx.homeDir + "MAKEWILD.DAT not found\r\n"), std::string::npos);
  }
  {  // a DOS home on a drive that is not mapped: the message names the setting
    Fixture f;
    f.host.SetEnv("WCHOME", "q:\\wc");
    f.host.SetEnv("BULLETIX_DRIVE_Q", std::nullopt);
    EXPECT_EQ(f.EndCode([&] { system::LoadMakeWild(f.ctx); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Q:\\WC\\MAKEWILD.DAT not found (drive Q: is not mapped: set "
                                "BULLETIX_DRIVE_Q to its host directory)\r\n"),
              std::string::npos)
        << f.ErrorLog();
    f.host.SetEnv("BULLETIX_DRIVE_Q", f.dir.path());  // mapped, and still missing: no note
    EXPECT_EQ(f.EndCode([&] { system::LoadMakeWild(f.ctx); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Q:\\WC\\MAKEWILD.DAT not found\r\n"), std::string::npos);
  }
  {
    Fixture f;
    WriteFile(f.dir / "MAKEWILD.DAT", std::string(4548, '\0'));
    EXPECT_EQ(f.EndCode([&] { system::LoadMakeWild(f.ctx); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Error reading file " + f.ctx.homeDir + "MAKEWILD.DAT: 100\r\n"),
              std::string::npos);
  }
  {
    Fixture f;
    WriteFile(f.dir / "MAKEWILD.DAT", std::string(4549, '\0'));
    f.host.FailOpen("MAKEWILD.DAT", kDosTooManyOpenFiles);
    EXPECT_EQ(f.EndCode([&] { system::LoadMakeWild(f.ctx); }), 1);
    EXPECT_NE(f.ErrorLog().find("ERROR! Opening MAKEWILD.DAT: 4\r\n"), std::string::npos);
  }
}

TEST(ConferenceDesc, ReadsAtTheStrideAndReportsAMissingRecord) {
  Fixture f;
  FixtureHome home;
  home.confDescBitCount = 9;  // stride 730
  home.conferences[3].mailType = 5;
  testing::WriteFixtureHome(f.dir.path(), home);
  system::LoadMakeWild(f.ctx);
  system::ConferenceDesc cd;
  system::ReadConferenceDesc(f.ctx, cd, 3);
  EXPECT_EQ(cd.ConferenceNumber(), 3);
  EXPECT_EQ(cd.MailType(), 5);
  system::ReadConferenceDesc(f.ctx, cd, 9);
  EXPECT_EQ(cd.ConferenceNumber(), 9);
  // Cut the last record short: it is reported, not read half.
  std::filesystem::resize_file(f.dir / "CONFDESC.DAT", 730 * 9 + 700);
  EXPECT_EQ(f.EndCode([&] { system::ReadConferenceDesc(f.ctx, cd, 9); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! Error reading file " + f.ctx.homeDir + "CONFDESC.DAT: 100\r\n"),
            std::string::npos);
}

TEST(ConferenceDesc, UnopenableFile) {
  Fixture f;
  testing::WriteFixtureHome(f.dir.path(), FixtureHome{});
  system::LoadMakeWild(f.ctx);
  std::filesystem::remove(f.dir / "CONFDESC.DAT");
  system::ConferenceDesc cd;
  EXPECT_EQ(f.EndCode([&] { system::ReadConferenceDesc(f.ctx, cd, 0); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! Opening " + f.ctx.homeDir + "CONFDESC.DAT: 2\r\n"), std::string::npos);
}

TEST(FindNetMailConference, FindsTheFirstAndStopsQuietlyAtTheEnd) {
  Fixture f;
  FixtureHome home;
  home.conferences.resize(4);
  home.conferences[3].mailType = 3;
  testing::WriteFixtureHome(f.dir.path(), home);
  system::LoadMakeWild(f.ctx);
  uint16_t n = 0;
  EXPECT_TRUE(system::FindNetMailConference(f.ctx, &n));  // in the last record
  EXPECT_EQ(n, 3);
  EXPECT_EQ(f.ctx.conference.ConferenceNumber(), 3);

  home.conferences[3].mailType = 0;
  testing::WriteFixtureHome(f.dir.path(), home);
  // A trailing partial record holding MailType 3 is not a record.
  std::string bytes = ReadFile(f.dir / "CONFDESC.DAT");
  bytes += std::string(65, '\0') + "\x03";
  WriteFile(f.dir / "CONFDESC.DAT", bytes);
  EXPECT_FALSE(system::FindNetMailConference(f.ctx, &n));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.err"));
}

TEST(LoadSecurityLevel, MatchesExactNamesAndFallsBackToZero) {
  Fixture f;
  testing::WriteFixtureHome(f.dir.path(), FixtureHome{});
  system::LoadMakeWild(f.ctx);
  std::string file;
  const char* names[] = {"NEW", "NORMAL", "VIP"};
  for (uint16_t i = 0; i < 3; ++i) {
    system::SecurityLevel sl;
    sl.SetLevelName(names[i]);
    sl.SetMaxDownloads(uint16_t(10 + i));
    sl.SetMaxDownloadKb(uint16_t(1000 + i));
    std::string rec = testing::Raw(sl.bytes.data(), sl.bytes.size());
    rec.resize(size_t(system::SecLevelStride(10, 16)), '\0');
    file += rec;
  }
  WriteFile(f.dir / "SECLEVEL.DAT", file);

  const system::SecurityLevel vip = system::LoadSecurityLevel(f.ctx, "VIP");
  EXPECT_EQ(vip.MaxDownloads(), 12);
  EXPECT_EQ(vip.MaxDownloadKb(), 1002);
  // Exact comparison; no match gives zero values.
  const system::SecurityLevel none = system::LoadSecurityLevel(f.ctx, "vip");
  EXPECT_EQ(none.MaxDownloads(), 0);
  EXPECT_EQ(none.LevelName(), "");

  f.host.FailOpen("SECLEVEL.DAT", kDosFileNotFound);
  EXPECT_EQ(system::LoadSecurityLevel(f.ctx, "").MaxDownloadKb(), 0);  // the empty name does not open the file
  EXPECT_EQ(f.EndCode([&] { system::LoadSecurityLevel(f.ctx, "NEW"); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! Error opening SECLEVEL.DAT.\r\n"), std::string::npos);
}

// ---- DOOR.SYS.

TEST(DoorSys, CallerName) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool firstCallOnly;
    std::string wantName;  // when the name is returned
    int wantEnd;           // -1: returns; else the exit code
    std::string wantError; // error-log line for a fatal end
  };
  auto door = [](std::string name, std::string timesOn, size_t count = 16) {
    std::vector<std::string> l(count, "x");
    if (count >= 10) l[9] = name;
    if (count >= 16) l[15] = timesOn;
    return l;
  };
  const Case cases[] = {
      {"plain", door("John Doe", "5"), false, "JOHN DOE", -1, ""},
      {"only ten lines for DOOR", door("Mary Ann Smith", "", 10), false, "MARY ANN SMITH", -1, ""},
      {"blanks and tabs trimmed", door(" \t john doe  ", "5"), false, "JOHN DOE", -1, ""},
      {"name cut to 25", door("Abcdefghijklmnopqrstuvwxyz Long", "5"), false, "ABCDEFGHIJKLMNOPQRSTUVWXY", -1, ""},
      {"NEW, first call", door("John Doe", "1"), true, "JOHN DOE", -1, ""},
      {"NEW, count 0", door("John Doe", "0"), true, "JOHN DOE", -1, ""},
      {"NEW, trailing blanks", door("John Doe", "1    "), true, "JOHN DOE", -1, ""},
      {"NEW, second call", door("John Doe", "2"), true, "", 0, ""},
      {"NEW, not a number", door("John Doe", "many"), true, "", 1, "ERROR! Unable to convert \"times on\"\r\n"},
      {"NEW, line 16 missing", door("John Doe", "", 12), true, "", 1, "ERROR! Unable to convert \"times on\"\r\n"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.ctx.nodeNumber = 4;
    std::filesystem::create_directories(f.dir / "wcwork/node4");
    std::string text;
    for (const std::string& l : c.lines) text += l + "\r\n";
    WriteFile(f.dir / "wcwork/node4/DOOR.SYS", text);
    if (c.wantEnd < 0) {
      EXPECT_EQ(system::ReadDoorSysName(f.ctx, c.firstCallOnly), c.wantName) << c.what;
    } else {
      EXPECT_EQ(f.EndCode([&] { system::ReadDoorSysName(f.ctx, c.firstCallOnly); }), c.wantEnd) << c.what;
      if (c.wantError.empty()) {
        EXPECT_FALSE(std::filesystem::exists(f.dir / "BULLETIX.err")) << c.what;
      } else {
        EXPECT_NE(f.ErrorLog().find(c.wantError), std::string::npos) << c.what;
      }
    }
  }
}

TEST(DoorSys, PathAndMissingFile) {
  Fixture f;
  f.ctx.homeDir = "C:\\WC\\";
  f.ctx.nodeNumber = 2;
  EXPECT_EQ(system::DoorSysPath(f.ctx), "C:\\WC\\WCWORK\\NODE2\\DOOR.SYS");
  system::ReadHomeDir(f.ctx);
  std::filesystem::create_directories(f.dir / "wcwork/node2");
  EXPECT_EQ(f.EndCode([&] { system::ReadDoorSysName(f.ctx, false); }), 1);
  EXPECT_NE(f.ErrorLog().find("ERROR! Unable to find DOOR.SYS: 2\r\n"), std::string::npos);
}

}  // namespace
}  // namespace bx
