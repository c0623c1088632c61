// Copying an attached file into the conference's attachment directory.
//
// The copy carries the source's last-write time (to the nanosecond), its DOS attribute bits
// and its permission bits, so that the stored attachment looks to the BBS and to the sysop
// exactly like the user's file; a read-only source gives a read-only copy. The source is
// opened read-only and never changed. A copy that fails after the destination was created
// (results 3 to 6) deletes the partial destination; a failed close (7) leaves it, since its
// data is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/runcontext.h"

namespace bx::system {

enum CopyResult : uint8_t {
  kCopyOk = 0,
  kCopySourceUnopenable = 1,       // attributes unreadable, or the source cannot be opened
  kCopyDestinationUncreatable = 2,
  kCopyReadError = 3,
  kCopyWriteError = 4,             // a write error, or fewer bytes written than read
  kCopyStampUnreadable = 5,
  kCopyStampUnsettable = 6,
  kCopyCloseError = 7,
};

constexpr size_t kCopyBufferSize = 4096;

// The fatal message CopyAttachment shows for a result ("" for kCopyOk).
std::string_view CopyResultMessage(CopyResult result);

// Copies source over destination through buffer. Without `made`, destination is created,
// or truncated when it exists. `made` is the destination already created and open (the
// attachment's unique file): the copy goes into that open file and opens nothing by name,
// so a name replaced in the meantime (a link put in its place in a directory others may
// write to) is never written through; the copy closes `made` whatever the result. Never
// ends the run.
CopyResult CopyFileStamped(Host& host, std::string_view source, std::string_view destination, uint8_t* buffer,
                           uint16_t bufferSize, FileHandle made = kNoHandle);

// CopyFileStamped with a 4096-byte buffer of its own; every failure is fatal (code 0).
void CopyAttachment(RunContext& ctx, std::string_view source, std::string_view destination,
                    FileHandle made = kNoHandle);

}  // namespace bx::system
