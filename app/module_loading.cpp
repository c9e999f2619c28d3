// Loading a song from bytes a host holds in memory, an XM module or a song image. (A file of its
// own: a player that carries its song links none of the module reader.)
#include <cstdio>
#include <new>
#include <string>

#include "capsule/capsule.h"
#include "song/image_check.h"
#include "song/xm_image.h"

namespace capsule {

namespace {

Song* refuse(const char* why, char* reason, uint32_t reasonBytes) {
  if (reason != nullptr && reasonBytes > 0) std::snprintf(reason, reasonBytes, "%s", why);
  return nullptr;
}

}  // namespace

Song* loadModule(const void* bytes, uint64_t size, char* reason, uint32_t reasonBytes) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  if (data == nullptr) return refuse("no data", reason, reasonBytes);
  if (!looksLikeXm(data, size)) {
    if (!looksLikeSongImage(data, size)) return refuse("neither an XM module nor a song image", reason, reasonBytes);
    return loadSongImage(data, size, reason, reasonBytes);
  }
#if defined(__cpp_exceptions)
  try {
#endif
    std::string error;
    Song* song = loadXmSong(data, size, error);
    if (song == nullptr) return refuse(error.c_str(), reason, reasonBytes);
    return song;
#if defined(__cpp_exceptions)
  } catch (const std::bad_alloc&) {  // the reader's records
    return refuse("out of memory", reason, reasonBytes);
  }
#endif
}

}  // namespace capsule
