/*
 * Expands G.711 bytes to 16-bit samples by rebuilding sign, segment and mantissa arithmetically,
 * without a lookup table.
 */
#include "codecs/g711.h"

#include <algorithm>
#include <cstring>

namespace capsule {

int16_t decodeALaw(uint8_t code) {
  const uint32_t a = code ^ 0x55u;  // even bits are stored inverted
  const uint32_t segment = (a >> 4) & 7u;
  // Segment 0 adds only half a step; the others add the implied leading bit too, so 0xAA gives 504
  // << 6 = 32256.
  int32_t magnitude = static_cast<int32_t>((a & 0x0Fu) << 4) + (segment == 0 ? 8 : 0x108);
  if (segment > 1) magnitude <<= segment - 1;
  return static_cast<int16_t>((a & 0x80u) ? magnitude : -magnitude);
}

int16_t decodeMuLaw(uint8_t code) {
  constexpr int32_t kBias = 0x84;
  const uint32_t u = ~code & 0xFFu;
  const int32_t magnitude = ((static_cast<int32_t>(u & 0x0Fu) << 3) + kBias) << ((u >> 4) & 7u);
  // The bias comes off after the shift: code 0x00 gives 132 - 32256 = -32124.
  return static_cast<int16_t>((u & 0x80u) ? kBias - magnitude : magnitude - kBias);
}

void decodeG711(bool muLaw, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                uint32_t destinationBytes) {
  const uint32_t frames = std::min(sourceBytes, destinationBytes / 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t v = muLaw ? decodeMuLaw(source[i]) : decodeALaw(source[i]);
    std::memcpy(destination + 2 * i, &v, 2);
  }
}

}  // namespace capsule
