// capsule-play's status line: what the block being heard is, in one terminal line.
#pragma once

#include <cstdint>
#include <string>

#include "player/player.h"

namespace capsule::play {

// What the player adds to the song's status.
struct Listening {
  uint32_t durationMs = 0;  // above 0: the time reads "0:42.3/1:21.5"
  int64_t positionMs = -1;  // the song position shown, when known; else the status's time
  uint32_t muted = 0;       // bit c: channel c + 1 muted
  uint32_t soloed = 0;      // likewise, soloed
  int32_t cursor = -1;      // the channel the keys m and s act on (0-based), or none
  double tempo = 1.0;
  int32_t pitchSemitones = 0;
  float gainDb = 0.0f;
  int32_t filterTaps = 2;     // the interpolation's length
  uint32_t separation = 100;  // percent
  std::string form;  // which form of the song is heard, for A/B: "A exact", "B packed"
};

// "order 3/24  pattern 5  row 12  1:02.3/3:20.0  paused  muted 2 5  ch 3  tempo 1.10  pitch +2
// speed 6/125  volume 100  voices 7/64  8 ch  L|#####   | R|####    |": the fields that matter
// most are kept when the line must fit within `columns` (when above 0): the time, the state,
// the channels muted and soloed and the A/B label always (the duration dropped first, then in
// short forms: "1:02.3 || m2,9 s4 A"), the meters and counts dropped first.
std::string statusLine(const PlaybackStatus& status, int32_t columns, const Listening& listening);

}  // namespace capsule::play
