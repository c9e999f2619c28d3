// Turns any bytes into a song that the format allows: the bytes choose, a builder writes. The
// render fuzzer plays what comes out, so every input is a valid song.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"

namespace capsule::fuzz {

inline constexpr uint32_t kRenderedBlocks = 120;  // the render fuzzer renders this many

struct FuzzSong {
  fixture::SongSpec spec;
  int32_t rate = 44100;  // output rate to render at
  Interpolation interpolation = Interpolation::linear;
  // What a host asks for while the song plays, before chosen blocks: jumps (to orders past the
  // song's end and rows past a pattern's end too) and global volume changes.
  std::vector<tools::JumpRequest> jumps;
  std::vector<tools::VolumeRequest> volumeChanges;
};

FuzzSong songFromBytes(const uint8_t* data, size_t size);

}  // namespace capsule::fuzz
