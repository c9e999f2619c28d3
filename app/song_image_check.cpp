// The public form of the song image check, a reason as text for a host, and loading an image
// from outside through it. (A file of its own: a player that carries its song links none of it.)
#include <cstdio>

#include "capsule/capsule.h"
#include "song/image_check.h"
#include "song/song_loader.h"

namespace capsule {

bool validateSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes) {
  const ImageCheck check = validateSongImage(image, size);
  if (!check.ok && reason != nullptr && reasonBytes > 0) std::snprintf(reason, reasonBytes, "%s", check.message.c_str());
  return check.ok;
}

Song* loadSongImage(const uint8_t* image, uint64_t size, char* reason, uint32_t reasonBytes) {
  if (!validateSongImage(image, size, reason, reasonBytes)) return nullptr;
  Song* song = buildSong(image);
  if (song == nullptr && reason != nullptr && reasonBytes > 0) std::snprintf(reason, reasonBytes, "out of memory");
  return song;
}

}  // namespace capsule
