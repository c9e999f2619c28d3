#include "tools/song_input.h"

#include "song/image_check.h"
#include "tools/tool_support.h"

namespace capsule::tools {

std::vector<uint8_t> songImageFromFile(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  const ImageCheck check = validateSongImage(bytes.data(), bytes.size());
  if (!check.ok) throw ToolError{path, "not a valid song image: " + check.message, kInputStatus};
  return bytes;
}

}  // namespace capsule::tools
