// Copies out of a read-only shared mapping of a file, surviving a file cut short under it
// (mapped_copy.cpp). For the system host's mapped reads; not for use outside platform/.
#pragma once

#include <cstddef>

namespace bx {

// Makes the guard ready for this process (once; later calls only answer). False when it
// cannot be, and then no mapping may be copied from.
bool MappedCopyReady();

// Copies n bytes from `from`, inside a mapping of a file, to `to`. False when the file no
// longer holds some of those bytes (it was shortened since the mapping was made): `to` then
// holds an unknown part of them, and the mapping must not be read again.
bool CopyFromMapping(void* to, const void* from, size_t n);

}  // namespace bx
