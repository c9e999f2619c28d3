// Tick processing: the effects on a row's later ticks.
#pragma once

#include "replayer/sequencer.h"

namespace capsule {

void processTick(Sequencer& sequencer);

}  // namespace capsule
