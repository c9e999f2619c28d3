#include "replayer/tick_effects.h"

namespace capsule {

// Later-tick effects are not applied yet.
void processTick(Song*) {}

}  // namespace capsule
