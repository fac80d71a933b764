#include "common/platform/memory.h"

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
