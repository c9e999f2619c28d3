// Row processing: a row's first tick, with notes, instruments, the volume column and the
// first-tick effects of every channel.
#pragma once

#include <cstdint>

#include "replayer/sequencer.h"

namespace capsule {

// Processes the song's current row; returns the advance base, the row from which the natural
// advance counts.
int32_t processRow(Sequencer& sequencer);

// The words a flow map of `song` takes (Sequencer::flowMasks): one per pattern for the row
// bases, and one per pattern row.
uint32_t flowMapWords(const Song& song);
// Writes the flow map of `song` into `words` (flowMapWords of them) and points the sequencer
// at it.
void buildFlowMap(Sequencer& sequencer, uint32_t* words);

}  // namespace capsule
