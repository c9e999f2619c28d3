// The song's clock: ticks within a row, rows within a pattern, order entries within the song.
#pragma once

#include "song/song.h"

namespace capsule {

// Run by the renderer at every tick boundary.
void sequencerTick(Song* song);

}  // namespace capsule
