// Songs from bytes in memory, in any format the engine reads: a table of formats, each a name,
// a test that recognises it from its first bytes and a loader, so a new format is one file and
// one line of the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capsule/capsule.hpp"
#include "song/song.h"

namespace capsule {

struct ModuleFormat {
  const char* name;
  bool (*recognise)(const uint8_t* data, uint64_t size);
  // The song, or null with `reason` and `error` (Error::data or Error::memory).
  Song* (*load)(const uint8_t* data, uint64_t size, std::string& reason, Error& error);
};

// The formats, tried in order.
extern const ModuleFormat kModuleFormats[];
extern const size_t kModuleFormatCount;

// The song in the first format that recognises `bytes`; null with `reason` and `error`
// (Error::data for bytes no format takes or a broken module, Error::memory). Release it with
// releaseSong.
Song* loadModuleFrom(const void* bytes, uint64_t size, std::string& reason, Error& error);

// The same where the reason is not wanted (tests, benchmarks): null on any failure.
inline Song* moduleFromBytes(const std::vector<uint8_t>& bytes) {
  std::string reason;
  Error error = Error::none;
  return loadModuleFrom(bytes.data(), bytes.size(), reason, error);
}

}  // namespace capsule
