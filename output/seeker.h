// Seeks for an output, on a thread of their own: the player not heard is moved to the target
// while the feeder goes on rendering the one heard, then handed to the feeder whole.
#pragma once

#include <cstdint>

#include "output/output_state.h"
#include "player/player.h"

namespace capsule {

// Asks for a seek to `frame` (checked by the caller), replacing one not yet handed over, and
// starts the seek thread when none runs. Under the output's lock, while it plays.
// Error::memory when no thread can be started.
Error requestSeek(OutputState& o, uint64_t frame);

// Cancels a seek under way and waits for the seek thread to end. Once the feeder has stopped.
void stopSeeks(OutputState& o);

}  // namespace capsule
