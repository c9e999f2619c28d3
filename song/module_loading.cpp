// Loading a song from bytes a host holds in memory. (A file of its own: a player that carries
// its song links none of the module reader.)
#include "song/module_loading.h"

#include <iterator>
#include <new>

#include "song/image_check.h"
#include "song/song_loader.h"
#include "song/xm_image.h"

namespace capsule {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

Song* loadImage(const uint8_t* data, uint64_t size, std::string& reason, Error& error) {
  const ImageCheck check = validateSongImage(data, size);
  if (!check.ok) {
    reason = check.message;
    error = Error::data;
    return nullptr;
  }
  Song* song = buildSong(data);
  if (song == nullptr) {
    reason = kOutOfMemory;
    error = Error::memory;
  }
  return song;
}

Song* loadXm(const uint8_t* data, uint64_t size, std::string& reason, Error& error) {
#if defined(__cpp_exceptions)
  try {
#endif
    Song* song = loadXmSong(data, size, reason);
    if (song == nullptr) error = reason == kOutOfMemory ? Error::memory : Error::data;
    return song;
#if defined(__cpp_exceptions)
  } catch (const std::bad_alloc&) {  // the reader's records
    reason = kOutOfMemory;
    error = Error::memory;
    return nullptr;
  }
#endif
}

}  // namespace

// An XM module first: a song image has no magic number, and no module looks like one.
const ModuleFormat kModuleFormats[] = {
    {"XM module", looksLikeXm, loadXm},
    {"song image", looksLikeSongImage, loadImage},
};
const size_t kModuleFormatCount = std::size(kModuleFormats);

Song* loadModuleFrom(const void* bytes, uint64_t size, std::string& reason, Error& error) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  error = Error::data;
  if (data == nullptr) {
    reason = "no data";
    return nullptr;
  }
  for (const ModuleFormat& format : kModuleFormats) {
    if (!format.recognise(data, size)) continue;
    error = Error::none;
    return format.load(data, size, reason, error);
  }
  reason = "neither an XM module nor a song image";
  return nullptr;
}

}  // namespace capsule
