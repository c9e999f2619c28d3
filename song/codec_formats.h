// The six source formats a sample may be stored in (named in codecs/codec_names.h), one row each
// (song/codec_formats.cpp: block shape, format bytes), and the PCM format they decode to, as the
// WAVEFORMATEX bytes (with their format-specific extra bytes) that a codec manager takes.
#pragma once

#include <cstdint>

#include "codecs/codec_names.h"

namespace capsule {

inline constexpr uint32_t kWaveFormatMaxBytes = 18 + 32;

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
