#include "driver/run.h"

#include <exception>
#include <functional>

#include "driver/cmdline.h"
#include "system/config.h"
#include "system/config_charset.h"
#include "system/errorlog.h"
#include "system/screen_colours.h"
#include "system/stop.h"
#include "system/text.h"
#include "system/version.h"
#include "wildcat/basepeek.h"

namespace bx::driver {
namespace {

constexpr int32_t kBufferMemory = 0x40000000;  // the minimum pool of eight page buffers

// Runs one step of the exit handler; a planned end inside it (a fatal error while closing)
// has been logged already and only sets the exit code, and the next steps still run.
void ShutdownStep(int& exitCode, const std::function<void()>& step) {
  try {
    step();
  } catch (const system::RunEnd& end) {
    if (end.exitCode != 0) exitCode = end.exitCode;
  } catch (const std::exception&) {
    exitCode = 1;
  }
}

// Shows and logs the stop; its exit code, or the log's failure.
int ReportStop(RunState& run, int signal) {
  try {
    system::LogError(run.ctx, system::StopMessage(signal, run.messagesAdded), 0);
  } catch (const system::RunEnd& end) {
    return end.exitCode;
  }
  return system::kSignalExitBase + signal;
}

}  // namespace

RunState::RunState(Host& host) : ctx(host), engine(host), exeConfig(execonfig::LoadedExeConfig()), users(ctx, engine) {
  ctx.currentStatus = [this] { return engine.IsamStatus(); };
  ctx.explainError = [this](std::string_view message, int code) { return ExplainError(*this, message, code); };
}

std::string ClockText(uint32_t seconds) { return compose::TimeToText("hh:mm:ss", seconds); }

uint32_t ElapsedSeconds(uint32_t startTime, uint32_t endTime) {
  if (endTime < startTime) endTime += 86400;
  return endTime - startTime;
}

void StartRun(RunState& run) {
  system::RunContext& ctx = run.ctx;
  Host& host = ctx.host;
  Console& screen = host.Screen();

  // The exit handler's counterpart: from here on a stop signal ends the run through the
  // exit steps instead of killing it.
  host.CatchStopSignals();
  // The DOS open mode (read/write, deny-none) has no POSIX counterpart: every shared file
  // is simply opened read/write and guarded by region locks.
  screen.HideCursor();
  run.savedAttribute = screen.Attribute();
  run.screenPrepared = true;
  screen.SetAttribute(system::kTextAttribute);
  ctx.logBaseName = "BULLETIX";
  if (!ctx.dryRun) ReadDryRunSetting(ctx);
  if (ctx.dryRun) screen.WriteLine("Dry run: nothing will be written");

  run.text.ClearLines();
  run.lineListMade = true;
  if (!host.AllocationAllowed(compose::kTextBufferSize)) FatalError(ctx, "Not enough free memory for message buffer", 0);
  run.text.buffer.assign(compose::kTextBufferSize, 0);

  screen.WriteLine(std::string("Bulletix v") + system::kProductVersion);
  screen.WriteLine("Automated message sending program for Wildcat! 4.xx systems.");

  system::ReadTextCharset(ctx);
  system::ReadCaseMap(ctx);

  system::LoadMakeWild(ctx);
  wildcat::ReadNodeInfo(ctx, run.nodeInfo);
  ctx.nodeNumber = system::ReadNodeNumber(ctx);
  if (ctx.nodeNumber == system::kNodeNotSet) FatalError(ctx, "Set the environment variable WCNODEID before running Bulletix.", 0);

  run.engine.IsamStartup(isam::NetKind(ctx.makeWild.NetworkKind()), kBufferMemory);
  if (!run.engine.IsamSucceeded()) FatalError(ctx, "Initializing Network: ", run.engine.IsamStatus());
}

// From the lookups to the last message: sender and addressee, the addressee's level, the
// text, the base, and the delivery by the first recipient mode that applies.
void PostMessages(RunState& run) {
  system::RunContext& ctx = run.ctx;
  const compose::PostRequest& r = run.request;
  run.sender = compose::LookUpSender(run.users, r);
  run.addressee = compose::LookUpAddressee(ctx, run.users, r, run.addresseeLevel);
  compose::ImportMessageText(ctx, run.text, r.textFile, r.addTagLine);
  // A base that cannot be opened stops the run at its first use, with that use's message
  // (and ExplainError's line on what is wrong). A dry run only looks at it. A wait for its
  // lock names its index.
  if (ctx.dryRun) {
    ViewDryRunBase(ctx, r.conference, run.dryRun);
  } else {
    ctx.messageBaseRetry.name = wildcat::MessageBaseName(ctx.conference.MessageDir(), r.conference) + ".IX";
    wildcat::OpenMessageBase(ctx, run.engine, &run.users, r.conference, run.messageBase);
  }

  compose::Delivery d{ctx, r, run.text, run.sender, run.addressee, run.users, run.messageBase,
                      run.nodeInfo, run.messagesAdded};
  if (ctx.dryRun) UseDryRun(d, run.dryRun);
  if (!r.mergeFile.empty()) {
    compose::SendToMergeFile(d, r.mergeFile);
  } else if (!r.targetLevel.empty()) {
    compose::SendToSecurityLevel(d, r.targetLevel);
  } else {
    compose::SendToAddressee(d);
  }
  // A full base refuses messages without ending the run (callers rely on its exit code 0),
  // but not unnoticed: the screen and the error log say how many were not added.
  if (d.messagesRefused != 0) {
    system::LogError(ctx, "Message base of conference " + std::to_string(r.conference) +
                      " is full: " + std::to_string(d.messagesRefused) + " messages not added", 0);
  }
}

int RunShutdown(RunState& run, int exitCode) {
  Console& screen = run.ctx.host.Screen();
  ShutdownStep(exitCode, [&] { system::LogUnmappedCharacters(run.ctx); });
  ShutdownStep(exitCode, [&] {
    if (run.lineListMade) run.text.ClearLines();
    run.lineListMade = false;
    run.text.buffer = {};
  });
  // Closing the base hands its count of messages added to NODEINFO.DAT.
  ShutdownStep(exitCode, [&] { wildcat::CloseMessageBase(run.messageBase); });
  ShutdownStep(exitCode, [&] { wildcat::CloseUsersDatabase(run.users); });
  ShutdownStep(exitCode, [&] { run.engine.IsamShutdown(); });
  // Only now, with everything written, may another run have the home.
  ShutdownStep(exitCode, [&] { wildcat::ReleaseHomeLock(run.ctx.host, run.homeLock); });
  ShutdownStep(exitCode, [&] {
    if (run.screenPrepared) screen.SetAttribute(run.savedAttribute);
    screen.ShowCursor();
    screen.WriteLine(" ");
  });
  return exitCode;
}

int RunBulletix(Host& host, const std::vector<std::string>& words, const RunOptions& options) {
  RunState run(host);
  run.ctx.dryRun = options.dryRun;
  run.dryRun.observer = options.observer;
  int exitCode = 0;
  bool stopped = false;  // a stop signal ended the run where it was
  try {
    StartRun(run);
    SetRequestDefaults(run.request, run.ctx.makeWild.SysopName(), run.ctx.caseMap);
    ParseCommandLine(run, words);
    // Nothing is posted unless both logs can be written.
    system::OpenLogsForTheRun(run.ctx);

    Console& screen = host.Screen();
    screen.WriteLine();
    run.startTime = host.Now().SecondsSinceMidnight();
    screen.WriteLine("Start Time: " + ClockText(run.startTime));
    // A damaged message base ends the run before anything of the home is touched: opening
    // the users table on a network already writes its dialog file. (A dry run looks at the
    // base in the same way, later.)
    if (!run.ctx.dryRun) {
      wildcat::MessageBaseView view;
      wildcat::ViewMessageBase(run.ctx, run.request.conference, view);
    }
    // Before anything of the home is written: one run at a time on an unshared home. A dry
    // run writes nothing and holds no lock another run could wait for.
    if (!run.ctx.dryRun) wildcat::TakeHomeLock(run.ctx, run.homeLock);
    // A users table that cannot be opened stops the run at its first use.
    if (run.ctx.dryRun) {
      wildcat::OpenUsersDatabaseReadOnly(run.users);
    } else {
      wildcat::OpenUsersDatabase(run.users);
    }
    PostMessages(run);
    // A stop signal during the last message: the run ends here, without the end lines.
    system::EndRunIfStopAsked(host);

    run.endTime = host.Now().SecondsSinceMidnight();
    screen.WriteLine("End Time: " + ClockText(run.endTime));
    screen.WriteLine("Elapsed time = " + ClockText(ElapsedSeconds(run.startTime, run.endTime)));
    if (run.ctx.dryRun) ShowDryRunTotal(run.ctx, run.dryRun, run.messagesAdded);
  } catch (const system::RunEnd& end) {
    exitCode = end.exitCode;
    stopped = end.stopSignal != 0;
  } catch (const std::exception& e) {
    // A run-time error ends the run like a fatal error, through the error log.
    try {
      FatalError(run.ctx, std::string("Run-time error: ") + e.what(), 0);
    } catch (const system::RunEnd& end) {
      exitCode = end.exitCode;
    }
  }
  // A stop signal ends the run with 128 + its number, also when it came at an end that would
  // have been 0 (the usage screen, /N, the end lines); a fatal error keeps its own code.
  if (const int signal = system::StopAsked(host); signal != 0 && (stopped || exitCode == 0)) {
    exitCode = ReportStop(run, signal);
  }
  return RunShutdown(run, exitCode);
}

}  // namespace bx::driver
