// Ending a run on a stop signal: SIGINT (Ctrl-C), SIGTERM or SIGHUP (see Host::StopSignal).
//
// The signal's handler only notes it; the run ends where it can end cleanly:
//   - before the next recipient's message is begun (the delivery loops ask StopAsked), so
//     an add that has begun is always finished and no further recipient is tried;
//   - at a pause of a wait for a lock under which nothing has been written yet (the one-run
//     lock of an unshared home, the message base's lock before an add, a plain shared read,
//     the users table while the delivery walks over the users between two messages):
//     RetryAfterFailure with PauseStop::kStop ends the run there, before the next attempt;
//   - after the last message, or at any other end of the run that would have been 0 (the
//     usage screen, /N): a run that received a stop signal never ends with 0.
// Waits inside an add (the users database's lock while a message is linked) are finished,
// as is the whole of the exit steps: the message base is closed (NODEINFO.DAT counts the
// messages added), the users database is closed as at a normal end, the screen is put back.
//
// The end is a RunEnd with exit code 128 + the signal number and stopSignal set; the run
// driver shows and logs "Run stopped by signal SIGTERM after N messages" (StopMessage).
#pragma once

#include <cstdint>
#include <string>

#include "system/runcontext.h"

namespace bx::system {

constexpr int kSignalExitBase = 128;

// The stop signal received so far (0: none).
inline int StopAsked(Host& host) { return host.StopSignal(); }

// Ends the run (RunEnd{128 + signal, signal}) when a stop signal has been received.
void EndRunIfStopAsked(Host& host);

// "Run stopped by signal SIGTERM after 120 messages".
std::string StopMessage(int signal, uint32_t messages);

}  // namespace bx::system
