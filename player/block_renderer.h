// Renders a player's next block, where the sequencer and the mixer meet: mixed in runs that
// never cross a tick, with the requests of other threads taken at tick boundaries, timed,
// faded, recorded and converted to 16-bit PCM.
#pragma once

#include <cstdint>

#include "player/player_state.h"

namespace capsule {

// Renders the player's next block, player.blockFrames frames, into `pcm`; returns its
// position, kept as the player's lastRecord.
const PositionRecord& renderBlock(PlayerState& player, int16_t* pcm);

// The same a piece at a time, as a caller takes it, giving the same frames: a block begun, its
// mixing continued until `target` frames of it are mixed (through the tick that crosses it;
// requests left meanwhile are taken at the next tick, and the listener's stages at the next
// piece), its frames through the listener's stages into `pcm` until `target`, its position
// measured so far, and the block closed once it is whole.
void startBlock(PlayerState& player);
void mixPiece(PlayerState& player, int32_t target);
void finishUntil(PlayerState& player, int32_t target, int16_t* pcm);
void measureProgress(PlayerState& player);
void closeBlock(PlayerState& player);

// Moves the player on by one block exactly as renderBlock would, without mixing: the replayer
// runs and the voices move in closed form. With `record`, the player's lastRecord describes
// the block, without peaks.
void skipBlock(PlayerState& player, bool record);

// The player's lastRecord as skipBlock with `record` leaves it, for where it stands now.
void recordBlock(PlayerState& player);

}  // namespace capsule
