#include "wildcat/homelock.h"

#include <string>

#include "system/errorlog.h"
#include "wildcat/usersdb.h"

namespace bx::wildcat {

void TakeHomeLock(system::RunContext& ctx, HomeLock& lock) {
  const uint16_t conferences = ctx.makeWild.ConferenceCount();
  if (ctx.makeWild.NetworkKind() != 0 || conferences == 0 || lock.held) return;
  Host& host = ctx.host;
  int16_t status = 0;
  // Opened (and, on a home that has none yet, made) as the users database opens it.
  if (!OpenUserConfFile(host, UserConfPath(ctx), conferences, lock.file, &status)) {
    FatalError(ctx, kUserConfOpenError, status);
  }
  lock.retry = {};
  lock.retry.name = UserConfPath(ctx);  // named by the wait's line when output is no terminal
  for (;;) {
    const int e = host.LockRegion(lock.file.handle, kHomeLockOffset, kHomeLockLength);
    if (e == 0) break;
    bool again = false;
    if (e == kDosLockViolation) {
      try {
        again = system::RetryAfterFailure(host, lock.retry, system::RetryNotice::kShown, system::PauseStop::kStop);
      } catch (...) {
        CloseUserConfFile(host, lock.file);
        throw;
      }
    }
    if (!again) {
      CloseUserConfFile(host, lock.file);
      if (e != kDosLockViolation) FatalError(ctx, "Unable to lock file " + UserConfPath(ctx), e);
      FatalError(ctx, "Another Bulletix run is using this BBS home", 0);
    }
  }
  system::RetryAfterSuccess(host, lock.retry);
  lock.held = true;
}

void ReleaseHomeLock(Host& host, HomeLock& lock) {
  if (!lock.held) return;
  lock.held = false;
  // Closing the handle gives its lock back.
  CloseUserConfFile(host, lock.file);
}

}  // namespace bx::wildcat
