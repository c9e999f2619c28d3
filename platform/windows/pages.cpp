// Pages on Windows: committed read-write virtual memory, released whole.
#include <windows.h>

#include "platform/pages.h"

namespace capsule {

void* allocatePages(uint32_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
}

void releasePages(void* block) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace capsule
