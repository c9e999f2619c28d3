// The six source formats a sample may be stored in, one row each (song/codec_formats.cpp: name,
// format tag, block shape, format bytes), and the PCM format they decode to, as the
// WAVEFORMATEX bytes (with their format-specific extra bytes) that a codec manager takes.
#pragma once

#include <cstdint>

namespace capsule {

inline constexpr uint32_t kCodecCount = 6;
inline constexpr uint32_t kWaveFormatMaxBytes = 18 + 32;

enum CodecIndex : uint32_t {
  kCodecALaw = 0,
  kCodecMuLaw = 1,
  kCodecMsAdpcm = 2,
  kCodecImaAdpcm = 3,
  kCodecGsm610 = 4,
  kCodecTrueSpeech = 5,
};

struct WaveFormatBytes {
  alignas(4) uint8_t bytes[kWaveFormatMaxBytes];
  uint32_t size;  // 18 + cbSize
};

// Indexed by the sample's codecIndex.
extern const WaveFormatBytes kCodecTable[kCodecCount];
extern const WaveFormatBytes kDecodeFormat;

// What the format at `codecIndex` decodes per block, for size checks and encoders.
struct CodecBlockShape {
  uint32_t blockBytes;  // nBlockAlign
  uint32_t framesPerBlock;
};
CodecBlockShape codecBlockShape(uint32_t codecIndex);

// Short names for messages and options (alaw, mulaw, msadpcm, imaadpcm, gsm, truespeech), and
// the index of one; -1 for a name that is none.
const char* codecName(uint32_t codecIndex);
int codecByName(const char* name);

}  // namespace capsule
