// Where one pass of a song ends: when it is about to play a row it has already played in this
// pass. Rows that a pattern loop repeats do not count (a channel's loop is under way), so a
// pass follows jumps, breaks, loops and delays as they play.
#pragma once

#include <cstdint>

#include "replayer/sequencer.h"

namespace capsule {

// Called where a row starts (tick 0, before the tick handler runs): marks the row as played and
// returns true when it had been played in this pass already; a new pass then begins with it.
bool rowEndsPass(Sequencer& sequencer);

// Whether rowEndsPass would return true here, marking nothing.
bool rowWouldEndPass(const Sequencer& sequencer);

// Forgets the rows played: a new first pass begins.
void resetPasses(Sequencer& sequencer);

// The order entry and row that the next row start plays.
int32_t nextOrderOf(const Sequencer& sequencer);
int32_t nextRowOf(const Sequencer& sequencer);

}  // namespace capsule
