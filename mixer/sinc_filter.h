// The 8-tap windowed-sinc interpolation: a table of coefficients per phase of the position's
// fraction, one table per cutoff so that a note played above its sample's rate is band-limited
// (less aliasing), and the value at a position as the scalar reference and the vector loops
// both sum it. The tables are built once, by the basic operations alone: the same on every
// platform.
#pragma once

#include <cstdint>

namespace capsule {

inline constexpr int kSincTaps = 8;          // frames n-3 .. n+4 around the position
inline constexpr int kSincPhaseBits = 12;    // the fraction's top bits choose the phase
inline constexpr int kSincPhases = 1 << kSincPhaseBits;
inline constexpr int kSincTables = 5;        // cutoffs for steps up to 1, 1.5, 2, 3, 4 frames

// The table for a voice moving `step` frames a frame (32.32): kSincPhases x kSincTaps floats.
const float* sincTableFor(uint64_t step);

// The interpolated value at `position` (32.32): each tap's product, summed in pairs four apart,
// then those pairs, then the two halves, as the vector loops sum them.
inline float sincValue(const int16_t* data, uint64_t position, const float* table) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
  const uint32_t phase = static_cast<uint32_t>(position) >> (32 - kSincPhaseBits);
  const float* c = table + phase * kSincTaps;
  const int16_t* d = data + n - 3;
  float p[kSincTaps];
  for (int j = 0; j < kSincTaps; ++j) p[j] = static_cast<float>(d[j]) * c[j];
  const float a0 = p[0] + p[4], a1 = p[1] + p[5], a2 = p[2] + p[6], a3 = p[3] + p[7];
  return (a0 + a2) + (a1 + a3);
}

}  // namespace capsule
