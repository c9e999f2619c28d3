// In-memory WAVE streams for libsndfile's virtual I/O: one read-only stream over a format
// chunk and compressed bytes, and one growable stream that an encoder writes into.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace capsule {

// A complete RIFF/WAVE file image: "fmt " holding `waveFormat` exactly, then "data".
std::vector<uint8_t> buildWaveFile(const uint8_t* waveFormat, uint32_t waveFormatBytes,
                                   const uint8_t* data, uint32_t dataBytes);

// Finds a chunk of a RIFF/WAVE file image; false when the image holds no such chunk.
bool findWaveChunk(const std::vector<uint8_t>& file, const char id[4], uint32_t& offset,
                   uint32_t& size);

struct MemoryStream {
  std::vector<uint8_t> bytes;
  sf_count_t position = 0;
};

// libsndfile callbacks over a MemoryStream; writes grow it.
SF_VIRTUAL_IO memoryStreamIo();

}  // namespace capsule
