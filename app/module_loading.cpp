// Loading a song from bytes a host holds in memory, an XM module or a song image. (A file of its
// own: a player that carries its song links none of the module reader.)
#include "app/module_loading.h"

#include <cstdio>
#include <new>

#include "capsule/capsule.h"
#include "song/image_check.h"
#include "song/song_loader.h"
#include "song/xm_image.h"

namespace capsule {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

Song* loadImage(const uint8_t* data, uint64_t size, std::string& reason, LoadFailure& failure) {
  const ImageCheck check = validateSongImage(data, size);
  if (!check.ok) {
    reason = check.message;
    failure = LoadFailure::data;
    return nullptr;
  }
  Song* song = buildSong(data);
  failure = song != nullptr ? LoadFailure::none : LoadFailure::memory;
  if (song == nullptr) reason = kOutOfMemory;
  return song;
}

}  // namespace

Song* loadModuleFrom(const void* bytes, uint64_t size, std::string& reason, LoadFailure& failure) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  failure = LoadFailure::data;
  if (data == nullptr) {
    reason = "no data";
    return nullptr;
  }
  if (!looksLikeXm(data, size)) {
    if (looksLikeSongImage(data, size)) return loadImage(data, size, reason, failure);
    reason = "neither an XM module nor a song image";
    return nullptr;
  }
#if defined(__cpp_exceptions)
  try {
#endif
    Song* song = loadXmSong(data, size, reason);
    if (song != nullptr) failure = LoadFailure::none;
    if (reason == kOutOfMemory) failure = LoadFailure::memory;
    return song;
#if defined(__cpp_exceptions)
  } catch (const std::bad_alloc&) {  // the reader's records
    reason = kOutOfMemory;
    failure = LoadFailure::memory;
    return nullptr;
  }
#endif
}

Song* loadModule(const void* bytes, uint64_t size, char* reason, uint32_t reasonBytes) {
  std::string why;
  LoadFailure failure = LoadFailure::none;
  Song* song = loadModuleFrom(bytes, size, why, failure);
  if (song == nullptr && reason != nullptr && reasonBytes > 0) std::snprintf(reason, reasonBytes, "%s", why.c_str());
  return song;
}

}  // namespace capsule
