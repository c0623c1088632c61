#include "system/retry.h"

#include <string>

#include "system/screen_colours.h"
#include "system/stop.h"

namespace bx::system {
namespace {

constexpr int kNoticeRow = 1;
constexpr int kSavedFirstColumn = 64;
constexpr int kSavedColumns = 17;  // columns 64 to 80
constexpr int kNoticeColumn = 65;
constexpr uint32_t kPauseMs = 500;
constexpr uint32_t kPauseRandomMs = 500;

void DrawNotice(Console& screen, RetryState& s) {
  if (!screen.IsTerminal()) {
    if (s.counter == 0) {
      screen.WriteLine("Waiting for " + (s.name.empty() ? std::string("a shared file") : s.name) +
                       ", held by another program...");
    }
    return;
  }
  bool canDraw = s.noticeShown || screen.SaveCells(kNoticeRow, kSavedFirstColumn, kSavedColumns);
  if (!canDraw) return;
  s.noticeShown = true;
  screen.DrawAt(kNoticeRow, kNoticeColumn, kNoticeAttribute, " LockRetry #" + std::to_string(s.counter));
}

}  // namespace

void RetryAfterSuccess(Host& host, RetryState& s) {
  s.counter = 0;
  if (s.noticeShown) {
    s.noticeShown = false;
    host.Screen().RestoreCells();
  }
}

bool RetryAfterFailure(Host& host, RetryState& s, RetryNotice notice, PauseStop stop) {
  // The wait ends here, with nothing written under the lock it waited for; the governor is
  // left as after a success, so that no notice stays on the screen.
  auto stopHere = [&] {
    if (stop != PauseStop::kStop || !StopAsked(host)) return;
    RetryAfterSuccess(host, s);
    EndRunIfStopAsked(host);
  };
  stopHere();
  if (s.counter >= kRetryLimit) return false;
  if (notice == RetryNotice::kShown) DrawNotice(host.Screen(), s);
  ++s.counter;
  // A random part keeps competing nodes from retrying in step.
  host.SleepMs(kPauseMs + host.Random(kPauseRandomMs));
  stopHere();
  return true;
}

}  // namespace bx::system
