// A song image from a file the user names: an image checked before it is trusted, or an XM
// module packed in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capsule::tools {

// Throws ToolError naming the file and the first thing wrong with it.
std::vector<uint8_t> songImageFromFile(const std::string& path);

}  // namespace capsule::tools
