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

// Whether the row about to start (at tick 0) is one `at` waits for: any row, the first of a beat
// of rowsPerBeat rows, the first after a pattern (its end, a break or a jump), or where a pass
// ends: where a jump lands, and where a player stops for the song that follows.
bool rowStartIsDue(const Sequencer& sequencer, JumpAt at, uint32_t rowsPerBeat);

// Forgets the rows played: a new first pass begins.
void resetPasses(Sequencer& sequencer);

// The order entry and row that the next row start plays.
int32_t nextOrderOf(const Sequencer& sequencer);
int32_t nextRowOf(const Sequencer& sequencer);

}  // namespace capsule
