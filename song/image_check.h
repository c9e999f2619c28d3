// Checks a song image of known size against the limits of the format and of the song model,
// so that images from outside the build can be loaded safely.
#pragma once

#include <cstdint>
#include <string>

namespace capsule {

struct ImageCheck {
  bool ok;
  uint64_t offset;      // where the first broken limit was found
  std::string message;  // "offset N: what is wrong"; empty when ok
};

ImageCheck validateSongImage(const uint8_t* bytes, uint64_t size);

// True when the bytes begin as a song image does: a song header size the format allows. Tells
// an image with a fault from a file that is no image at all (a text, a picture).
bool looksLikeSongImage(const uint8_t* bytes, uint64_t size);

}  // namespace capsule
