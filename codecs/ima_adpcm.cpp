/*
 * Rebuilds mono 16-bit PCM from IMA ADPCM blocks. Each header sets the running sample and step
 * index, and every nibble then moves both, so codes must be taken in order within a block. Nothing
 * carries over from one block to the next.
 */
#include "codecs/ima_adpcm.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

constexpr uint32_t kBlockHeaderBytes = 4;  // first frame, step index, a reserved byte

void put(uint8_t* destination, uint32_t frame, int32_t value) {
  const int16_t sample = static_cast<int16_t>(value);
  std::memcpy(destination + 2 * frame, &sample, 2);
}

}  // namespace

void decodeImaAdpcm(uint32_t blockAlign, const uint8_t* source, uint32_t sourceBytes,
                    uint8_t* destination, uint32_t destinationBytes) {
  if (blockAlign <= kBlockHeaderBytes || source == nullptr) return;
  const uint32_t capacity = destinationBytes / 2;
  uint32_t frame = 0;
  // A tail too short to hold a header is dropped.
  for (uint32_t at = 0; at + kBlockHeaderBytes <= sourceBytes && frame < capacity;
       at += blockAlign) {
    const uint8_t* block = source + at;
    const uint32_t bytes = std::min(blockAlign, sourceBytes - at);
    int32_t value = static_cast<int16_t>(block[0] | block[1] << 8);
    int32_t index =
        std::min<int32_t>(block[2], kImaLastStepIndex);  // beyond the table: its last step
    put(destination, frame++, value);
    for (uint32_t i = kBlockHeaderBytes; i < bytes && frame < capacity; ++i) {
      for (const int shift : {0, 4}) {  // low nibble first
        // An odd capacity can run out between a byte's two nibbles.
        if (frame >= capacity) break;
        const uint32_t code = (block[i] >> shift) & 0x0Fu;
        const int32_t step = kImaStepSizes[index];
        // Each term is truncated on its own: step 7 with code 7 gives 0 + 1 + 3 + 7 = 11, where a
        // single 7 * 15 / 8 would give 13.
        int32_t difference = step >> 3;
        if (code & 1) difference += step >> 2;
        if (code & 2) difference += step >> 1;
        if (code & 4) difference += step;
        value = std::clamp(value + ((code & 8) ? -difference : difference), -32768, 32767);
        // Moved only after the step was used: the new index serves the next code.
        index = std::clamp(index + kImaIndexChange[code], 0, kImaLastStepIndex);
        put(destination, frame++, value);
      }
    }
  }
}

}  // namespace capsule
