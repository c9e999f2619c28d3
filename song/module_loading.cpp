// Loading a song from bytes a host holds in memory. (A file of its own: a player that carries
// its song links none of the module reader.)
#include "song/module_loading.h"

#include <iterator>
#include <new>

#include <cctype>

#include "song/image_check.h"
#include "song/it_reader.h"
#include "song/mod_reader.h"
#include "song/s3m_reader.h"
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

// A module read into its records, then made a song losslessly.
Song* loadModule(const ModuleFormat& format, const uint8_t* data, uint64_t size, std::string& reason,
                 Error& error) {
#if defined(__cpp_exceptions)
  try {
#endif
    XmModule module;
    XmError failure;
    if (!format.read(data, size, module, failure)) {
      reason = "offset " + std::to_string(failure.offset) + ": " + failure.message;
      error = Error::data;
      return nullptr;
    }
    Song* song = songFromXm(module, reason);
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

// The modules with a signature first; a song image has no magic number, and no module looks like
// one; a 15-sample module has no signature either, and is recognised by what its header holds.
const ModuleFormat kModuleFormats[] = {
    {"XM module", "xm", looksLikeXm, readXm, nullptr},
    {"MOD module", "mod", looksLikeMod, readMod, nullptr},
    {"S3M module", "s3m", looksLikeS3m, readS3m, nullptr},
    {"IT module", "it", looksLikeIt, readItRecords, loadIt},
    {"song image", "img", looksLikeSongImage, nullptr, nullptr},
    {"15-sample MOD module", "mod", looksLikeOldMod, readOldMod, nullptr},
};
const size_t kModuleFormatCount = std::size(kModuleFormats);

const ModuleFormat* findModuleFormat(const uint8_t* data, uint64_t size) {
  if (data == nullptr) return nullptr;
  for (const ModuleFormat& format : kModuleFormats)
    if (format.recognise(data, size)) return &format;
  return nullptr;
}

bool hasModuleExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ending = name.substr(dot + 1);
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const ModuleFormat& format : kModuleFormats)
    if (ending == format.extensions) return true;
  return false;
}

Song* loadModuleFrom(const void* bytes, uint64_t size, std::string& reason, Error& error) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  error = Error::data;
  if (data == nullptr) {
    reason = "no data";
    return nullptr;
  }
  const ModuleFormat* format = findModuleFormat(data, size);
  if (format == nullptr) {
    reason = kNoKnownFormat;
    return nullptr;
  }
  error = Error::none;
  if (format->load != nullptr) return format->load(data, size, reason, error);
  return format->read != nullptr ? loadModule(*format, data, size, reason, error)
                                 : loadImage(data, size, reason, error);
}

}  // namespace capsule
