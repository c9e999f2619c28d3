// The host interface's check of a song image from outside. (A file of its own: a player that
// carries its song links none of the check.)
#include <cstdio>

#include "capsule/capsule.h"
#include "song/image_check.h"

namespace capsule {

bool validateSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes) {
  const ImageCheck check =
      image != nullptr ? validateSongImage(image, size) : ImageCheck{false, 0, "no image"};
  if (!check.ok && reason != nullptr && reasonBytes > 0)
    std::snprintf(reason, reasonBytes, "%s", check.message.c_str());
  return check.ok;
}

}  // namespace capsule
