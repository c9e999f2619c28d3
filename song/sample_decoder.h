// Turns one sample's compressed bytes into amplified, loop-crossfaded 16-bit mono PCM in a
// new zero-padded block. Runs once per sample at load time.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

struct DecodeRequest {
  uint32_t loopStart;  // in: frames
  uint32_t loopEnd;    // in: frames, just past the loop
  uint32_t loopType;   // in: bits 0 and 1 of the sample header's loopType; 0 = no loop
  int16_t* data;  // out: decodedBytes + kGuardPaddingBytes bytes; release with releaseSampleData
  const uint8_t* source;  // in: first compressed byte
  uint32_t decodedBytes;
  uint32_t compressedBytes;
  uint32_t codecIndex;        // 0..5
  uint32_t crossfadePercent;  // above 100 acts as 100
  uint32_t amplification;     // gain (amplification + 16) / 16
};

void decodeSample(DecodeRequest& request);

// The same buffer filled with `frames` frames given as they are, for a sample whose PCM is at
// hand (a module read in memory); null when memory runs out.
int16_t* copySampleData(const int16_t* pcm, uint32_t frames);

// The copies of `sample`'s forward loop (Sample::loopCopies) when it is short enough, in a
// buffer like copySampleData's; the sample keeps its data. Nothing for other samples or when
// memory runs out (the mixer then wraps as it always can).
void copyShortLoop(Sample& sample);

// Releases a buffer that decodeSample or copySampleData made. Null does nothing.
void releaseSampleData(int16_t* data);

// The two steps after codec conversion, over `frames` frames of `data`.
void amplifyFrames(int16_t* data, uint32_t frames, uint32_t amplification);
void crossfadeLoop(int16_t* data, uint32_t frames, uint32_t loopStart, uint32_t loopEnd,
                   uint32_t crossfadePercent);

}  // namespace capsule
