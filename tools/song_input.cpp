/*
 * Turns a file into song image bytes: an XM module is packed in memory with default options, and
 * anything else must look like a song image and pass validation before its bytes are returned
 * unchanged. Failures in reading, packing or checking come out as ToolError with the path.
 */
#include "tools/song_input.h"

#include "song/image_check.h"
#include "tools/tool_support.h"
#include "tools/xm_reader.h"
#if CAPSULE_CAN_PACK
#include "tools/song_packer.h"
#endif

namespace capsule::tools {

std::vector<uint8_t> songImageFromFile(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  if (looksLikeXm(bytes.data(), bytes.size())) {
#if CAPSULE_CAN_PACK
    // Reading and packing share one try block; only a reading error has a byte offset to put
    // before its message.
    try {
      return packXm(readXm(bytes.data(), bytes.size()), PackOptions{}).image;
    } catch (const XmError& e) {
      throw ToolError{path, "offset " + std::to_string(e.offset) + ": " + e.message, kInputStatus};
    } catch (const PackError& e) {
      throw ToolError{path, e.message, kInputStatus};
    }
#else
    throw ToolError{path, "is an XM module, and this build packs none: pack it with capsule-pack first",
                    kInputStatus};
#endif
  }
  if (!looksLikeSongImage(bytes.data(), bytes.size()))
    throw ToolError{path, "is neither an XM module nor a song image", kInputStatus};
  const ImageCheck check = validateSongImage(bytes.data(), bytes.size());
  if (!check.ok) throw ToolError{path, "not a valid song image: " + check.message, kInputStatus};
  return bytes;
}

}  // namespace capsule::tools
