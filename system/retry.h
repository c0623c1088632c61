// The one retry policy for shared BBS files that another node holds: at most 50 retries of
// one step, each after a pause of 500 ms plus a random 0 to 499 ms, so a step is tried at
// most 51 times (about 25 to 50 seconds in all). Every governor that uses it keeps its own
// counter (and, where it shows one, its own notice) and its own messages:
//
//   LockRetry (sharedio.h)        sharing conflicts on plain reads; notice; fatal at the end
//   MessageBaseRetry (msgbase.h)  the message base lock and header read; notice; caller fails
//   RetryDecision (keyedtable.h)  busy answers of the users table; no notice
//   TakeHomeLock (homelock.h)     another run on an unshared home; notice; fatal at the end
//
// The notice is " LockRetry #n" (n = retries made before this one, from 0) written straight
// into the top screen row at column 65 in attribute 0x1F, over cells 64 to 80 that are
// saved first and put back when the step succeeds. When the cells cannot be saved, the
// retries still happen, only without the notice. When the output is not a terminal (a pipe,
// the log of a BBS event or of cron), there is no top row to draw into: the first refusal of
// a wait writes the one line "Waiting for NAME, held by another program..." instead, and the
// rest of that wait writes nothing more. Where the caller allows it (PauseStop), a stop
// signal ends the wait at a pause (system/stop.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace bx::system {

constexpr uint16_t kRetryLimit = 50;

struct RetryState {
  uint16_t counter = 0;      // retries made in the current sequence; 0 when none is under way
  bool noticeShown = false;  // the " LockRetry #" notice is on screen
  std::string name;          // what is waited for, as the waiting line names it
};

enum class RetryNotice : bool { kHidden = false, kShown = true };

// Whether a stop signal ends the run at this pause (system/stop.h): only where nothing has
// been written under the lock waited for. kWait: the wait goes on, the stop comes later.
enum class PauseStop : bool { kWait = false, kStop = true };

// After an attempt that succeeded: the counter returns to 0 and the notice is removed.
void RetryAfterSuccess(Host& host, RetryState& state);

// After an attempt that failed. False when the 50 retries are used up: the caller gives up
// (counter and notice are left as they are). Otherwise draws the notice (when asked for),
// counts the retry, pauses 500 to 999 ms and returns true: try again. With PauseStop::kStop
// a stop signal received before or during the pause ends the run instead (a RunEnd; the
// notice is removed first).
bool RetryAfterFailure(Host& host, RetryState& state, RetryNotice notice, PauseStop stop = PauseStop::kWait);

}  // namespace bx::system
