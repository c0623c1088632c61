// File primitives of the engine: every host call on a table file goes through here, and every
// failure becomes a status code in the engine's result.
//
// Mapping of host (DOS) error numbers to statuses:
//   any call  21 (drive not ready)        -> 10110
//   open      2 -> 9903, 3 -> 9900, 4 -> 9901, 12 -> 9908, other -> 10140
//   create    3 -> 9900, 4 -> 9901, other -> 10140
//   delete    2 -> 9903, 3 -> 9900, other -> 10140
//   others    6 -> 9904, other -> 10140 (lock and sharing violations included)
//   a read that returns fewer bytes than asked -> 10070, a write that writes fewer -> 10075
//   flush     a failed commit (fsync) -> 10140
// The operating system has no critical-error prompt to suppress: a failure the host reports
// as "not ready" stands for the drive-not-ready interrupt, all others for plain DOS errors.
//
// Blocks are transferred after one seek, in pieces of at most 65520 bytes (the largest
// transfer of one DOS call); zero-filling writes a 1536-byte zero buffer repeatedly.
#include <algorithm>
#include <cstring>

#include "isam/internal/state.h"
#include "platform/bytes.h"

namespace bx::isam {
namespace {

constexpr int32_t kMaxTransfer = 65520;
constexpr int32_t kZeroPiece = 1536;

enum class Call { kOpen, kCreate, kDelete, kOther };

int MapError(Call call, int error) {
  if (error == kDosNotReady) return kDriveNotReady;
  switch (call) {
    case Call::kOpen:
      switch (error) {
        case kDosFileNotFound: return kFileNotFound;
        case kDosPathNotFound: return kPathNotFound;
        case kDosTooManyOpenFiles: return kTooManyOpenFiles;
        case kDosInvalidAccess: return kInvalidAccess;
        default: return kDosFailure;
      }
    case Call::kCreate:
      switch (error) {
        case kDosPathNotFound: return kPathNotFound;
        case kDosTooManyOpenFiles: return kTooManyOpenFiles;
        default: return kDosFailure;
      }
    case Call::kDelete:
      switch (error) {
        case kDosFileNotFound: return kFileNotFound;
        case kDosPathNotFound: return kPathNotFound;
        default: return kDosFailure;
      }
    case Call::kOther:
      return error == kDosInvalidHandle ? kInvalidHandle : kDosFailure;
  }
  return kDosFailure;
}

bool Check(EngineState& st, Call call, int error) {
  if (error == kDosOk) return true;
  st.Fail(MapError(call, error));
  return false;
}

}  // namespace

bool FileOpen(EngineState& st, FileSlot& f, std::string_view path, bool readOnly) {
  FileHandle h = kNoHandle;
  int e = st.host.Open(path, readOnly ? Access::kReadOnly : Access::kReadWrite, &h);
  if (!Check(st, Call::kOpen, e)) return false;
  f.handle = h;
  f.path = std::string(path);
  return true;
}

bool FileCreate(EngineState& st, FileSlot& f, std::string_view path) {
  FileHandle h = kNoHandle;
  int e = st.host.Create(path, &h);
  if (!Check(st, Call::kCreate, e)) return false;
  f.handle = h;
  f.path = std::string(path);
  return true;
}

bool FileClose(EngineState& st, FileSlot& f) {
  if (!Check(st, Call::kOther, st.host.Close(f.handle))) return false;
  f.handle = kNoHandle;
  return true;
}

bool FileDelete(EngineState& st, std::string_view path) {
  return Check(st, Call::kDelete, st.host.Delete(path));
}

bool FileSeek(EngineState& st, FileSlot& f, int32_t offset) {
  if (offset < 0) {  // no table position is negative; an overflowed slot number lands here
    st.Fail(kDosFailure);
    return false;
  }
  int64_t position = 0;
  return Check(st, Call::kOther, st.host.Seek(f.handle, offset, Whence::kBegin, &position));
}

bool FileRead(EngineState& st, FileSlot& f, void* buffer, int32_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < n) {
    size_t done = 0;
    if (!Check(st, Call::kOther, st.host.Read(f.handle, p + got, size_t(n - got), &done))) {
      return false;
    }
    if (done == 0) {  // end of file before n bytes
      st.Fail(kReadPastEnd);
      return false;
    }
    got += int32_t(done);
  }
  return true;
}

bool FileWrite(EngineState& st, FileSlot& f, const void* buffer, int32_t n) {
  size_t done = 0;
  if (!Check(st, Call::kOther, st.host.Write(f.handle, buffer, size_t(n), &done))) return false;
  if (done != size_t(n)) {  // the disk is full
    st.Fail(kDiskFull);
    return false;
  }
  return true;
}

// The positioned transfers go to the host in one call each (pread/pwrite on this host):
// a record or page read is one system call, not a seek and a read.
bool FileReadAt(EngineState& st, FileSlot& f, int32_t offset, void* buffer, int32_t n) {
  if (offset < 0) {  // as FileSeek: no table position is negative
    st.Fail(kDosFailure);
    return false;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t at = 0; at < n; at += kMaxTransfer) {
    const int32_t piece = std::min(kMaxTransfer, n - at);
    size_t done = 0;
    if (!Check(st, Call::kOther, st.host.ReadAtOffset(f.handle, int64_t(offset) + at, p + at, size_t(piece), &done))) {
      return false;
    }
    if (done != size_t(piece)) {  // end of file before n bytes
      st.Fail(kReadPastEnd);
      return false;
    }
  }
  return true;
}

bool FileWriteAt(EngineState& st, FileSlot& f, int32_t offset, const void* buffer, int32_t n) {
  if (offset < 0) {
    st.Fail(kDosFailure);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (int32_t at = 0; at < n; at += kMaxTransfer) {
    const int32_t piece = std::min(kMaxTransfer, n - at);
    size_t done = 0;
    if (!Check(st, Call::kOther,
               st.host.WriteAtOffset(f.handle, int64_t(offset) + at, p + at, size_t(piece), &done))) {
      return false;
    }
    if (done != size_t(piece)) {  // the disk is full
      st.Fail(kDiskFull);
      return false;
    }
  }
  return true;
}

bool FileAppend(EngineState& st, FileSlot& f, const void* buffer, int32_t n) {
  int64_t position = 0;
  if (!Check(st, Call::kOther, st.host.Seek(f.handle, 0, Whence::kEnd, &position))) return false;
  return FileWrite(st, f, buffer, n);
}

bool FileSize(EngineState& st, FileSlot& f, int32_t* size) {
  int64_t s = 0;
  if (!Check(st, Call::kOther, st.host.Size(f.handle, &s))) return false;
  *size = int32_t(std::min<int64_t>(s, INT32_MAX));
  return true;
}

bool FileZeroFill(EngineState& st, FileSlot& f, int32_t offset, int32_t n) {
  static constexpr uint8_t kZeros[kZeroPiece] = {};
  if (!FileSeek(st, f, offset)) return false;
  for (int32_t at = 0; at < n; at += kZeroPiece) {
    if (!FileWrite(st, f, kZeros, std::min(kZeroPiece, n - at))) return false;
  }
  return true;
}

bool FileTruncateAt(EngineState& st, FileSlot& f, int32_t offset) {
  if (!FileSeek(st, f, offset)) return false;
  return Check(st, Call::kOther, st.host.Truncate(f.handle, offset));
}

bool FileFlush(EngineState& st, IsamTable*, FileSlot& f, bool) {
  // Commit always exists on this host, so the duplicate-and-close fallback of old DOS
  // versions (and with it the reopen that keeps the dialog's append position) is not needed.
  if (st.host.Commit(f.handle) == kDosOk) return true;
  st.Fail(kDosFailure);
  return false;
}

}  // namespace bx::isam
