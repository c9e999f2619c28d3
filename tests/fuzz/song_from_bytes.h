// Turns any bytes into a song that the format allows: the bytes choose, a builder writes. The
// render fuzzer plays what comes out, so every input is a valid song.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/fixtures/song_builder.h"

namespace capsule::fuzz {

struct FuzzSong {
  fixture::SongSpec spec;
  int32_t rate = 44100;  // output rate to render at
};

FuzzSong songFromBytes(const uint8_t* data, size_t size);

}  // namespace capsule::fuzz
