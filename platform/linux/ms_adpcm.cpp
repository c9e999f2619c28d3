#include "platform/linux/ms_adpcm.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace capsule {

namespace {

constexpr int32_t kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                     768, 614, 512, 409, 307, 230, 230, 230};
constexpr uint32_t kBlockHeaderBytes = 7;  // predictor, step, newer sample, older sample
constexpr int32_t kMinStep = 16;
// Beyond this the next step's product would leave 32 bits; no real stream gets near it.
constexpr int32_t kMaxStep = INT_MAX / 768;

int16_t readInt16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

void put(uint8_t* destination, uint32_t frame, int32_t value) {
  const int16_t sample = static_cast<int16_t>(value);
  std::memcpy(destination + 2 * frame, &sample, 2);
}

}  // namespace

void decodeMsAdpcm(uint32_t blockAlign, const uint8_t* coefficients, uint32_t coefficientCount,
                   const uint8_t* source, uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes) {
  if (blockAlign <= kBlockHeaderBytes || coefficientCount == 0 || source == nullptr) return;
  const uint32_t capacity = destinationBytes / 2;
  uint32_t frame = 0;
  for (uint32_t at = 0; at + kBlockHeaderBytes <= sourceBytes && frame < capacity; at += blockAlign) {
    const uint8_t* block = source + at;
    const uint32_t bytes = std::min(blockAlign, sourceBytes - at);
    // A predictor outside the table takes the first pair, as the reference decoders do.
    const uint32_t predictor = block[0] < coefficientCount ? block[0] : 0;
    const int32_t coef1 = readInt16(coefficients + 4 * predictor);
    const int32_t coef2 = readInt16(coefficients + 4 * predictor + 2);
    int32_t step = readInt16(block + 1);
    int32_t newer = readInt16(block + 3), older = readInt16(block + 5);
    put(destination, frame++, older);  // the older sample is heard first
    if (frame < capacity) put(destination, frame++, newer);
    for (uint32_t i = kBlockHeaderBytes; i < bytes && frame < capacity; ++i) {
      for (const int shift : {4, 0}) {  // high nibble first
        if (frame >= capacity) break;
        const int32_t code = (block[i] >> shift) & 0x0F;
        const int32_t error = code >= 8 ? code - 16 : code;
        const int32_t predicted = (newer * coef1 + older * coef2) >> 8;  // floor, as the reference
        const int32_t value = std::clamp(predicted + error * step, -32768, 32767);
        step = std::clamp((kAdaptation[code] * step) >> 8, kMinStep, kMaxStep);
        older = newer;
        newer = value;
        put(destination, frame++, value);
      }
    }
  }
}

}  // namespace capsule
