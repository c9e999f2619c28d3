// Builds a Song from a song image in one pass, decoding every sample, and releases it.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

// `image` is the first byte of a song image. The image is trusted: images from outside the
// build go through validateSongImage first. Never returns null unless memory runs out.
Song* loadSong(const uint8_t* image);

// Stops playback of the song and releases it with everything it owns.
void freeSong(Song* song);

}  // namespace capsule
