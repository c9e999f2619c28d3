// Each codec a sample may be stored in, named once: its short name (for messages and options)
// and the WAVE format tag that says which it is, by its index in a song image. Every layer reads
// this: the image's table (song/codec_formats.cpp) adds each one's format bytes, the platforms'
// decoders and encoders find theirs by its tag.
#pragma once

#include <cstdint>

namespace capsule {

enum CodecIndex : uint32_t {
  kCodecALaw = 0,
  kCodecMuLaw = 1,
  kCodecMsAdpcm = 2,
  kCodecImaAdpcm = 3,
  kCodecGsm610 = 4,
  kCodecTrueSpeech = 5,
};
inline constexpr uint32_t kCodecCount = 6;

struct CodecName {
  const char* name;
  uint16_t formatTag;
};

// By CodecIndex.
inline constexpr CodecName kCodecNames[kCodecCount] = {
    {"alaw", 6}, {"mulaw", 7}, {"msadpcm", 2}, {"imaadpcm", 17}, {"gsm", 49}, {"truespeech", 34},
};

inline constexpr uint16_t formatTagOf(CodecIndex codec) { return kCodecNames[codec].formatTag; }

}  // namespace capsule
