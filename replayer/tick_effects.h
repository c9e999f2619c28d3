// Tick processing: the effects on a row's later ticks.
#pragma once

#include "replayer/player.h"

namespace capsule {

void processTick(PlayerState* player);

}  // namespace capsule
