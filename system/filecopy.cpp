#include "system/filecopy.h"

#include <string>
#include <vector>

#include "system/errorlog.h"

namespace bx::system {

std::string_view CopyResultMessage(CopyResult result) {
  switch (result) {
    case kCopyOk:
      return "";
    case kCopySourceUnopenable:
      return "Unable to open source file";
    case kCopyDestinationUncreatable:
      return "Unable to open destination file";
    case kCopyReadError:
      return "Error reading from source fil";
    case kCopyWriteError:
      return "Error writing to destination file";
    case kCopyStampUnreadable:
      return "Error getting date/time stamp for source file";
    case kCopyStampUnsettable:
      return "Error setting date/time stamp for destination file";
    case kCopyCloseError:
      return "Error closing destination file";
  }
  return "Error copying file";
}

CopyResult CopyFileStamped(Host& host, std::string_view source, std::string_view destination, uint8_t* buffer,
                           uint16_t bufferSize, FileHandle made) {
  FileHandle out = made;
  auto closeMade = [&](CopyResult result) {
    if (made != kNoHandle) host.Close(made);
    return result;
  };
  uint8_t attributes = 0;
  if (host.GetAttributes(source, &attributes) != 0) return closeMade(kCopySourceUnopenable);
  uint32_t mode = 0;
  bool haveMode = host.GetMode(source, &mode) == 0;

  FileHandle in = kNoHandle;
  if (host.Open(source, Access::kReadOnly, &in) != 0) return closeMade(kCopySourceUnopenable);
  if (made == kNoHandle && host.Create(destination, &out) != 0) {
    host.Close(in);
    return kCopyDestinationUncreatable;
  }

  // Gives the destination the source's permission bits (which hold its read-only
  // attribute), on the open file, so that a name replaced meanwhile (a link put in its
  // place) changes nothing else; without them, the attribute bits by name. Failures here
  // are not reported (the data and the stamp are in place).
  auto carryAttributes = [&] {
    if (haveMode) {
      host.SetModeOf(out, mode & 0777);  // never set-id bits on a copy
    } else {
      host.SetAttributes(destination, attributes);
    }
  };
  auto failed = [&](CopyResult result) {
    host.Close(in);
    host.Close(out);
    host.Delete(destination);
    return result;
  };

  for (;;) {
    size_t got = 0;
    if (host.Read(in, buffer, bufferSize, &got) != 0) return failed(kCopyReadError);
    if (got == 0) break;
    size_t put = 0;
    if (host.Write(out, buffer, got, &put) != 0 || put != got) return failed(kCopyWriteError);
  }

  // The stamp goes on after the last write and before the close, so that closing cannot
  // replace it with the current time.
  FileStamp stamp;
  if (host.GetStamp(in, &stamp) != 0) return failed(kCopyStampUnreadable);
  if (host.SetStamp(out, stamp) != 0) return failed(kCopyStampUnsettable);
  carryAttributes();
  CopyResult result = kCopyOk;
  if (host.Close(out) != 0) result = kCopyCloseError;
  host.Close(in);
  return result;
}

void CopyAttachment(RunContext& ctx, std::string_view source, std::string_view destination, FileHandle made) {
  if (!ctx.host.AllocationAllowed(kCopyBufferSize)) {
    if (made != kNoHandle) ctx.host.Close(made);
    FatalError(ctx, "Not enough memory to allocate buffer - please correct and restart", 0);
  }
  std::vector<uint8_t> buffer(kCopyBufferSize);
  CopyResult r = CopyFileStamped(ctx.host, source, destination, buffer.data(), uint16_t(buffer.size()), made);
  if (r != kCopyOk) FatalError(ctx, CopyResultMessage(r), 0);
}

}  // namespace bx::system
