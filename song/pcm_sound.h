// A sound effect from PCM a program gives: mono or stereo, 16-bit or float, at any rate, with a
// forward loop or none. Each side is a sample of its own with an instrument of one sample (no
// envelopes, no fadeout: released, it falls silent at once, ramped), played at its rate
// whatever the song's frequencies; a stereo sound plays on two voices, its left side on the left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/failure.h"
#include "song/song.h"

namespace capsule {

inline constexpr uint32_t kMostPcmFrames = uint32_t{1} << 28;

struct PcmSound {
  uint32_t channels;  // 1 or 2
  uint32_t rate;      // frames per second
  Sample samples[2];
  Instrument instruments[2];
  void* blocks[2];  // the samples' memory
};

// Copies the PCM: `frames` frames of `channels` interleaved values, 16-bit or float (-1..1,
// held there), `loopEnd` 0 for no loop, else loopStart < loopEnd <= frames. Null with the
// failure (Error::argument, Error::memory).
PcmSound* makePcmSound(const void* pcm, size_t frames, uint32_t channels, bool isFloat,
                       int32_t rate, size_t loopStart, size_t loopEnd, Failure& failure);

// Null is ignored; nothing may play it still.
void releasePcmSound(PcmSound* sound);

}  // namespace capsule
