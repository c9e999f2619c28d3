// Microsoft ADPCM decoded as the published algorithm defines it. libsndfile keeps the step in
// 16 bits: when a loud, noisy passage drives it above 32767 it wraps, and its output leaves the
// algorithm (a burst of full-scale noise). Here the step is kept in 32 bits.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace capsule {

// The decoder's state within a block: the two latest frames, the adaptive step, and the
// block's coefficient pair.
struct MsAdpcmState {
  int32_t newer, older, step;
  int32_t coef1, coef2;
};

inline constexpr int32_t kMsAdpcmAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                                   768, 614, 512, 409, 307, 230, 230, 230};

// The prediction for the next frame: floor of (s1 x coef1 + s2 x coef2) / 256.
inline int32_t msAdpcmPrediction(const MsAdpcmState& s) {
  return (s.newer * s.coef1 + s.older * s.coef2) >> 8;
}

// Decodes one 4-bit code into the next frame and moves the state on. The step stays in 32
// bits and never below 16; beyond INT_MAX / 768 the next product would leave 32 bits, so it is
// held there (no real stream gets near it).
inline int32_t msAdpcmDecodeCode(MsAdpcmState& s, uint32_t code) {
  const int32_t error = code >= 8 ? static_cast<int32_t>(code) - 16 : static_cast<int32_t>(code);
  const int32_t value = std::clamp(msAdpcmPrediction(s) + error * s.step, -32768, 32767);
  s.step = std::clamp((kMsAdpcmAdaptation[code] * s.step) >> 8, 16, INT_MAX / 768);
  s.older = s.newer;
  s.newer = value;
  return value;
}

// Decodes mono blocks of `blockAlign` bytes, a shorter final block included, into at most
// `destinationBytes` of 16-bit PCM; the coefficient pairs come from the format's extension
// (`coefficients` points at the first int16 of `coefficientCount` pairs). Frames beyond what
// the bytes hold are left as they are.
void decodeMsAdpcm(uint32_t blockAlign, const uint8_t* coefficients, uint32_t coefficientCount,
                   const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                   uint32_t destinationBytes);

}  // namespace capsule
