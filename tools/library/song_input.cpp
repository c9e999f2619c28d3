/*
 * Turns bytes the user names into a playable Song by one of three routes, and reads the packing
 * options that steer one of them. The format table decides first: bytes it has a reader for go to
 * loadModuleFrom when no options are given, or are packed in memory and built as an image when
 * they are. Everything else must pass the image checks before buildSong sees it. Bad input
 * surfaces as ToolError and exhausted memory as std::bad_alloc, so a caller never gets a null
 * song.
 */
#include "tools/library/song_input.h"

#include <new>

#include "song/codec_formats.h"
#include "song/image_check.h"
#include "song/memory.h"
#include "song/module_loading.h"
#include "song/song_loader.h"
#include "song/song_names.h"
#include "song/xm_image.h"
#include "tools/library/tool_support.h"

namespace capsule::tools {

namespace {

#if CAPSULE_CAN_PACK
// Reads and converts a module, naming the file in any error, as capsule-pack does.
template <typename Convert>
auto fromXm(const std::string& path, const std::vector<uint8_t>& bytes, Convert convert) {
  // The conversion runs inside the try as well, because readModule throws Failure while packing
  // throws PackError, and both have to leave here as one ToolError that names the file.
  try {
    return convert(readModule(bytes.data(), bytes.size()));
  } catch (const Failure& e) {
    throw ToolError{path, e.said(), kInputStatus};
  } catch (const PackError& e) {
    throw ToolError{path, e.message, kInputStatus};
  }
}

int parseCodec(const std::string& option, const std::string& name, bool allowAuto) {
  // This has to come before the lookup, which would treat "auto" as just another codec name.
  if (allowAuto && name == "auto") return kAutoCodec;
  const int codec = codecByName(name.c_str());
  if (codec == kCodecTrueSpeech)
    throw ToolError{
        {},
        option + ": no encoder exists for truespeech; choose alaw, mulaw, msadpcm, imaadpcm or gsm",
        kUsageStatus};
  // A negative result must not be passed on: kAutoCodec is -1, so a misspelt name could turn into
  // automatic choice.
  if (codec < 0)
    throw ToolError{{},
                    option + ": unknown codec '" + name + "' (alaw, mulaw, msadpcm, imaadpcm, gsm" +
                        (allowAuto ? ", auto)" : ")"),
                    kUsageStatus};
  return codec;
}
#endif

}  // namespace

std::vector<uint8_t> checkedImage(const std::string& path, std::vector<uint8_t> bytes) {
  // Asked first so that a file of some other kind is told so, rather than being reported as a
  // damaged image.
  if (!looksLikeSongImage(bytes.data(), bytes.size()))
    throw ToolError{path, std::string("is ") + kNoKnownFormat, kInputStatus};
  const ImageCheck check = validateSongImage(bytes.data(), bytes.size());
  if (!check.ok) throw ToolError{path, "not a valid song image: " + check.message, kInputStatus};
  return bytes;
}

Song* songFromFile(const std::string& path, const PackOptions* packed) {
  return songFromBytes(path, readFile(path), packed);
}

Song* songFromBytes(const std::string& path, std::vector<uint8_t> bytes, const PackOptions* packed) {
  Song* song = nullptr;
  const ModuleFormat* format = findModuleFormat(bytes.data(), bytes.size());
  // A format that is recognised but has no reader takes the image route below.
  if (format != nullptr && format->read != nullptr) {
    if (packed == nullptr) {
      Failure failure;
      song = loadModuleFrom(bytes.data(), bytes.size(), failure);
      if (song == nullptr && failure.error == Error::memory) throw std::bad_alloc();
      if (song == nullptr) throw ToolError{path, failure.said(), kInputStatus};
      return song;
    }
#if CAPSULE_CAN_PACK
    // Packed in memory from the module at hand, the song keeps the module's names, which an
    // image on disk has no room for: the header and instrument list show what the author wrote.
    SongNames* names = nullptr;
    const std::vector<uint8_t> image = fromXm(path, bytes, [&](const XmModule& m) {
      // Packing goes first: if it throws, no names have been allocated yet that would need
      // freeing. They are made in here because the module lives only as long as this call.
      std::vector<uint8_t> packedImage = packXm(m, *packed).image;
      names = makeSongNames(m);
      return packedImage;
    });
    song = buildSong(image.data());
    // The song takes the names over; when none was built they are still ours to free.
    if (song != nullptr)
      song->names = names;
    else
      freeBlock(names);
#else
    throw ToolError{path,
                    "is an XM module, and this build packs none: pack it with capsule-pack first",
                    kInputStatus};
#endif
  } else {
    // buildSong is given a pointer and no size, so the bytes have to be validated before it walks
    // them.
    const std::vector<uint8_t> image = checkedImage(path, std::move(bytes));
    song = buildSong(image.data());
  }
  if (song == nullptr) throw std::bad_alloc();
  return song;
}

bool parsePackOption(const std::string& arg, const std::function<std::string()>& value,
                     PackOptions& pack) {
  // Other options are turned away before value() is called, since calling it consumes the next
  // argument.
  if (arg != "--codec" && arg != "--codec-for" && arg != "--min-snr" && arg != "--amplify" &&
      arg != "--crossfade")
    return false;
#if CAPSULE_CAN_PACK
  if (arg == "--codec") {
    pack.codec = parseCodec(arg, value(), true);
  } else if (arg == "--codec-for") {
    const std::string v = value();
    // Split at the first '=': "3=gsm" gives instrument 3 and codec "gsm". Giving the same
    // instrument again replaces its earlier codec.
    const size_t eq = v.find('=');
    if (eq == std::string::npos)
      throw ToolError{{}, "--codec-for takes N=NAME, not '" + v + "'", kUsageStatus};
    const auto n = static_cast<uint32_t>(parseInteger(arg, v.substr(0, eq), 1, 255));
    pack.codecFor[n] = parseCodec(arg, v.substr(eq + 1), false);
  } else if (arg == "--min-snr") {
    pack.minSnrDb = parseNumber(arg, value(), -100, 200);
  } else if (arg == "--amplify") {
    pack.amplification = static_cast<uint8_t>(parseInteger(arg, value(), 0, 255));
  } else {
    pack.crossfadePercent = static_cast<uint8_t>(parseInteger(arg, value(), 0, 100));
  }
  return true;
#else
  (void)value;
  (void)pack;
  throw ToolError{{}, arg + ": this build packs none", kUsageStatus};
#endif
}

}  // namespace capsule::tools
