// A voice: one sample playing at its own step with left and right gains that ramp. The
// replayer sets what a voice plays; the mixer plays it.
#pragma once

#include <cstdint>

#include "song/song.h"
#include "song/vocabulary.h"

namespace capsule {

// Channels 0..31 and their twins 32 above; then the sound effects' channels and their twins;
// then the pool an Impulse Tracker song's notes play on (replayer/impulse.h).
inline constexpr int kSongVoices = 64;
// The most a player can be made with (it uses as many as it was made with).
inline constexpr int kSoundChannels = static_cast<int>(kMaxSoundVoices);  // one voice each
inline constexpr int kSoundVoice = kSongVoices;  // sound channel n plays on voice kSoundVoice + n
inline constexpr int kImpulseVoice = kSoundVoice + 2 * kSoundChannels;
inline constexpr int kImpulseVoices = 256;
inline constexpr int kVoiceCount = kImpulseVoice + kImpulseVoices;

// Whether voice `index` is a sound effect's, mixed into the sound bus where there is one.
inline bool isSoundVoice(int index) {
  return index >= kSoundVoice && index < kSoundVoice + 2 * kSoundChannels;
}

struct Voice {
  int32_t index;              // own place in the voice array
  int32_t volume;             // mix volume, kept for the voice update; the mixer does not read it
  int32_t panning;            // 0..255, kept for the voice update
  uint32_t startOffset;       // frame at which the next trigger starts
  const Sample* sample;       // null = idle
  int32_t targetGainA;        // left, 255 = unity
  int32_t targetGainB;        // right
  uint32_t position;          // 32.32 play position: integer frame index ...
  uint32_t positionFraction;  // ... and fraction in 2^-32 frame
  uint32_t stepFraction;      // 32.32 step per output frame: fraction ...
  uint32_t stepInteger;       // ... and whole frames
  int32_t direction;          // 1 forward; anything else backward (set by ping-pong loops)
  int32_t rampFromTargetA;    // targets the current ramp was set up for
  int32_t rampFromTargetB;
  uint32_t gainA;  // gain in force, 24.8 fixed point on the target scale
  uint32_t gainB;
  float rampStepA;  // change of the normalised gain per output frame
  float rampStepB;
  int32_t rampFramesLeft;  // 0 = no ramp
  int32_t channel;  // the song channel whose peak it counts in, for a pool voice; else unused
  bool surround;    // its right side inverted, as trackers play a surround channel
  // A resonant low-pass filter before the gains: y = a0 x + b0 y1 + b1 y2 (Impulse Tracker's).
  bool filtered;
  double filterA0, filterB0, filterB1;
  double filterY1, filterY2;  // the last two outputs
};

}  // namespace capsule
