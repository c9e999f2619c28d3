// Row processing: a row's first tick, with notes, instruments, the volume column and the
// first-tick effects of every channel.
#pragma once

#include <cstdint>

#include "replayer/sequencer.h"

namespace capsule {

// Processes the song's current row; returns the advance base, the row from which the natural
// advance counts.
int32_t processRow(Sequencer* sequencer);

}  // namespace capsule
