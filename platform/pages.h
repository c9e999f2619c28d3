// Page blocks from the operating system: the storage behind allocZeroed / freeBlock.
#pragma once

#include <cstdint>

namespace capsule {

// A page-aligned, committed, read-write block of at least `size` bytes, or null when the
// system refuses. The contents are not guaranteed to be zero; the caller clears them.
void* allocatePages(uint32_t size);

// Releases a whole block from its start address. Null is ignored.
void releasePages(void* block);

}  // namespace capsule
