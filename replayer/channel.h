// Per-channel replayer state: what row and tick processing edit and the voice update turns
// into mixer voice parameters.
#pragma once

#include <cstdint>

#include "replayer/voice.h"
#include "song/behaviours.h"
#include "song/song.h"

namespace capsule {

inline constexpr int kMaxChannels = 32;

// updateFlags bits: what the voice update does at the end of the tick.
inline constexpr uint8_t kUpdatePitch = 1;
inline constexpr uint8_t kUpdateVolume = 2;
inline constexpr uint8_t kUpdatePanning = 4;
inline constexpr uint8_t kTriggerNote = 8;
inline constexpr uint8_t kOffsetPastEnd = 32;

struct EnvelopeState {
  int32_t tick;    // envelope tick the next step processes
  int32_t point;   // end point of the segment being interpolated
  int32_t value;   // 16.16
  int32_t output;  // 0..64 (panning centred on 32)
  int32_t delta;   // 16.16 per tick
  uint8_t finished;
};

struct Channel {
  uint8_t keyIndex;  // note - 1 of the last note given
  uint8_t updateFlags;
  Voice* voice;         // voice c, or its twin c + 32 after a hand-over
  int32_t period;       // linear: 64 a semitone, smaller is higher
  int32_t volume;       // 0..64 as a rule
  int32_t panning;      // 0..255, 255 fully left
  int32_t volumeDelta;  // this tick's tremolo / tremor offset
  int32_t periodDelta;  // this tick's arpeggio / vibrato offset; positive raises the pitch
  EnvelopeState volumeEnvelope;
  EnvelopeState panningEnvelope;
  int32_t fadeoutVolume;  // 65536 = full
  int32_t autoVibratoPosition;
  int32_t autoVibratoSweepTicks;
  uint8_t keyReleased;
  uint8_t instrumentIndex;  // instrument number - 1
  int32_t notePeriod;
  uint8_t lastEffect;
  int32_t sampleOffsetMemory;
  uint8_t portaDownMemory;
  uint8_t portaUpMemory;
  uint8_t extraFinePortaDownMemory;
  uint8_t extraFinePortaUpMemory;
  uint8_t volumeSlideMemory;
  uint8_t panningSlideMemory;
  uint8_t retrigVolumeAction;
  uint8_t retrigInterval;
  int32_t portaTargetPeriod;
  uint8_t portaSpeed;
  int8_t vibratoPosition;
  uint8_t vibratoSpeed;
  uint8_t vibratoDepth;
  int8_t tremoloPosition;
  uint8_t tremoloSpeed;
  uint8_t tremoloDepth;
  uint8_t tremorCounter;
  uint8_t tremorOnTicks;
  uint8_t tremorOffTicks;
  int32_t patternLoopRow;
  int32_t patternLoopCount;
  uint8_t waveControl;  // low nibble vibrato, high nibble tremolo
  uint8_t fineVolumeSlideMemory;
  uint8_t finePortaUpMemory;
  uint8_t finePortaDownMemory;
  uint8_t sharedMemory;  // the last non-zero parameter of the effects that share one (S3M)
  uint8_t fineVibrato;   // the vibrato is a fine one, a quarter as deep
  int32_t periodScale;   // the song's Behaviours::periodScale, for what moves its period
  uint32_t fixedHz;      // a sound from PCM: played at this rate whatever its period; else 0
};

// The cell as the channel's format plays it: an effect beyond the format's own is none, and
// an effect that shares its memory with others takes that memory's parameter for 0 (and keeps
// a parameter that is not). Row processing calls it once a row; `remember` false on the row's
// later ticks, which read what the first kept.
inline PatternCell cellAsPlayed(const Behaviours& behaviours, Channel& c, const PatternCell& cell,
                                bool remember) {
  PatternCell played = cell;
  if (played.effect > behaviours.highestEffect) {
    played.effect = 0;
    played.effectParam = 0;
  } else if ((behaviours.sharedMemoryEffects >> played.effect & 1) != 0) {
    if (played.effectParam == 0 || !remember)
      played.effectParam = c.sharedMemory;
    else
      c.sharedMemory = played.effectParam;
  }
  return played;
}

struct ResolvedSample {
  const Instrument* instrument;
  const Sample* sample;
};

// The instrument and sample the channel plays on this tick; placeholders where missing.
ResolvedSample resolveSample(const Song& song, const Channel& channel);

// What an instrument number resets: volume, panning, envelopes, fadeout, auto-vibrato.
// With `samplePanning` the channel takes its panning from the sample too (Behaviours).
void resetChannel(Channel& channel, const Sample& sample, bool samplePanning = true);

// Takes `flags` out of the channel's updateFlags: the voice update will not do those.
inline void removeFlags(Channel& channel, uint8_t flags) {
  channel.updateFlags &= static_cast<uint8_t>(~flags);
}

}  // namespace capsule
