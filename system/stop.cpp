/*
 * Turns a noted stop signal into the RunEnd that unwinds the run: SIGTERM, 15, gives exit code
 * 143.
 */
#include "system/stop.h"

namespace bx::system {

void EndRunIfStopAsked(Host& host) {
  if (int signal = StopAsked(host)) throw RunEnd{kSignalExitBase + signal, signal};
}

std::string StopMessage(int signal, uint32_t messages) {
  return "Run stopped by signal " + SignalName(signal) + " after " + std::to_string(messages) + " messages";
}

}  // namespace bx::system
