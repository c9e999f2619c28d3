// Assembles song image bytes from records: what every writer (the packer, test fixtures)
// uses, so that only one place lays records end to end.
#pragma once

#include <cstdint>
#include <vector>

#include "song/song.h"
#include "song/song_image.h"

namespace capsule {

struct ImagePattern {
  uint32_t rowCount = 1;       // 1..256
  std::vector<uint8_t> cells;  // packed cell bytes; empty = an empty pattern (packedSize 0)
};

struct ImageSample {
  SampleHeaderRecord header{};  // storedSize is filled in from the data
  bool hasData = false;
  SampleDataHeaderRecord data{};  // compressedBytes is filled in from `compressed`
  std::vector<uint8_t> compressed;
};

struct ImageInstrument {
  uint32_t headerSize = kInstrumentHeaderBytes;
  Instrument fields{};  // keymap .. fadeout as stored
  std::vector<ImageSample> samples;
};

struct ImageContent {
  SongHeaderRecord header{};  // the counts are filled in from the vectors
  std::vector<ImagePattern> patterns;
  std::vector<ImageInstrument> instruments;
  std::vector<uint8_t> trailer;  // after the instruments: a format's own block (IT's), or none
};

// Where each record went, for reports and for tests that patch a field.
struct ImageLayout {
  std::vector<uint32_t> patternAt;
  std::vector<uint32_t> instrumentAt;
  std::vector<std::vector<uint32_t>> sampleHeaderAt;
  std::vector<std::vector<uint32_t>> dataHeaderAt;  // 0 for samples without data
};

// Packed bytes of `count` cells in the shortest form each; empty when every cell is empty.
std::vector<uint8_t> packPatternCells(const PatternCell* cells, uint32_t count);

std::vector<uint8_t> writeSongImage(const ImageContent& content, ImageLayout* layout = nullptr);

}  // namespace capsule
