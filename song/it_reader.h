// Reads an Impulse Tracker module into a song of its own kind (impulse.h): the used channels in
// their order, instruments or samples as the module plays them, samples decoded (the 2.14 and
// 2.15 compressed forms too), the song message, and every name.
#pragma once

#include <cstdint>
#include <string>

#include "song/failure.h"
#include "song/song.h"
#include "song/xm_reader.h"

namespace capsule {

// True when the bytes start with the IT signature.
bool looksLikeIt(const uint8_t* bytes, uint64_t size);

// The song, or null with `reason` ("offset N: what is wrong") and `error` (Error::data, or
// Error::memory). Release it with releaseSong.
Song* loadIt(const uint8_t* bytes, uint64_t size, Failure& failure);

// The module as the plain records the packer takes (the samples as instruments of one sample
// each, the IT part as the records' trailer), for packing into an image; false as readXm is.
bool readItRecords(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error);

}  // namespace capsule
