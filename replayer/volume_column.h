// The volume column: set, slide and fine-slide the volume, set and slide the panning, and
// drive vibrato and tone portamento.
#pragma once

#include <cstdint>

#include "replayer/channel.h"

namespace capsule {

// The part of a volume command that acts on a row's first tick (or when a delayed note starts).
void rowVolumeCommand(Channel& channel, uint8_t command);

// The part that acts on each later tick of the row.
void tickVolumeCommand(Channel& channel, uint8_t command);

}  // namespace capsule
