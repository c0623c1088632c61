// The state one run of the program carries from start to end. There is no global mutable
// state: everything hangs off a RunContext (and, for the run driver, off its own run state
// that holds one), so that tests can run two runs in one process.
//
// Ends of the run (a fatal error, the usage screen, /N, a quiet end) never return to their
// caller: they throw RunEnd with the exit code, which the program's entry catches exactly
// once before it runs the exit steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/host.h"
#include "system/config_records.h"
#include "system/retry.h"

namespace bx::system {

// Thrown to end the run; deliberately not a std::exception, so that a handler for run-time
// errors never swallows a planned end.
struct RunEnd {
  int exitCode = 0;
  int stopSignal = 0;  // the stop signal that ended the run (system/stop.h); 0 for every other end
};

// The character set of the texts that come from outside: the text and merge files and the
// command-line texts (BULLETIX_CHARSET; see system/config_charset.h).
enum TextCharset { kCp437, kUtf8, kAuto };

struct RunContext {
  explicit RunContext(Host& h) : host(h) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Host& host;
  std::string logBaseName = "UNKNOWN";  // names BULLETIX.err / BULLETIX.log once set
  std::string homeDir;                  // from WCHOME: upper-cased, ends in a separator or empty
  uint16_t nodeNumber = 0;              // from WCNODEID; 0 until read
  MakeWildConfig makeWild;
  ConferenceDesc conference;            // the conference being posted to
  RetryState lockRetry;             // LockRetry's governor, shared by every plain shared read
  RetryState messageBaseRetry;      // the message base's own governor (lock and header read)
  TextCharset textCharset = kAuto;  // read once at start (ReadTextCharset)
  CaseMap caseMap;                  // how names, keys and levels are upper-cased (ReadCaseMap)
  size_t unmappedCharacters = 0;    // characters posted as "?" for want of a code page 437 form
  // A dry run (BULLETIX_DRY_RUN=1): nothing is written, the logs neither; an error is shown
  // and ends the run as ever, but is not logged.
  bool dryRun = false;
  // The ISAM status of the run's engine (the code of a retry exhaustion); 0 until an engine
  // is attached.
  std::function<int16_t()> currentStatus = [] { return int16_t(0); };
  // The second screen line of an error that ends with a number (not in the error log): what
  // the number means, or what is wrong where the run knows better; "" for none. Set by the
  // run driver, which knows every kind of number; unset, errors show one line.
  std::function<std::string(std::string_view message, int code)> explainError;
};

}  // namespace bx::system
