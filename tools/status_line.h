// capsule-play's status line: what the block being heard is, in one terminal line.
#pragma once

#include <cstdint>
#include <string>

#include "player/player.h"

namespace capsule::play {

// "NAME  8 ch  order 3/24  pattern 5  row 12  0:42.3  speed 6/125  volume 100  voices 7/64
// L|#####   | R|####    |", with " paused" after it while paused. The name is shortened (from
// the left) to keep the line within `columns` when that is above 0.
// With `durationMs` above 0 the time reads "0:42.3/1:21.5"; channels in `muted` (bit c for
// channel c + 1) are listed, and an ended song says so.
std::string statusLine(const std::string& name, const PlaybackStatus& status, int32_t columns,
                       uint32_t durationMs = 0, uint32_t muted = 0);

}  // namespace capsule::play
