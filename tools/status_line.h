// capsule-play's status line: what the block being heard is, in one terminal line.
#pragma once

#include <cstdint>
#include <string>

#include "capsule/capsule.h"

namespace capsule::play {

// "NAME  8 ch  order 3/24  pattern 5  row 12  0:42.3  speed 6/125  volume 100  voices 7/64
// L|#####   | R|####    |", with " paused" after it while paused. The name is shortened (from
// the left) to keep the line within `columns` when that is above 0.
std::string statusLine(const std::string& name, const PlaybackStatus& status, int32_t columns);

}  // namespace capsule::play
