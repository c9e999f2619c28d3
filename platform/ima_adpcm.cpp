/*
 * Turns mono IMA ADPCM blocks into 16-bit samples. Each block's header resets the running value
 * and step index, so an error in one block does not reach the next. Every 4-bit code then moves
 * both, and decoding ends when either the source or the destination runs out.
 */
#include "platform/ima_adpcm.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

constexpr uint32_t kBlockHeaderBytes = 4;  // first frame, step index, a reserved byte
constexpr int32_t kLastStepIndex = 88;

constexpr int16_t kStepSizes[kLastStepIndex + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole code; bit 3 is only the sign, so both halves match.
constexpr int32_t kIndexChange[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// memcpy because the destination need not be aligned for int16_t.
void put(uint8_t* destination, uint32_t frame, int32_t value) {
  const int16_t sample = static_cast<int16_t>(value);
  std::memcpy(destination + 2 * frame, &sample, 2);
}

}  // namespace

void decodeImaAdpcm(uint32_t blockAlign, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                    uint32_t destinationBytes) {
  // A blockAlign of 0 would also keep the block loop from advancing.
  if (blockAlign <= kBlockHeaderBytes || source == nullptr) return;
  const uint32_t capacity = destinationBytes / 2;
  uint32_t frame = 0;
  for (uint32_t at = 0; at + kBlockHeaderBytes <= sourceBytes && frame < capacity; at += blockAlign) {
    const uint8_t* block = source + at;
    const uint32_t bytes = std::min(blockAlign, sourceBytes - at);
    int32_t value = static_cast<int16_t>(block[0] | block[1] << 8);
    int32_t index = std::min<int32_t>(block[2], kLastStepIndex);  // beyond the table: its last step
    put(destination, frame++, value);
    for (uint32_t i = kBlockHeaderBytes; i < bytes && frame < capacity; ++i) {
      for (const int shift : {0, 4}) {  // low nibble first
        if (frame >= capacity) break;
        const uint32_t code = (block[i] >> shift) & 0x0Fu;
        const int32_t step = kStepSizes[index];
        // From value 0 and index 0 (step 7), code 7 adds 0 + 1 + 3 + 7 = 11 and moves the index to
        // 8 (step 16); code 15 then subtracts 2 + 4 + 8 + 16 = 30, giving -19.
        int32_t difference = step >> 3;
        if (code & 1) difference += step >> 2;
        if (code & 2) difference += step >> 1;
        if (code & 4) difference += step;
        value = std::clamp(value + ((code & 8) ? -difference : difference), -32768, 32767);
        index = std::clamp(index + kIndexChange[code], 0, kLastStepIndex);
        put(destination, frame++, value);
      }
    }
  }
}

}  // namespace capsule
