// The two memory helpers through which every dynamic block of the player is obtained.
#pragma once

#include <cstdint>

namespace capsule {

// A new page-aligned block of `size` bytes, all zero; null for 0 bytes or when the system
// refuses.
void* allocZeroed(uint32_t size);

// Releases a block from allocZeroed, whole, given its start address. Null does nothing.
void freeBlock(void* block);

}  // namespace capsule
