// Carries a channel's state into the mixer voice it drives: note start with the hand-over to
// the twin voice, volume and target gains, panning, pitch, and the rewind after an offset
// past the end.
#pragma once

#include <cstdint>

#include "replayer/sequencer.h"

namespace capsule {

// `sample` is the one the channel's instrument maps its key to on this tick (never null).
void updateVoice(Channel& channel, const Sample& sample, const Sequencer& sequencer);
// The same at a global volume of the caller's (a sound effect's, not the song's).
void updateVoiceAt(Channel& channel, const Sample& sample, const Sequencer& sequencer,
                   int32_t globalVolume);

// Sets the voice's target gains from its volume and panning, as `rendition` hears them, scaled by
// the listener's gain for its channel (0..1; exactly the song's at 1).
void setGains(Voice& voice, float channelGain, Rendition rendition);

// 2^x, computed the same way on every platform and rounded once to a float.
float powerOfTwo(float x);

// The same value by a series of basic operations alone: the definition powerOfTwo keeps to.
float powerOfTwoBySeries(float x);

// That series' value before it is rounded to a float (the periods of notes in tune need it).
double powerOfTwoInDouble(double x);

}  // namespace capsule
