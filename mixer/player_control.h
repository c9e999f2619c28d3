// What other threads ask of a player, and what they read of it: jumps and volume changes,
// taken by the renderer at the next row or tick it renders, and the status of a block.
#pragma once

#include <cstdint>

#include "capsule/capsule.h"
#include "replayer/player.h"

namespace capsule {

// The status of the block `record` describes, in `song`; `playing` set, `paused` not.
PlaybackStatus statusOf(const Song& song, const PositionRecord& record);

// A channel's status in the block `record` describes, with `player`'s settings for it.
ChannelStatus channelStatusOf(const Player& player, const PositionRecord& record, uint32_t channel);

// playerStatus, channelStatus, the channel settings, and jumps and volume changes for a
// player: capsule/capsule.h.

}  // namespace capsule
