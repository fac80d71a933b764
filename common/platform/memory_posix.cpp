#include "common/platform/memory.h"

// Any C library header defines __GLIBC__ on glibc; without one the check
// below would never see it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace jx::platform {

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace jx::platform
