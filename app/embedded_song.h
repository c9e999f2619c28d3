// The song image the build places in the player: written by capsule-pack at build time.
#pragma once

#include <cstdint>

namespace capsule {

extern const uint8_t kEmbeddedSong[];
extern const uint32_t kEmbeddedSongSize;

}  // namespace capsule
