// How failures of the host's calls are reported to callers that speak DOS error numbers.
#pragma once

#include <string_view>

namespace bx {

// The name of a DOS error number, in words for a sysop ("access denied"); "" for a number
// that has none here.
std::string_view DosErrorName(int e);

// DOS error number for a failed host file call (errno value e). ENOENT is reported as 2
// here; callers that know the parent directory is missing report 3 instead.
int DosErrorFromErrno(int e);
// DOS error number for a failed region-lock call: a lock held elsewhere is 33.
int DosLockErrorFromErrno(int e);

}  // namespace bx
