// How the programs ask the C library to manage the heap.
#pragma once

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace os {

// Freed memory stays with the process instead of going back to the system
// at once. The encoders' threads take and free tables of a few hundred
// kilobytes per block; given back each time, every free unmaps pages and
// makes the kernel interrupt every core the process runs on, which cost
// more than the encoding on many cores. The peak stays what it was.
inline void keep_freed_memory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

} // namespace os
