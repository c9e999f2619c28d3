// Loading a song from bytes in memory, with why it failed: for the C++ and the C interface.
#pragma once

#include <cstdint>
#include <string>

#include "song/song.h"

namespace capsule {

enum class LoadFailure { none, data, memory };

// An XM module or a song image, told apart by content; null with `reason` and `failure`.
Song* loadModuleFrom(const void* bytes, uint64_t size, std::string& reason, LoadFailure& failure);

}  // namespace capsule
