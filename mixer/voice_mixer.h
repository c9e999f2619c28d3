// The mixer: the voices the sequencer drives, each playing its sample at its own step with
// gains that ramp, mixed into runs of float stereo frames; and the conversion of a mixed block
// to 16-bit PCM.
#pragma once

#include <cstdint>

#include "mixer/block_levels.h"
#include "replayer/channel.h"
#include "replayer/voice.h"
#include "song/vocabulary.h"

namespace capsule {

// An ended note's fading value: its start, left and right, and the frames it has faded; a
// frame's value is the start times the curve at its age, so that the same frames have the same
// values however a render is cut. After kEndTailFrames (below 2^-16 of the start) it is gone.
inline constexpr int32_t kEndTailFrames = 3072;
struct EndTail {
  float left, right;
  int32_t age;  // kEndTailFrames: none
};

struct Mixer {
  Voice voices[kVoiceCount];
  Interpolation interpolation;  // linear, the reference every earlier render was made with; cubic; sinc
  int32_t rampLength;    // frames over which a voice's gain ramps
  float rampReciprocal;  // 1 / rampLength
  int32_t rampUpLength;  // frames over which a gain rises, where it differs; else 0
  float rampUpReciprocal;
  // Each channel's peak, when asked for: its voices mixed a second time, alone, into
  // channelScratch (a block of stereo floats), so the mix itself stays exactly as it is.
  float* channelScratch;
  // The block's surround voices, mixed together before their right side is inverted (a block of
  // stereo floats like the scratch); null: none is inverted.
  float* surroundBus;
  uint16_t channelPeak[kMaxChannels];
  // Notes that stop at their sample's end fade from their last value (Behaviours::endsFadeOut):
  // each voice's fading value, left and right, kept here rather than in the voice, which a new
  // note copies to its twin.
  bool endsFadeOut;
  EndTail endTail[kVoiceCount];
  // The voices a song can use: all of them for an IT song, else those before its pool, so that
  // the other formats pay nothing a block for the pool.
  int32_t voiceCount = kImpulseVoice;
  int32_t voicesMixed = kImpulseVoice;  // of those, the ones that can have a sample now
  float tailCurve[kEndTailFrames];  // (255/256)^(n + 1), by repeated multiplication
};

// Where a voice stopped at its sample's end within a run, and its last value there.
struct VoiceEnd {
  int32_t frame = -1;  // -1: it did not
  float left = 0.0f, right = 0.0f;
};

// The interpolation a caller's value asks for: a filter's length (2 linear, 4 cubic, 8 sinc), or
// 0 and 1, the names' values in 2.0; false for any other.
bool interpolationOf(int value, Interpolation& interpolation);

// Every voice back to rest: no sample, a step of one frame, its own index, nothing fading.
void resetVoices(Mixer& mixer);

// How the mixer ramps (`rampUpLength` 0: rises take `rampLength` too) and whether ended notes
// fade; once, when its player is made.
void setMixing(Mixer& mixer, int32_t rampLength, int32_t rampUpLength, bool endsFadeOut);

// Whether the song plays on the pool of voices after the others (an IT song's): the voices
// mixed are then all of them, or the first `used` of the pool once the replayer says so. The
// other formats mix the song's voices, and the sound effects' once one has started, so that
// a song without sound effects pays nothing a run for their idle voices.
void setVoicePool(Mixer& mixer, bool pool);
inline void useSoundVoices(Mixer& mixer) {
  if (mixer.voicesMixed < kImpulseVoice) mixer.voicesMixed = kImpulseVoice;
}
inline void setPoolVoicesUsed(Mixer& mixer, int32_t used) {
  if (mixer.voiceCount > kImpulseVoice) mixer.voicesMixed = kImpulseVoice + used;
}

// Adds every voice with a sample into `frames` stereo frames at `out` (left, right), in
// ascending voice order; the sound effects' voices into `sounds` instead when it is given.
// Nothing for frames <= 0. Changes only the voices. With `out` null nothing is mixed, and every
// voice ends exactly where mixing would have left it (seeking). With `measure`, each voice is
// also mixed alone into the scratch, for its channel's peak.
void mixVoices(Mixer& mixer, float* out, int32_t frames, bool measure, float* sounds = nullptr);

// One voice's share of the same run.
// A gain ramp takes `rampLength` frames; `rampReciprocal` is 1 / rampLength.
// A ramp where neither gain falls takes `rampUpLength` frames instead, when that is not 0.
// Says where the voice stopped at its sample's end, if it did.
VoiceEnd mixVoice(Voice& voice, float* out, int32_t frames, int32_t rampLength,
                  float rampReciprocal, Interpolation interpolation = Interpolation::linear,
                  int32_t rampUpLength = 0, float rampUpReciprocal = 0.0f);

// Rounds 2 * frames floats to the nearest integer (ties to even) and clips them to 16 bits.
void convertToPcm16(int16_t* destination, const float* source, int32_t frames);

// The same, counting into `levels` the values clipped and each side's peak, in the same pass.
void convertToPcm16(int16_t* destination, const float* source, int32_t frames,
                    BlockLevels& levels);

}  // namespace capsule
