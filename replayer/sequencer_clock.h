// The song's clock: ticks within a row, rows within a pattern, order entries within the song.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

// Run by the renderer at every tick boundary, before the tick's frames are mixed.
void sequencerTick(Song* song);

// Sets samplesPerTick for a tempo in beats per minute at the output rate.
void setTempo(Song* song, int32_t bpm);

}  // namespace capsule
