// Renders a player's next block: mixed in runs that never cross a tick, timed, recorded
// and converted to 16-bit PCM.
#pragma once

#include <cstdint>

#include "replayer/player.h"

namespace capsule {

// Renders the player's next block, player.blockFrames frames, into `pcm`; returns its
// position, kept as the player's lastRecord.
const PositionRecord& renderBlock(PlayerState& player, int16_t* pcm);

// Moves the player on by one block exactly as renderBlock would, without mixing: the replayer
// runs and the voices move in closed form. With `record`, the player's lastRecord describes
// the block, without peaks.
void skipBlock(PlayerState& player, bool record);

// Rounds 2 * frames floats to the nearest integer (ties to even) and clips them to 16 bits.
void convertToPcm16(int16_t* destination, const float* source, int32_t frames);

}  // namespace capsule
