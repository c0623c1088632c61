// The guard around copies out of a file's mapping.
//
// A read from a shared mapping of a file faults with SIGBUS on a page that lies wholly past
// the file's end, as it does when another program has cut the file short since the mapping
// was made. Such a read must report what a read call reports (fewer bytes), never end the
// run. So a copy out of a mapping runs under a guard:
// - one SIGBUS handler for the process, installed the first time a mapping is made. The
//   handler that was there before it is kept, and every SIGBUS that is not a guarded copy's
//   goes to that one (or, when it was the default, ends the process as it would have);
// - per thread, while a copy runs: the range it reads and a jump buffer. A fault at an
//   address inside that range jumps back to the copy, which then answers false; the caller
//   drops the mapping and reads through the system call, which sees the file's new end;
// - no system call per copy: the handler is installed with SA_NODEFER, so SIGBUS is never
//   blocked while it runs, and the jump buffer saves no signal mask (saving one would be a
//   call each time). After the jump the thread's mask is what it was before the fault.
// The saved handler and the per-thread guard are reached by the handler alone, as the stop
// signals' flag is (posix_host.cpp): state a handler needs, kept outside any run.
//
// What the guard cannot see: a cut that ends inside a page. The rest of that page reads as
// zeros without a fault. Within this process a cut through the host shortens the mappings of
// that file itself (posix_host.cpp); a file that other programs shorten is read through its
// view only within a length learnt under their lock (host.h, ViewSharing::kLockedWriters).
#include "platform/mapped_copy.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace bx {
namespace {

struct CopyGuard {
  sigjmp_buf jump;
  const volatile uint8_t* from;
  volatile size_t length;
  volatile sig_atomic_t active;
};

thread_local CopyGuard copyGuard;

struct sigaction busBefore;  // the SIGBUS handling the guard was installed over

void OnBusError(int signal, siginfo_t* info, void* context) {
  CopyGuard& guard = copyGuard;
  if (guard.active && info->si_code > 0) {  // a fault, not a signal another program sent
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    const auto from = reinterpret_cast<uintptr_t>(guard.from);
    if (at >= from && at - from < guard.length) {
      guard.active = 0;
      siglongjmp(guard.jump, 1);
    }
  }
  // Not a guarded copy's fault: handled as without the guard.
  if (busBefore.sa_flags & SA_SIGINFO) {
    busBefore.sa_sigaction(signal, info, context);
  } else if (busBefore.sa_handler != SIG_DFL && busBefore.sa_handler != SIG_IGN) {
    busBefore.sa_handler(signal);
  } else if (busBefore.sa_handler == SIG_IGN && info->si_code <= 0) {
    // Sent by a program, not a fault: ignored, as it was.
  } else {
    // The default ends the process. A fault cannot be ignored either: the faulting access
    // would only run again.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGBUS, &standard, nullptr);
    ::raise(SIGBUS);
  }
}

bool InstallGuard() {
  struct sigaction guarded {};
  guarded.sa_sigaction = OnBusError;
  guarded.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
  sigemptyset(&guarded.sa_mask);
  return ::sigaction(SIGBUS, &guarded, &busBefore) == 0;
}

}  // namespace

bool MappedCopyReady() {
  static const bool ready = InstallGuard();
  return ready;
}

bool CopyFromMapping(void* to, const void* from, size_t n) {
  CopyGuard& guard = copyGuard;
  if (sigsetjmp(guard.jump, 0) != 0) return false;  // the copy faulted
  guard.from = static_cast<const uint8_t*>(from);
  guard.length = n;
  // The compiler keeps the guard's stores on either side of the copy, where the handler
  // looks for them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.active = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.active = 0;
  return true;
}

bool ViewsStayCurrentOn(int64_t type) {
  switch (uint32_t(type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0xF2F52010u:  // f2fs
    case 0x3153464Au:  // jfs
    case 0x2FC12FC1u:  // zfs
      return true;
    default:  // nfs, smb and cifs, fuse, overlay and anything not known here
      return false;
  }
}

}  // namespace bx
