// What a block's conversion to 16 bits finds on its way, counted in the same pass.
#pragma once

#include <cstdint>

namespace capsule {

struct BlockLevels {
  uint32_t peakLeft = 0;  // each side's largest magnitude after conversion, 0..32768
  uint32_t peakRight = 0;
  uint64_t clipped = 0;  // values that rounded beyond 16 bits
};

}  // namespace capsule
