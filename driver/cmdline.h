// The command line: two passes over the words into the PostRequest.
//
// A word is an option when it starts with "/" or "-"; its second character is the letter
// (case-blind), its third the separator (skipped unchecked), its value the rest. Pass 1
// takes /C and /O wherever they stand, then the target conference's description is read;
// pass 2 applies every word from left to right, so the first faulty word decides the
// message. /F, /S and /T take the following words up to the next one starting with "/".
// Every fault ends the run through ShowUsage (exit code 0) or FatalError (exit code 1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compose/request.h"
#include "driver/run.h"
#include "platform/cp437.h"

namespace bx::driver {

// The usage text, line for line.
const std::vector<std::string>& UsageLines();

// Shows the error line (when message is not empty), the pause and the usage text, and ends
// the run with exit code 0.
[[noreturn]] void ShowUsage(RunState& run, std::string_view message);

// The defaults: sender is the configured sysop name (trimmed, upper-cased by the run's case
// map), addressee "ALL", subject "Message from Bulletix", flags FlagReceivable, tag line on.
void SetRequestDefaults(compose::PostRequest& request, std::string_view sysopName, const CaseMap& caseMap);

// Parses the words into run.request (defaults already set) and loads the target
// conference's description into run.ctx.conference.
void ParseCommandLine(RunState& run, const std::vector<std::string>& words);

}  // namespace bx::driver
