// Instrument envelopes and the key-off fadeout, one step per channel and tick.
#pragma once

#include <cstdint>

#include "replayer/channel.h"

namespace capsule {

// Advances one envelope by a tick; `updateFlag` goes into the channel's updateFlags.
void stepEnvelope(Channel& channel, EnvelopeState& state, const EnvelopePoint* points,
                  uint8_t pointCount, uint8_t flags, uint8_t sustainPoint, uint8_t loopStart,
                  uint8_t loopEnd, uint8_t updateFlag);

// Both envelopes and the fadeout for this tick; `onRow` on a row's first tick.
void advanceEnvelopes(Channel& channel, const Instrument& instrument, bool onRow);

// Moves the volume envelope to `position` ticks (effect 21).
void setEnvelopePosition(Channel& channel, const Instrument& instrument, uint8_t position);

}  // namespace capsule
