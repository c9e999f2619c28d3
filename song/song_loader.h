// Builds a Song from a song image in one pass, decoding every sample, and releases it.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

// `image` is the first byte of a song image. The image is trusted: images from outside the
// build go through validateSongImage first. Never returns null unless memory runs out.
// The song's tick handler is left for the player to set (loadSong, capsule/capsule.h).
Song* buildSong(const uint8_t* image);

// Releases the song with everything it owns; it must not be playing (freeSong stops it first).
void releaseSong(Song* song);

}  // namespace capsule
