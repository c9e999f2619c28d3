// The device-independent half of the output: sizing for a rate, starting a song with its
// pre-render, rendering on, releasing, and the position queries. The real device and the
// offline renderer both drive playback through these, so both get the same blocks in the
// same order.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

// Sizes blocks and ring for `rate`.
void configureOutput(int32_t rate);

// Makes the output's player for `song`, at its start with `globalVolume`, and allocates the
// ring and the position records: block 0 is the next to render. False, with nothing kept,
// when memory runs out.
bool beginPlayback(Song* song, int32_t globalVolume);

// beginPlayback, then renders every block of the ring once, in order.
bool preparePlayback(Song* song, int32_t globalVolume);

// Releases the player and the position records; the ring stays.
void releasePlayback();

// Releases the PCM ring once no device can read it any more.
void releaseRing();

// Position of the block being heard; 0 when `enabled` is 0 or nothing plays.
uint32_t currentOrder(uint32_t enabled);
uint32_t currentRow(uint32_t enabled);
uint32_t currentTimeMs(uint32_t enabled);
// currentStatus, jumpToOrder, jumpToRow, changeGlobalVolume: capsule/capsule.h.

}  // namespace capsule
