/*
 * Carries out steps on shared files and turns a short transfer into a DOS error code.
 * ReadSharedRecord runs its seek and then its read in loops that hand each outcome to LockRetry,
 * which pauses through the governor in ctx.lockRetry after a refusal. Both loops share that
 * governor, so the seek's success resets the count before the read begins. Errors other than
 * access denied leave the loop at once and are fatal after it.
 */
#include "system/sharedio.h"

#include <string>

#include "platform/paths.h"
#include "system/errorlog.h"
#include "system/retry.h"

namespace bx::system {

bool LockRetry(RunContext& ctx, bool failed, std::string_view fileName) {
  if (!failed) {
    RetryAfterSuccess(ctx.host, ctx.lockRetry);
    return true;
  }
  // Set before the governor runs, because its waiting line names the file from here.
  ctx.lockRetry.name = std::string(fileName);
  // Plain reads write nothing: a stop signal may end the run at their pauses.
  if (!RetryAfterFailure(ctx.host, ctx.lockRetry, RetryNotice::kShown, PauseStop::kStop)) {
    FatalError(ctx, "Unable to lock file " + std::string(fileName), ctx.currentStatus());
  }
  return false;
}

int ReadAt(Host& host, FileHandle h, int64_t offset, void* buffer, size_t n) {
  size_t done = 0;
  int e = host.ReadAtOffset(h, offset, buffer, n, &done);
  // A short count arrives without an error; a real error keeps its own code.
  if (e == 0 && done != n) e = kDosShortRead;
  return e;
}

int WriteAt(Host& host, FileHandle h, int64_t offset, const void* buffer, size_t n) {
  size_t done = 0;
  int e = host.WriteAtOffset(h, offset, buffer, n, &done);
  if (e == 0 && done != n) e = kDosShortWrite;
  return e;
}

int OpenOrCreateShared(Host& host, const std::string& path, std::string_view initial, FileHandle* out,
                       bool* created, int* initialError) {
  *created = false;
  *initialError = 0;
  *out = kNoHandle;
  // Any failure leads on to the creation, not just a missing file; if the file does exist, the
  // rename fails and the last open reports the error.
  if (host.Open(path, Access::kReadWrite, out) == 0) return 0;
  *out = kNoHandle;
  const std::string dir = DirectoryPart(path);
  std::string fresh;
  FileHandle h = kNoHandle;
  int e = host.CreateUnique(dir, &fresh, &h);
  if (e != 0) return e;
  if (!initial.empty()) {
    size_t done = 0;
    *initialError = host.Write(h, initial.data(), initial.size(), &done);
    if (*initialError == 0 && done != initial.size()) *initialError = kDosShortWrite;
    // Drops a partly written start, so the file renamed into place is empty rather than cut off.
    if (*initialError != 0) host.Truncate(h, 0);
  }
  host.Close(h);
  const std::string temporary = dir + fresh;
  if (host.Rename(temporary, path) == 0) {
    *created = true;
  } else {
    host.Delete(temporary);  // another process made the file first (or it cannot be made)
    *initialError = 0;
  }
  e = host.Open(path, Access::kReadWrite, out);
  if (e != 0) *out = kNoHandle;
  return e;
}

Host::ViewSharing BoardFileSharing(const RunContext& ctx) {
  return ctx.makeWild.NetworkKind() == 0 ? Host::ViewSharing::kThisProgramOnly : Host::ViewSharing::kLockedWriters;
}

int64_t FileSize(Host& host, FileHandle h) {
  int64_t size = 0;
  return host.Size(h, &size) == 0 ? size : -1;
}

void ReadSharedRecord(RunContext& ctx, const SharedFile& file, int32_t recordNumber, void* buffer) {
  Host& host = ctx.host;
  // Widened before multiplying: record 3000000 of 1000 bytes starts at 3000000000, beyond 32
  // signed bits.
  int64_t offset = int64_t(recordNumber) * int64_t(file.recordSize);
  int e = 0;
  do {
    int64_t pos = 0;
    e = host.Seek(file.handle, offset, Whence::kBegin, &pos);
  } while (!LockRetry(ctx, e == kDosAccessDenied, file.name));
  if (e != 0) FatalError(ctx, "Error seeking file " + file.name, e);

  do {
    size_t done = 0;
    e = host.Read(file.handle, buffer, file.recordSize, &done);
    // Not access denied, so a record cut off by the file's end is not retried.
    if (e == 0 && done != file.recordSize) e = kDosShortRead;
    // A retried read starts again at the record.
    if (e == kDosAccessDenied) {
      int64_t pos = 0;
      host.Seek(file.handle, offset, Whence::kBegin, &pos);
    }
  } while (!LockRetry(ctx, e == kDosAccessDenied, file.name));
  if (e != 0) FatalError(ctx, "Error reading file " + file.name, e);
}

}  // namespace bx::system
