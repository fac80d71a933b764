#pragma once
// The process's memory, as the allocator sees it.

namespace jx::platform {

// Hands the heap pages that are free again back to the system. The allocator
// keeps freed pages for later use; after a large parse or the start-up's
// passing work, most of them will not be needed again. Costs a walk through
// the heap: call it after large frees, not often.
void release_free_memory();

}  // namespace jx::platform
