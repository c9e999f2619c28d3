/*
 * Packs pattern cells and lays a song's records end to end in one growing byte vector: song
 * header, patterns, instruments with their samples, then the trailer. Counts and sizes that follow
 * from the vectors are computed here and replace what the caller's records hold. Positions are
 * kept as offsets from the start, since growing the vector can move its bytes.
 */
#include "song/image_writer.h"

#include <algorithm>

#include "song/cell_packing.h"

namespace capsule {

std::vector<uint8_t> packPatternCells(const PatternCell* cells, uint32_t count) {
  std::vector<uint8_t> out;
  bool anything = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[kMaxCellBytes];
    const uint32_t n = packCell(cells[i], bytes);
    out.insert(out.end(), bytes, bytes + n);
    // A cell that packs to a single byte counts as empty. So 256 empty cells first give 256 bytes,
    // which are then dropped, while one longer cell keeps them all.
    anything |= n > 1;
  }
  if (!anything) out.clear();
  return out;
}

std::vector<uint8_t> writeSongImage(const ImageContent& content, ImageLayout* layout) {
  ImageLayout local;
  ImageLayout& where = layout != nullptr ? *layout : local;
  where = {};
  SongHeaderRecord header = content.header;
  header.patternCount = static_cast<uint8_t>(content.patterns.size());
  header.instrumentCount = static_cast<uint8_t>(content.instruments.size());
  std::vector<uint8_t> out(kSongHeaderLongestBytes);
  writeSongHeader(out.data(), header);
  out.resize(std::min(header.headerSize, kSongHeaderLongestBytes));  // a shorter header keeps what fits

  for (const ImagePattern& pattern : content.patterns) {
    const size_t at = out.size();
    where.patternAt.push_back(static_cast<uint32_t>(at));
    out.resize(at + kPatternHeaderBytes);
    // The row count is stored less one so that 1..256 fits a byte: 64 rows are stored as 63, 256
    // as 255.
    writePatternHeader(out.data() + at,
                       {kWrittenPatternHeaderSize, static_cast<uint8_t>(pattern.rowCount - 1),
                        static_cast<uint16_t>(pattern.cells.size())});
    out.insert(out.end(), pattern.cells.begin(), pattern.cells.end());
  }

  for (const ImageInstrument& instrument : content.instruments) {
    const size_t at = out.size();
    where.instrumentAt.push_back(static_cast<uint32_t>(at));
    where.sampleHeaderAt.emplace_back();
    where.dataHeaderAt.emplace_back();
    // The writes at fixed offsets below need room even when headerSize is smaller, so the record
    // starts with at least the minimum and is set to its stated size afterwards. A larger header
    // ends in zero bytes.
    out.resize(at + std::max(instrument.headerSize, kInstrumentHeaderMinBytes));
    writeU32(out.data() + at, instrument.headerSize);
    writeU16(out.data() + at + 4, static_cast<uint16_t>(instrument.samples.size()));
    writeU32(out.data() + at + 6, kWrittenSampleHeaderSize);
    writeInstrumentBlock(out.data() + at + kInstrumentBlockOffset, instrument.fields);
    out.resize(at + instrument.headerSize);  // a header of fewer bytes keeps only what fits

    for (const ImageSample& s : instrument.samples) {
      SampleHeaderRecord h = s.header;
      h.storedSize =
          s.hasData ? kSampleDataHeaderBytes + static_cast<uint32_t>(s.compressed.size()) : 0;
      const size_t headerAt = out.size();
      where.sampleHeaderAt.back().push_back(static_cast<uint32_t>(headerAt));
      out.resize(headerAt + kSampleHeaderBytes);
      writeSampleHeader(out.data() + headerAt, h);
    }
    // An instrument's sample headers all stand before the first sample's data, so the data takes a
    // second pass, in the same sample order.
    for (const ImageSample& s : instrument.samples) {
      if (!s.hasData) {
        where.dataHeaderAt.back().push_back(0);
        continue;
      }
      const size_t dataAt = out.size();
      where.dataHeaderAt.back().push_back(static_cast<uint32_t>(dataAt));
      SampleDataHeaderRecord d = s.data;
      d.compressedBytes = static_cast<uint32_t>(s.compressed.size());
      out.resize(dataAt + kSampleDataHeaderBytes);
      writeSampleDataHeader(out.data() + dataAt, d);
      out.insert(out.end(), s.compressed.begin(), s.compressed.end());
    }
  }
  out.insert(out.end(), content.trailer.begin(), content.trailer.end());
  return out;
}

}  // namespace capsule
