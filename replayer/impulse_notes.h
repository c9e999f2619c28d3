// The notes of an Impulse Tracker song on the pool of voices: starting one (with the new-note
// action and the duplicate check on those before it), releasing, fading and cutting, and every
// tick the envelopes, fadeout and sample vibrato of each note carried into its mixer voice.
#pragma once

#include <cstdint>

#include "replayer/impulse.h"

namespace capsule {

// The pitch of `key` (0..119) on `sample`, linear or as an Amiga period.
int32_t impulsePitchOf(const ImpulseState& state, const ImpulseSong& song, const ImpulseSample& sample,
                       int32_t key);

// Starts `key` (the cell's note, 0..119) of the channel's instrument (or sample) on channel
// `c`, `offset` frames in; the note before it acts as its instrument says. False when the key
// maps to no sample.
bool startImpulseNote(Sequencer& sequencer, int c, int32_t key, int32_t volume, bool tonePorta,
                      uint32_t offset);

// The channel's note, or null.
ImpulseNote* channelNote(ImpulseState& state, int c);

void releaseNote(ImpulseNote& note);  // the key is let go: sustain loops end
void cutNote(ImpulseNote& note);      // silent within the ramp, then free

// Every note's envelopes, fadeout and vibrato for this tick, into its voice; the channel's
// modulations for its own note.
void updateImpulseNotes(Sequencer& sequencer);

// 0..N-1 from the player's own generator, the same at every restart.
uint32_t impulseRandom(ImpulseState& state, uint32_t n);

}  // namespace capsule
