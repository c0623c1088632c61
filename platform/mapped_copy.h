// Copies out of a read-only shared mapping of a file, surviving a file cut short under it
// (mapped_copy.cpp). For the system host's mapped reads; not for use outside platform/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bx {

// Makes the guard ready for this process (once; later calls only answer). False when it
// cannot be, and then no mapping may be copied from.
bool MappedCopyReady();

// Copies n bytes from `from`, inside a mapping of a file, to `to`. False when the file no
// longer holds some of those bytes (it was shortened since the mapping was made): `to` then
// holds an unknown part of them, and the mapping must not be read again.
bool CopyFromMapping(void* to, const void* from, size_t n);

// Whether a view of a file on a file system of this type (statfs's f_type) shows every
// program's writes the moment they are made: the local disk file systems and tmpfs, where
// the view's pages are the file's one copy in memory. Not a network file system (its client
// caches pages that another machine's writes do not reach), nor a stacked or user-space one.
bool ViewsStayCurrentOn(int64_t fileSystemType);

}  // namespace bx
