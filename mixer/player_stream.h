// A player made from a song and an output rate, rendering the song into the caller's buffer.
// The stream is cut from whole blocks, so it is the same however the caller cuts it, and the
// same as the device and the offline renderer play.
#pragma once

#include <cstdint>

#include "capsule/capsule.h"
#include "replayer/player.h"

namespace capsule {

inline constexpr int32_t kBlockMs = 20;

// Frames in one kBlockMs block at `rate`, a multiple of 4.
int32_t blockFramesFor(int32_t rate);

// createPlayer, freePlayer, restartPlayer, renderFrames, renderFramesFloat: capsule/capsule.h.

}  // namespace capsule
