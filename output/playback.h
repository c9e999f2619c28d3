// The device-independent half of an output: sizing for a rate, making its players and ring for
// a song, rendering the ring, releasing them. The real device and the offline renderer both
// drive playback through these, so both get the same blocks in the same order.
#pragma once

#include <cstdint>

#include "output/output_state.h"
#include "player/player.h"

namespace capsule {

// Sizes blocks and ring for `rate` and `latencyMs` (both checked by the caller).
void configureOutput(OutputState& o, int32_t rate, uint32_t latencyMs);

// Makes the output's players for `song`, at its start with `globalVolume` and the output's
// passes, and allocates the ring and the records: block 0 is the next to render. Error::memory,
// with nothing kept, when memory runs out. `startOrder` as for playOutput.
Error beginPlayback(OutputState& o, const Song* song, int32_t globalVolume,
                    int32_t startOrder = kNoSubsong);

// A song's two players into `pair`, as beginPlayback makes them; Error::memory when memory runs
// out (what was made stays in the pair, for releasePair).
Error makePair(OutputState& o, SongPair& pair, const Song* song, int32_t globalVolume,
               int32_t startOrder);
void releasePair(SongPair& pair);

// Renders every block of the ring once, in order, from block 0.
void prerenderRing(OutputState& o);

// Releases the players, the records and the ring; nothing may render or read them any more.
void releasePlayback(OutputState& o);

}  // namespace capsule
