// IMA ADPCM as a WAVE file stores it, mono: each block a header (the first frame and the step
// index), then two 4-bit codes a byte, low nibble first.
#pragma once

#include <cstdint>

namespace capsule {

// Decodes blocks of `blockAlign` bytes, a shorter final block included, into at most
// `destinationBytes` of 16-bit PCM; frames beyond what the bytes hold are left as they are.
void decodeImaAdpcm(uint32_t blockAlign, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                    uint32_t destinationBytes);

}  // namespace capsule
