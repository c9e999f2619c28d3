// Renders the next block of the ring: mixed in runs that never cross a tick, timed, recorded
// and converted to 16-bit PCM.
#pragma once

#include <cstdint>

namespace capsule {

// Renders the block at fillBlock of the current song and advances fillBlock.
void renderBlock();

// Rounds 2 * frames floats to the nearest integer (ties to even) and clips them to 16 bits.
void convertToPcm16(int16_t* destination, const float* source, int32_t frames);

}  // namespace capsule
