// Microsoft ADPCM decoded as the published algorithm defines it. libsndfile keeps the step in
// 16 bits: when a loud, noisy passage drives it above 32767 it wraps, and its output leaves the
// algorithm (a burst of full-scale noise). Here the step is kept in 32 bits.
#pragma once

#include <cstdint>

namespace capsule {

// Decodes mono blocks of `blockAlign` bytes, a shorter final block included, into at most
// `destinationBytes` of 16-bit PCM; the coefficient pairs come from the format's extension
// (`coefficients` points at the first int16 of `coefficientCount` pairs). Frames beyond what
// the bytes hold are left as they are.
void decodeMsAdpcm(uint32_t blockAlign, const uint8_t* coefficients, uint32_t coefficientCount,
                   const uint8_t* source, uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes);

}  // namespace capsule
