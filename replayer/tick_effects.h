// Tick processing: the effects on a row's later ticks.
#pragma once

#include "song/song.h"

namespace capsule {

void processTick(Song* song);

}  // namespace capsule
