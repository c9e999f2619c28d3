// Pages on Linux: page-aligned heap blocks, so that memory checkers see every overrun.
#include "platform/pages.h"

#include <unistd.h>
#include <cstdlib>

namespace capsule {

void* allocatePages(uint32_t size) {
  if (size == 0) return nullptr;
  static const long pageSize = sysconf(_SC_PAGESIZE);
  void* block = nullptr;
  if (posix_memalign(&block, static_cast<size_t>(pageSize > 0 ? pageSize : 4096), size) != 0)
    return nullptr;
  return block;
}

void releasePages(void* block) { std::free(block); }

}  // namespace capsule
