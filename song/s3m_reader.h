// Reads a Scream Tracker 3 module into the same plain records as an XM module: each sample an
// instrument of its own, the used channels in their order, each command a letter's effect.
#pragma once

#include <cstdint>

#include "song/xm_reader.h"

namespace capsule {

// True when the bytes carry the S3M signature ("SCRM" at 44, type 16) in its place.
bool looksLikeS3m(const uint8_t* bytes, uint64_t size);

// False, with the offset and the reason in `error`, for anything truncated or inconsistent.
bool readS3m(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error);

}  // namespace capsule
