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

}  // namespace capsule
