// What other threads ask of a player, and what they read of it: jumps and volume changes,
// taken by the renderer at the next row or tick it renders, and the status of a block.
#pragma once

#include <cstdint>

#include "capsule/capsule.h"
#include "replayer/player.h"

namespace capsule {

// The status of the block `record` describes, in `song`; `playing` set, `paused` not.
PlaybackStatus statusOf(const Song& song, const PositionRecord& record);

// The status of the last block the player rendered for a caller's buffer.
PlaybackStatus playerStatus(const Player& player);

// As the host interface's jumpToRow, jumpToOrder and changeGlobalVolume, for this player.
void jumpToRow(Player& player, uint32_t order, uint32_t row);
void jumpToOrder(Player& player, uint32_t order);
void changeGlobalVolume(Player& player, int32_t delta);

}  // namespace capsule
