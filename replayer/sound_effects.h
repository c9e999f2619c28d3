// Sound effects: one of the song's instruments played at a note, a volume and a panning on a
// channel of its own, as a note of the song would play (envelopes, fadeout, auto-vibrato, the
// hand-over ramp), beside the song and never taken by it. Started and released at a tick
// boundary; their level is the song's full level, whatever its global volume.
#pragma once

#include <cstdint>

#include "replayer/sequencer.h"

namespace capsule {

// Starts `instrument` (1-based) at `note` (1..96) with `volume` (0..64) on sound channel
// `slot` (below kSoundChannels), panned at `panning` (0..255), or at the sample's own panning
// for -1; a note still sounding there fades out on the channel's twin. An instrument without a
// sample at that note plays nothing.
void startSoundEffect(Sequencer& sequencer, int32_t slot, uint8_t instrument, uint8_t note,
                      uint8_t volume, int32_t panning);

// Starts the only sample of `instrument` (a sound from PCM: pcm_sound.h) at its own rate with
// `volume` (0..64) on sound channel `slot`, panned at `panning` (0..255); `partner` is the
// channel of a stereo sound's other side, or -1.
void startPcmEffect(Sequencer& sequencer, int32_t slot, const Instrument& instrument,
                    uint8_t volume, int32_t panning, int32_t partner);

// Keys the sound channel's note off: its envelopes go on past their sustain and it fades out,
// or, without a volume envelope, falls silent at once.
void releaseSoundEffect(Sequencer& sequencer, int32_t slot);

// A tick of every sound channel that plays; run by the sequencer after the song's channels.
void soundEffectsTick(Sequencer& sequencer);

}  // namespace capsule
