/*
 * Gets zeroed blocks from the platform's page allocator and hands them back, without calling it
 * for empty requests.
 */
#include "song/memory.h"

#include <cstring>

#include "platform/pages.h"

namespace capsule {

void* allocZeroed(uint32_t size) {
  if (size == 0) return nullptr;
  void* block = allocatePages(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void freeBlock(void* block) {
  if (block != nullptr) releasePages(block);
}

}  // namespace capsule
