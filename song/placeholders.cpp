#include "song/song.h"

namespace capsule {

Instrument emptyInstrument{};
Sample silentSample{};

}  // namespace capsule
