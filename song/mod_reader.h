// Reads a ProTracker or NoiseTracker module (15 or 31 samples, 1 to 32 channels) into the same
// plain records as an XM module: each sample an instrument of its own, each cell's period a
// note, the effects as they are numbered in both formats, and the Amiga channel layout.
#pragma once

#include <cstdint>

#include "song/xm_reader.h"

namespace capsule {

// True when the bytes carry a 31-sample module's tag (M.K., FLT4, 8CHN, 16CH, ...) in its place.
bool looksLikeMod(const uint8_t* bytes, uint64_t size);

// True when the bytes read as a 15-sample module (no tag: recognised by what its header
// holds), which no other format claims.
bool looksLikeOldMod(const uint8_t* bytes, uint64_t size);

// A 31-sample module (with a tag); false, with the offset and the reason in `error`, for
// anything truncated or inconsistent.
bool readMod(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error);
// The same for a 15-sample module.
bool readOldMod(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error);

}  // namespace capsule
