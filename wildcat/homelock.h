// One run at a time on a home whose nodes share no locks (NetworkKind 0).
//
// On such a home the BBS takes no locks, and neither do the program's message base and
// users database (the engine's region locks succeed at once): two runs at the same moment
// would write the same files unguarded. So each run holds, for its whole length, an
// exclusive host lock (an fcntl open-file-description lock, taken through the host layer
// whatever the engine's network kind) on one byte of USERCONF.DAT that no record, node or
// table uses:
//
//   USERCONF.DAT, offset 2147483647 (0x7FFFFFFF), length 1
//
// the last byte a 32-bit file offset reaches, past every record the file can hold (record
// positions are signed 32-bit numbers). No node locks anything in USERCONF.DAT: it is
// guarded by the users table's lock on networked homes.
//
// The lock is taken before the run writes anything of the home (before the users database
// is opened), on a handle of its own. While another run holds it, the run waits by the common
// retry policy (system/retry.h): the " LockRetry #n" notice, pauses of 500 to 999 ms, and
// after 50 retries "Another Bulletix run is using this BBS home" (exit 1), nothing written.
// A stop signal ends the wait at a pause. The lock goes when the run ends, after the message
// base (and with it NODEINFO.DAT), the users database and the engine have been closed.
//
// Networked homes (NetworkKind 1 or 2) take no home lock: their runs post side by side under
// the per-add locks that the nodes take too. A home without conferences takes none either:
// the users database refuses it before anything is written.
#pragma once

#include <cstdint>

#include "system/retry.h"
#include "system/runcontext.h"
#include "wildcat/userconf.h"

namespace bx::wildcat {

constexpr uint32_t kHomeLockOffset = 0x7FFFFFFF;
constexpr uint32_t kHomeLockLength = 1;

struct HomeLock {
  UserConfFile file;   // USERCONF.DAT, opened for the lock alone
  bool held = false;
  system::RetryState retry;    // this wait's own governor
};

// Takes the home lock on an unshared home (nothing to do otherwise). Fatal "Another Bulletix
// run is using this BBS home" when another run holds it past the retries; "Error opening
// USERCONF.DAT" (with its status) when the file cannot be opened or made, as the users
// database would report it; "Unable to lock file " + the name for a lock the host refuses
// for another reason than a lock held elsewhere.
void TakeHomeLock(system::RunContext& ctx, HomeLock& lock);

// Gives the lock back (closing its handle). Nothing to do when it is not held.
void ReleaseHomeLock(Host& host, HomeLock& lock);

}  // namespace bx::wildcat
