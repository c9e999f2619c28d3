// The per-frame inner loops of the mixer, kept apart from the segment, boundary and ramp
// logic so that they can be specialised without touching what they compute.
#pragma once

#include <cstdint>

namespace capsule {

inline constexpr float kWeightScale = 4.656612873077393e-10f;  // 2^-31

// A 32.32 play position and its signed 64-bit step per output frame.
struct PlayCursor {
  uint64_t position;  // integer frame in the high 32 bits
  uint64_t step;  // two's complement when playing backward
};

// Interpolated sample value at the cursor: the top 31 fraction bits weigh the next frame.
inline double interpolate(const int16_t* data, uint64_t position) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
  const double w = static_cast<double>(static_cast<uint32_t>(position) >> 1) * kWeightScale;
  const double a = data[n];
  return a + w * (static_cast<double>(data[n + 1]) - a);
}

// The lowest fraction bit is dropped on every frame before the step is added.
inline uint64_t advance(uint64_t position, uint64_t step) { return (position & ~uint64_t{1}) + step; }

// The position after `frames` frames in closed form. With the low bit dropped before each
// add, the positions read move by the step less its low bit; only the last add is whole.
inline uint64_t advanceBy(uint64_t position, uint64_t step, uint64_t frames) {
  if (frames == 0) return position;
  return (position & ~uint64_t{1}) + (frames - 1) * (step & ~uint64_t{1}) + step;
}

inline void addFrame(float* out, double x, double gainA, double gainB) {
  out[0] = static_cast<float>(static_cast<double>(out[0]) + x * gainA);
  out[1] = static_cast<float>(static_cast<double>(out[1]) + x * gainB);
}

// Constant gains, two frames a pass.
inline void mixConstant(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                        double gainA, double gainB) {
  int32_t k = 0;
  for (; k + 1 < frames; k += 2) {
    addFrame(out + 2 * k, interpolate(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
    addFrame(out + 2 * k + 2, interpolate(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
  }
  if (k < frames) {
    addFrame(out + 2 * k, interpolate(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
  }
}

// Ramping gains, one frame a pass; the running gains stay in double and are returned.
inline void mixRamp(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                    double& gainA, double& gainB, double stepA, double stepB) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, interpolate(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
    gainA += stepA;
    gainB += stepB;
  }
}

}  // namespace capsule
