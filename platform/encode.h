// Codec encoders for the tools and test fixtures: 16-bit mono PCM to the compressed block
// layout that convertCodecToPcm16 reads back. The player itself never encodes.
#pragma once

#include <cstdint>
#include <vector>

namespace capsule {

// Encodes `frameCount` frames with the codec whose WAVEFORMATEX bytes are `waveFormat`.
// Returns the compressed bytes (whole codec blocks, back to back), or an empty vector and a
// reason in `error` when the format has no encoder here or the encoder fails.
std::vector<uint8_t> encodeFromPcm16(const uint8_t* waveFormat, uint32_t waveFormatBytes,
                                     const int16_t* frames, uint32_t frameCount,
                                     const char** error);

}  // namespace capsule
