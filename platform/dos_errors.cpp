/*
 * Two tables: errno values from failed host calls become DOS error numbers, the lock form settling
 * its own cases before it falls back on the general one, and DOS error numbers become words to
 * show.
 */
#include "platform/dos_errors.h"

#include <cerrno>

#include "platform/host.h"

namespace bx {

int DosErrorFromErrno(int e) {
  switch (e) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EEXIST:
      return kDosFileExists;
    case EINVAL:
      return kDosInvalidAccess;
    case ENOMEM:
      return kDosNoMemory;
    default:
      // ENOSPC, EIO and whatever else has no case above end here as 31, so a nonzero errno never
      // comes back as success.
      return kDosGeneralFailure;
  }
}

std::string_view DosErrorName(int e) {
  switch (e) {
    case kDosInvalidFunction: return "invalid function";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid file handle";
    case kDosNoMemory: return "not enough memory";
    case kDosInvalidAccess: return "invalid access code";
    case kDosInvalidData: return "invalid data";
    case kDosNotReady: return "drive not ready";
    case kDosWriteFault: return "write fault";
    case kDosReadFault: return "read fault";
    case kDosGeneralFailure: return "general failure";
    case kDosSharingViolation: return "sharing violation";
    case kDosLockViolation: return "lock violation (another program holds the region)";
    case kDosFileExists: return "file exists";
    case kDosShortRead: return "end of file: fewer bytes than asked for";
    case kDosShortWrite: return "disk full: fewer bytes written than asked for";
    // Success (0) lands here too, not just unknown numbers. The names are string literals, so a
    // caller may keep the view.
    default: return "";
  }
}

int DosLockErrorFromErrno(int e) {
  switch (e) {
    // Picked out before the general table, which would give 5 for EACCES and 31 for EAGAIN or
    // EDEADLK; a caller that checks for 33 would then miss a held lock.
    case EAGAIN:
    case EACCES:
    case EDEADLK:
      return kDosLockViolation;
    default:
      return DosErrorFromErrno(e);
  }
}

}  // namespace bx
