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

const Failure kOutOfMemory{Error::memory, "out of memory"};

Song* loadImage(const uint8_t* data, uint64_t size, Failure& failure) {
  const ImageCheck check = validateSongImage(data, size);
  if (!check.ok) {
    failure = Failure{Error::data, check.message};  // the check names its offset itself
    return nullptr;
  }
  Song* song = buildSong(data);
  if (song == nullptr) failure = kOutOfMemory;
  return song;
}

// A module read into its records, then made a song losslessly.
Song* loadModule(const ModuleFormat& format, const uint8_t* data, uint64_t size, Failure& failure) {
#if defined(__cpp_exceptions)
  try {
#endif
    XmModule module;
    if (!format.read(data, size, module, failure)) return nullptr;
    return songFromXm(module, failure);
#if defined(__cpp_exceptions)
  } catch (const std::bad_alloc&) {  // the reader's records
    failure = kOutOfMemory;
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

Song* loadModuleFrom(const void* bytes, uint64_t size, Failure& failure) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  failure = Failure{};
  if (data == nullptr) {
    failure = Failure{Error::data, "no data"};
    return nullptr;
  }
  const ModuleFormat* format = findModuleFormat(data, size);
  if (format == nullptr) {
    failure = Failure{Error::data, kNoKnownFormat};
    return nullptr;
  }
  if (format->load != nullptr) return format->load(data, size, failure);
  return format->read != nullptr ? loadModule(*format, data, size, failure)
                                 : loadImage(data, size, failure);
}

}  // namespace capsule
