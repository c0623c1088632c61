// Reading files that live BBS nodes have open at the same time.
//
// Every shared file is opened read/write; the DOS deny-none sharing mode the BBS expects
// for has no POSIX meaning, so the host accepts it implicitly. A sharing conflict (DOS
// error 5, "access denied", which DOS reports for a region another process holds) is
// retried through LockRetry: up to 50 retries with pauses of 500 to 999 ms and a
// " LockRetry #n" notice in the top screen row; the 51st consecutive failure is fatal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/runcontext.h"

namespace bx::system {

// Called after every attempt of a retried step. Returns true when the step is done (it
// succeeded, or failed in a way that is not retried), false when the caller must try again
// (after the pause this call has made). Does not return after the 51st consecutive failure:
// fatal "Unable to lock file " + fileName with the current ISAM status as code.
bool LockRetry(RunContext& ctx, bool failed, std::string_view fileName);

// An open file of fixed-size records. Record n occupies bytes n*R to n*R+R-1.
struct SharedFile {
  FileHandle handle = kNoHandle;
  uint32_t recordSize = 0;
  std::string name;  // as the program built it; used in messages
};

// Positions to record n and reads it into buffer (recordSize bytes), retrying sharing
// conflicts. Fatal "Error seeking file <name>" or "Error reading file <name>" with the I/O
// error number; a record that is not complete in the file is error 100.
void ReadSharedRecord(RunContext& ctx, const SharedFile& file, int32_t recordNumber, void* buffer);

// Closes a host handle when it goes out of scope (fatal errors unwind through it); close
// errors are ignored, as they are for files that were only read.
class ScopedHandle {
 public:
  explicit ScopedHandle(Host& host, FileHandle h = kNoHandle) : host_(host), handle_(h) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  FileHandle* Out() { Reset(); return &handle_; }
  FileHandle Get() const { return handle_; }
  void Reset() {
    if (handle_ != kNoHandle) host_.Close(handle_);
    handle_ = kNoHandle;
  }

 private:
  Host& host_;
  FileHandle handle_;
};

// Reads exactly n bytes at offset (error 100 when the file ends first). The file position
// afterwards is unspecified (the host may read without moving it).
int ReadAt(Host& host, FileHandle h, int64_t offset, void* buffer, size_t n);
// Writes exactly n bytes at offset (error 101 when fewer were written: the disk is full).
// The file position afterwards is unspecified, as for ReadAt.
int WriteAt(Host& host, FileHandle h, int64_t offset, const void* buffer, size_t n);
// Opens an existing shared file read/write, or, when it does not exist yet, makes it with
// `initial` as its first bytes. A new file is written under a fresh name beside it and then
// renamed into place without replacing anything, so that two processes making the same file
// at once never truncate what the other has already written: the one that loses the race
// opens the winner's file. *created tells whether this call made the file; *initialError is
// the error of writing `initial` (the file is then put in place empty, as a plain create
// would leave it). Returns the DOS error of the final open (0: *out is open).
int OpenOrCreateShared(Host& host, const std::string& path, std::string_view initial, FileHandle* out,
                       bool* created, int* initialError);

// The size of an open file; -1 when it cannot be had.
int64_t FileSize(Host& host, FileHandle h);

// How a board file this program writes may be viewed for reading (Host::MapForReading): on
// an unshared home (NetworkKind 0) nobody else writes it while the run goes; on a networked
// home the nodes do, under the locks the program takes too.
Host::ViewSharing BoardFileSharing(const RunContext& ctx);

}  // namespace bx::system
