#include "replayer/sequencer_clock.h"

namespace capsule {

// The clock is not built yet: songs load with this handler and nothing advances.
void sequencerTick(Song*) {}

}  // namespace capsule
