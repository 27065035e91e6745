// Handing freed memory back to the system.
#include "core/common/freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvane {

void returnFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void limitAllocatorArenas(int arenas) {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void mapLargeBlocksApart(size_t bytes) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#else
  (void)bytes;
#endif
}

}  // namespace quorvane
