// The error log and the run log, both beside the program: <program directory>/<LogBaseName>
// with ".err" and ".log". The setting BULLETIX_LOG_DIR, when set and not empty, names the
// directory to use instead (for an installed program, whose directory is not writable). Plain DOS text, lines ended by CR LF, always appended to (created
// when missing), opened and closed for every entry so a run that ends half-way leaves only
// complete entries.
//
// An error-log entry is exactly three lines:
//   -------------------------------------------------------------------------------  (79)
//   ERROR! <message>[: <code>]
//   Date : MM-DD-YY  Time : HH:MM:SS  Node : <node number>
// The second line is also shown on the screen after a bell and a line break.
//
// Failures of the logs themselves: an error log that cannot be opened shows
// "ERROR!  Writing to the error log.  Program halted!" and ends the run with exit code 1;
// a failed write or close of either log ends the run with the I/O error number as exit code.
//
// In a dry run (ctx.dryRun) neither log is opened or created: an error is shown on the
// screen and ends the run as ever, and the run log's lines are not written at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/runcontext.h"

namespace bx::system {

constexpr const char* kLogDirSetting = "BULLETIX_LOG_DIR";

// The log directory (BULLETIX_LOG_DIR, else ProgramDirectory) + separator + LogBaseName +
// extension (".err" or ".log"). The one place that knows where the logs are.
std::string LogFilePath(RunContext& ctx, std::string_view extension);

// "ERROR! " + message, then ": " + code when code is not 0.
std::string ErrorLine(std::string_view message, int code);
// "Date : 03-07-94  Time : 21:05:09  Node : 2".
std::string ErrorDateLine(const LocalTime& now, uint16_t node);

// Writes one entry to the error log and the screen; the run goes on.
void LogError(RunContext& ctx, std::string_view message, int code);
// LogError, then ends the run with exit code 1.
[[noreturn]] void FatalError(RunContext& ctx, std::string_view message, int code);
// Opens both logs (creating them when missing) and closes them again, before a run writes
// anything: a log that cannot be written stops the run there, with nothing posted, as it
// would stop it at the first entry. An error log that cannot be opened is "Program halted!"
// (exit code 1); a run log, a fatal "Unable to open BULLETIX.log." with the I/O error.
void OpenLogsForTheRun(RunContext& ctx);
// Appends one line to the run log. A log that cannot be opened is reported through LogError
// ("Unable to open BULLETIX.log.") and the line is lost; the run goes on.
void AppendRunLog(RunContext& ctx, std::string_view line);
// The run log held open while a run reports its messages, so that a run of thousands of
// messages does not open and close the log for each of them. Every block goes out in one
// write, straight to the file (nothing is kept back in memory), so every block already
// written stays in the log whatever ends the run later, and a node appending to the same log
// at the same moment cannot split a block. Each write goes to the log's end as it is then.
// A log that cannot be opened is reported as by AppendRunLog and the block is lost (the next
// block tries again); a failed write or close ends the run with the I/O error number.
class RunLogFile {
 public:
  explicit RunLogFile(RunContext& ctx) : ctx_(ctx) {}
  ~RunLogFile();  // closes a log still open (its error ignored: the run is ending)
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  void Append(const std::vector<std::string>& lines);
  // The same for lines each ended by CR LF already, the last one too: written as they are.
  void AppendLines(std::string_view lines);
  void Close();

 private:
  RunContext& ctx_;
  FileHandle handle_ = kNoHandle;
  std::string path_;  // the log's path, found once when it is opened
};

// At the end of a run in which characters became "?" for want of a code page 437 form
// (ctx.unmappedCharacters not 0), notes their count in the run log:
//   Characters without a code page 437 form, posted as "?": <count>
// Nothing when the count is 0.
void LogUnmappedCharacters(RunContext& ctx);

}  // namespace bx::system
