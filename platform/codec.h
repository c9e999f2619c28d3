// One-shot codec conversion: compressed sample bytes to 16-bit mono PCM, the job of the
// platform's codec manager.
#pragma once

#include <cstdint>

namespace capsule {

// Decodes `sourceBytes` bytes, laid out as the blocks of a WAVE file's data in the format
// described by `waveFormat` (the WAVEFORMATEX bytes with their extra bytes, `waveFormatBytes`
// long), into the format `decodeFormat` describes (signed 16-bit little-endian mono PCM at the
// same rate) at `destination`. Writes at most
// `destinationBytes` bytes; whatever the codec does not deliver is left untouched. An unknown
// or unopenable format, or data that fails to decode, delivers nothing and never crashes.
void convertCodecToPcm16(const uint8_t* waveFormat, uint32_t waveFormatBytes,
                         const uint8_t* decodeFormat, const uint8_t* source, uint32_t sourceBytes,
                         uint8_t* destination, uint32_t destinationBytes);

}  // namespace capsule
