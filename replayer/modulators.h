// Periodic modulators: tone portamento, vibrato, tremolo, tremor and the instrument's
// auto-vibrato, each writing this tick's offset into the channel.
#pragma once

#include <cstdint>

#include "replayer/channel.h"

namespace capsule {

// |sin| waveform on a phase of -32..31, 0..256.
int32_t sineWave(int32_t phase);
// Ramp waveform on a phase of -32..31, 0..255.
int32_t rampWave(int32_t phase);
// Auto-vibrato sine on a phase of 0..255, -64..64.
int32_t autoVibratoSine(int32_t phase);

void stepTonePortamento(Channel& channel);
void applyVibrato(Channel& channel);
void advanceVibrato(Channel& channel);
void applyTremolo(Channel& channel);
void applyTremor(Channel& channel);
void applyAutoVibrato(Channel& channel, const Instrument& instrument);

// A volume slide whose parameter also says fine (S3M's D): xF (x not 0) slides up x once on the
// row's first tick, Fy (y not 0) down y; otherwise x0 slides up x and 0y (or xy) down y on
// each later tick.
bool isFineVolumeSlide(uint8_t param);
// One step of that slide, fine or not.
void slideVolumeOnce(Channel& channel, uint8_t param);

}  // namespace capsule
