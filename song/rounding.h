// Float-to-integer conversion as the player does it everywhere: to nearest, ties to even.
#pragma once

#include <cmath>
#include <cstdint>

namespace capsule {

// Uses the default rounding mode, which is to nearest with ties to even; nothing in the
// player changes it.
inline int32_t roundTiesToEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace capsule
