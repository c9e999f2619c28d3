// The public form of the song image check: a reason as text for a host.
#include <cstdio>

#include "capsule/capsule.h"
#include "song/image_check.h"

namespace capsule {

bool validateSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes) {
  const ImageCheck check = validateSongImage(image, size);
  if (!check.ok && reason != nullptr && reasonBytes > 0) std::snprintf(reason, reasonBytes, "%s", check.message.c_str());
  return check.ok;
}

}  // namespace capsule
