// The run driver: one straight pass from start-up to the exit code.
//
//   start-up   hide the cursor, colour 3, log base name, message buffer, banner,
//              BULLETIX_CHARSET, MAKEWILD.DAT, NODEINFO.DAT, WCNODEID, engine start
//   request    defaults and the command line (which loads the target conference)
//   run        "Start Time: ", the users database (with USERCONF.DAT), the lookups, the
//              message base, the posting steps, "End Time: ", "Elapsed time = "
//   dry run    (BULLETIX_DRY_RUN=1, dryrun.h) the same steps, the users database read-only
//              and the base only looked at, each message shown instead of added; nothing
//              written, the logs neither
//   exit       RunShutdown, exactly once at every end of the run: its first step notes in
//              the run log the characters that became "?"; a message base opened in the run
//              is closed (which raises the node totals by the messages added, also after a
//              fatal error), then the users database, then the engine; then the one-run
//              lock of an unshared home is given back and the screen put back
//
// Start-up first has SIGINT, SIGTERM and SIGHUP caught (system/stop.h): from then on they
// end the run cleanly, at the next point where it can end, through the same exit steps.
// On a home whose nodes share no locks the run holds the home lock (wildcat/homelock.h)
// from before the users database is opened to its very end.
//
// Every end of the run is a RunEnd carrying the exit code: a normal end (0), the usage
// screen (0), /N (0), a quiet end for NEW (0), a fatal error (1), a failed log write (the
// I/O error), a stop signal (128 + its number, after "Run stopped by signal SIGTERM after N
// messages" on the screen and in the error log; a run that received one never ends with 0).
// RunShutdown's steps each run even when an earlier one fails; a fatal error inside one is
// logged and makes the exit code 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose.h"
#include "driver/dryrun.h"
#include "execonfig/execonfig.h"
#include "isam/isam.h"
#include "system/runcontext.h"
#include "wildcat/homelock.h"
#include "wildcat/msgbase.h"
#include "wildcat/nodeinfo.h"
#include "wildcat/usersdb.h"

namespace bx::driver {

struct RunState {
  explicit RunState(Host& host);
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  system::RunContext ctx;
  isam::Engine engine;
  execonfig::ExeConfigBlock exeConfig;     // the run's copy of the settings block; /N changes it
  compose::PostRequest request;
  wildcat::NodeInfoRecord nodeInfo;
  wildcat::UsersDatabase users;      // open from the lookup steps to RunShutdown
  wildcat::MessageBase messageBase;  // the target conference's base, likewise
  wildcat::HomeLock homeLock;        // held from before the users database opens to the end
  uint8_t savedAttribute = 7;   // the text attribute found at start, put back at the end
  bool screenPrepared = false;
  bool lineListMade = false;
  compose::MessageText text;             // the lines read once, and the 65520-byte text buffer
  compose::Sender sender;                // the request's FromName looked up (header)
  system::SecurityLevel addresseeLevel;  // the start-up addressee's level
  compose::Recipient addressee;          // the request's ToName looked up (LookUpAddressee)
  uint16_t messagesAdded = 0;     // in a dry run: the messages that would be added
  uint32_t startTime = 0;
  uint32_t endTime = 0;
  DryRunState dryRun;           // a dry run's view of the base and its numbers
};

// How RunBulletix runs. By default as BULLETIX_DRY_RUN says; `dryRun` makes it a dry run
// whatever the setting, and `observer` (a dry run only) sees every message.
struct RunOptions {
  bool dryRun = false;
  DryRunObserver observer;
};

// Runs the program with the words of its command line; returns the exit code.
int RunBulletix(Host& host, const std::vector<std::string>& words, const RunOptions& options = {});

// The parts of the run, for the entry above and for tests.
void StartRun(RunState& run);
void PostMessages(RunState& run);
int RunShutdown(RunState& run, int exitCode);

// The second screen line of an error that ends with a number (RunContext::explainError):
// where the run knows what is wrong (a message base or users table that could not be
// opened, USERCONF.DAT's own numbers), that; else the number's meaning (a DOS error's name,
// the engine status table).
std::string ExplainError(RunState& run, std::string_view message, int code);

// "hh:mm:ss" of a count of seconds.
std::string ClockText(uint32_t seconds);
// EndTime minus StartTime; a run that passes midnight adds a day.
uint32_t ElapsedSeconds(uint32_t startTime, uint32_t endTime);

}  // namespace bx::driver
