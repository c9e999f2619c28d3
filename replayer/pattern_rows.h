// Where processRow and processTick find the cells of the row being played.
#pragma once

#include "replayer/sequencer.h"

namespace capsule {

// The first cell of the song's current row, channel 0 first; null when the pattern has no
// cell storage. A missing pattern, or a row beyond the pattern's end, reads as empty cells.
const PatternCell* currentRowCells(const Sequencer& sequencer);

// A note of 98 and above names nothing: such a cell is played as an empty one.
const PatternCell& playableCell(const PatternCell& cell);

}  // namespace capsule
