/*
 * Rebuilds mono 16-bit PCM from Microsoft ADPCM blocks. Each header picks a coefficient pair and
 * seeds the step and the two past samples; msAdpcmDecodeCode then turns each nibble into a frame
 * and advances that state. The state is built afresh for every block, so blocks decode
 * independently.
 */
#include "codecs/ms_adpcm.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

constexpr uint32_t kBlockHeaderBytes = 7;  // predictor, step, newer sample, older sample

int16_t readInt16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

void put(uint8_t* destination, uint32_t frame, int32_t value) {
  const int16_t sample = static_cast<int16_t>(value);
  std::memcpy(destination + 2 * frame, &sample, 2);
}

}  // namespace

void decodeMsAdpcm(uint32_t blockAlign, const uint8_t* coefficients, uint32_t coefficientCount,
                   const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                   uint32_t destinationBytes) {
  // With no pairs, even the fallback to pair 0 would read outside the table.
  if (blockAlign <= kBlockHeaderBytes || coefficientCount == 0 || source == nullptr) return;
  const uint32_t capacity = destinationBytes / 2;
  uint32_t frame = 0;
  for (uint32_t at = 0; at + kBlockHeaderBytes <= sourceBytes && frame < capacity;
       at += blockAlign) {
    const uint8_t* block = source + at;
    const uint32_t bytes = std::min(blockAlign, sourceBytes - at);
    // A predictor outside the table takes the first pair, as the reference decoders do.
    const uint32_t predictor = block[0] < coefficientCount ? block[0] : 0;
    // Filled in the struct's field order, not the header's: the step precedes both samples in the
    // block but follows them here.
    MsAdpcmState state{readInt16(block + 3), readInt16(block + 5), readInt16(block + 1),
                       readInt16(coefficients + 4 * predictor),
                       readInt16(coefficients + 4 * predictor + 2)};
    put(destination, frame++, state.older);  // the older sample is heard first
    // The loop condition guarantees room for only the first of the header's two frames.
    if (frame < capacity) put(destination, frame++, state.newer);
    for (uint32_t i = kBlockHeaderBytes; i < bytes && frame < capacity; ++i) {
      for (const int shift : {4, 0}) {  // high nibble first
        if (frame >= capacity) break;
        put(destination, frame++, msAdpcmDecodeCode(state, (block[i] >> shift) & 0x0Fu));
      }
    }
  }
}

}  // namespace capsule
