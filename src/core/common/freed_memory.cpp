// Handing freed memory back to the system.
#include "core/common/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvane {

void returnFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace quorvane
