/*
 * Defines two zero-filled constants, given external linkage by song.h's extern declarations.
 */
#include "song/song.h"

namespace capsule {

const Instrument emptyInstrument{};
const Sample silentSample{};

}  // namespace capsule
