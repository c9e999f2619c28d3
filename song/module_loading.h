// Songs from bytes in memory, in any format the engine reads: a table of formats, each a name,
// a test that recognises it from its first bytes and a loader, so a new format is one file and
// one line of the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/failure.h"
#include "song/song.h"
#include "song/xm_reader.h"

namespace capsule {

struct ModuleFormat {
  const char* name;        // "XM module", "song image"
  const char* extensions;  // the file name endings it is usually saved with, for folder listings
  bool (*recognise)(const uint8_t* data, uint64_t size);
  // A module's reader, into the records the packer and the lossless loader take; null for a
  // song image, which is loaded as it is.
  bool (*read)(const uint8_t* data, uint64_t size, XmModule& module, Failure& error);
  // A reader that makes the song itself, for a format whose song is more than the records
  // above (IT); else null, and the records become the song.
  Song* (*load)(const uint8_t* data, uint64_t size, Failure& failure);
};

// The formats, tried in order.
extern const ModuleFormat kModuleFormats[];
extern const size_t kModuleFormatCount;

// What a loader says of bytes no format takes.
inline constexpr const char* kNoKnownFormat = "neither a module (XM, MOD, S3M, IT) nor a song image";

// The first format that recognises `bytes`, or null.
const ModuleFormat* findModuleFormat(const uint8_t* data, uint64_t size);

// Whether a file named `name` is one of the formats by its ending ("song.mod"), for listing a
// folder; what it holds decides how it is read.
bool hasModuleExtension(const std::string& name);

// The song in the first format that recognises `bytes`; null with `failure` filled
// (Error::data for bytes no format takes or a broken module, Error::memory). Release it with
// releaseSong.
Song* loadModuleFrom(const void* bytes, uint64_t size, Failure& failure);

// The same where the reason is not wanted (tests, benchmarks): null on any failure.
inline Song* moduleFromBytes(const std::vector<uint8_t>& bytes) {
  Failure failure;
  return loadModuleFrom(bytes.data(), bytes.size(), failure);
}

}  // namespace capsule
