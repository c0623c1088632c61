#include "system/sharedio.h"

#include <string>

#include "system/errorlog.h"
#include "system/retry.h"

namespace bx {

bool LockRetry(RunContext& ctx, bool failed, std::string_view fileName) {
  if (!failed) {
    RetryAfterSuccess(ctx.host, ctx.lockRetry);
    return true;
  }
  if (!RetryAfterFailure(ctx.host, ctx.lockRetry, RetryNotice::kShown)) {
    FatalError(ctx, "Unable to lock file " + std::string(fileName), ctx.currentStatus());
  }
  return false;
}

int ReadAt(Host& host, FileHandle h, int64_t offset, void* buffer, size_t n) {
  int64_t pos = 0;
  int e = host.Seek(h, offset, Whence::kBegin, &pos);
  if (e != 0) return e;
  size_t done = 0;
  e = host.Read(h, buffer, n, &done);
  if (e == 0 && done != n) e = kDosShortRead;
  return e;
}

int WriteAt(Host& host, FileHandle h, int64_t offset, const void* buffer, size_t n) {
  int64_t pos = 0;
  int e = host.Seek(h, offset, Whence::kBegin, &pos);
  if (e != 0) return e;
  size_t done = 0;
  e = host.Write(h, buffer, n, &done);
  if (e == 0 && done != n) e = kDosShortWrite;
  return e;
}

int64_t FileSize(Host& host, FileHandle h) {
  int64_t size = 0;
  return host.Size(h, &size) == 0 ? size : -1;
}

void ReadSharedRecord(RunContext& ctx, const SharedFile& file, int32_t recordNumber, void* buffer) {
  Host& host = ctx.host;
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
    if (e == 0 && done != file.recordSize) e = kDosShortRead;
    // A retried read starts again at the record.
    if (e == kDosAccessDenied) {
      int64_t pos = 0;
      host.Seek(file.handle, offset, Whence::kBegin, &pos);
    }
  } while (!LockRetry(ctx, e == kDosAccessDenied, file.name));
  if (e != 0) FatalError(ctx, "Error reading file " + file.name, e);
}

}  // namespace bx
