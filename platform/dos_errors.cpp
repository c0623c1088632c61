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
      return kDosGeneralFailure;
  }
}

int DosLockErrorFromErrno(int e) {
  switch (e) {
    case EAGAIN:
    case EACCES:
    case EDEADLK:
      return kDosLockViolation;
    default:
      return DosErrorFromErrno(e);
  }
}

}  // namespace bx
