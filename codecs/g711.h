// G.711 A-law and mu-law, decoded as the ITU recommendation defines them: each byte one
// 16-bit frame.
#pragma once

#include <cstdint>

namespace capsule {

int16_t decodeALaw(uint8_t code);
int16_t decodeMuLaw(uint8_t code);

// Decodes `sourceBytes` bytes into at most `destinationBytes` of 16-bit PCM (one frame a
// byte); frames beyond the bytes are left as they are.
void decodeG711(bool muLaw, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                uint32_t destinationBytes);

}  // namespace capsule
