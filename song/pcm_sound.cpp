/*
 * Turns a caller's interleaved PCM into one PcmSound that owns a 16-bit block per side. The
 * arguments are checked before anything is allocated; then each side gets its block, its converted
 * frames, and a sample and instrument pointing at them. Release undoes this and also serves as the
 * cleanup when a block cannot be had.
 */
#include "song/pcm_sound.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "song/memory.h"
#include "song/vocabulary.h"

namespace capsule {

PcmSound* makePcmSound(const void* pcm, size_t frames, uint32_t channels, bool isFloat,
                       int32_t rate, size_t loopStart, size_t loopEnd, Failure& failure) {
  if (pcm == nullptr || frames == 0 || frames > kMostPcmFrames || (channels != 1 && channels != 2) ||
      rate < kMinRate || rate > kMaxRate || (loopEnd != 0 && (loopStart >= loopEnd || loopEnd > frames))) {
    failure = Failure{Error::argument, "a sound needs PCM of 1 to 2^28 frames, 1 or 2 channels, "
                                       "a rate of 8000 to 192000 and a loop inside it"};
    return nullptr;
  }
  void* memory = allocZeroed(static_cast<uint32_t>(sizeof(PcmSound)));
  if (memory == nullptr) {
    failure = Failure{Error::memory, "out of memory"};
    return nullptr;
  }
  auto* sound = new (memory) PcmSound{};
  sound->channels = channels;
  sound->rate = static_cast<uint32_t>(rate);
  const auto count = static_cast<uint32_t>(frames);
  for (uint32_t side = 0; side < channels; ++side) {
    // At most 2^28 frames, so the doubled count still fits 32 bits.
    void* block = allocZeroed(kLeadingGuardBytes + 2 * count + kGuardPaddingBytes);
    if (block == nullptr) {
      // The blocks not yet obtained are null from the value-initialisation, so a half-built sound
      // can be released.
      releasePcmSound(sound);
      failure = Failure{Error::memory, "out of memory"};
      return nullptr;
    }
    sound->blocks[side] = block;
    auto* data = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(block) + kLeadingGuardBytes);
    for (uint32_t i = 0; i < count; ++i) {
      // Stereo frame 3 has its right value at 3 * 2 + 1 = 7.
      const size_t at = size_t{i} * channels + side;
      if (isFloat) {  // held to -1..1, NaN as silence, rounded to the nearest step
        const float v = static_cast<const float*>(pcm)[at];
        const float held = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
        // 0.5 becomes 16384; 1.0 would be 32768, one past the type's range, and is held at 32767.
        data[i] = static_cast<int16_t>(std::clamp(std::lround(held * 32768.0f), -32768L, 32767L));
      } else {
        data[i] = static_cast<const int16_t*>(pcm)[at];
      }
    }
    Sample& s = sound->samples[side];
    s.data = data;
    s.length = count;
    s.volume = 64;
    s.panning = 128;
    s.c4Speed = static_cast<uint32_t>(rate);
    // Where playback ends, wraps or turns: the loop's end, or the sound's.
    s.loopLength = count;
    if (loopEnd != 0) {
      s.loopMode = kLoopForward;
      s.loopStart = static_cast<uint32_t>(loopStart);
      // The end is exclusive: a loop from 100 to 300 has length 200.
      s.loopLength = static_cast<uint32_t>(loopEnd - loopStart);
    }
    Instrument& in = sound->instruments[side];
    in.sampleCount = 1;
    // Points into this same PcmSound, so the struct must stay at its address.
    in.samples[0] = &s;  // every key plays it (the keymap's zeros)
  }
  return sound;
}

void releasePcmSound(PcmSound* sound) {
  if (sound == nullptr) return;
  // The blocks go first, while the struct that holds their pointers is still alive; placement new
  // requires the explicit destructor call before its memory is freed.
  for (void* block : sound->blocks) freeBlock(block);
  sound->~PcmSound();
  freeBlock(sound);
}

}  // namespace capsule
