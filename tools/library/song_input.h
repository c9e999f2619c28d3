// A song from a file the user names: an image checked before it is trusted, or an XM module,
// played as it reads or packed in memory as capsule-pack would embed it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "song/song.h"
#include "tools/library/song_packer.h"

namespace capsule::tools {

// The song in the file: an image, checked first, or an XM module, lossless or, with `packed`,
// packed with those options. Throws ToolError naming the file and the first thing wrong with
// it, in capsule-pack's words for a module. Release with releaseSong.
Song* songFromFile(const std::string& path, const PackOptions* packed);
// The same from `bytes` already read from `path` (named in errors).
Song* songFromBytes(const std::string& path, std::vector<uint8_t> bytes, const PackOptions* packed);

// `bytes` read from `path`, when the image checker accepts them; else throws ToolError saying
// what they are not or what is wrong.
std::vector<uint8_t> checkedImage(const std::string& path, std::vector<uint8_t> bytes);

// capsule-pack's options (--codec, --codec-for, --min-snr, --amplify, --crossfade) into `pack`;
// false for any other option. Throws a usage ToolError for a bad value.
bool parsePackOption(const std::string& arg, const std::function<std::string()>& value,
                     PackOptions& pack);

}  // namespace capsule::tools
