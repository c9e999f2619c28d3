/*
 * Builds and searches RIFF/WAVE images in memory, and lets libsndfile treat a byte vector as a
 * file. Its callbacks get the MemoryStream back through the user pointer, so that object must
 * outlive the open sound file. They share one position: seeking sets it, reading and writing
 * advance it.
 */
#include "platform/linux/wave_stream.h"

#include <algorithm>
#include <cstring>

namespace capsule {

namespace {

void append(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + size);
}

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  append(out, b, 4);
}

uint32_t readLe32(const uint8_t* p) {
  // The top byte is cast before its shift, since as an int a value of 0x80 or more would reach the
  // sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

MemoryStream& streamOf(void* user) { return *static_cast<MemoryStream*>(user); }

sf_count_t streamLength(void* user) { return static_cast<sf_count_t>(streamOf(user).bytes.size()); }

sf_count_t streamSeek(sf_count_t offset, int whence, void* user) {
  MemoryStream& s = streamOf(user);
  sf_count_t base = whence == SEEK_CUR   ? s.position
                    : whence == SEEK_END ? static_cast<sf_count_t>(s.bytes.size())
                                         : 0;
  // Held at 0 from below but not at the end, so the position may lie past the last byte.
  s.position = std::max<sf_count_t>(0, base + offset);
  return s.position;
}

sf_count_t streamRead(void* out, sf_count_t count, void* user) {
  MemoryStream& s = streamOf(user);
  const sf_count_t size = static_cast<sf_count_t>(s.bytes.size());
  // With 10 bytes, position 7 and count 8, this reads 3; a position past the end reads 0.
  const sf_count_t n = std::clamp<sf_count_t>(size - s.position, 0, count);
  if (n > 0) std::memcpy(out, s.bytes.data() + s.position, static_cast<size_t>(n));
  s.position += n;
  return n;
}

sf_count_t streamWrite(const void* in, sf_count_t count, void* user) {
  MemoryStream& s = streamOf(user);
  const size_t end = static_cast<size_t>(s.position + count);
  // Writing inside the stream overwrites; writing past its end grows it, with any gap left by a
  // seek filled with zeros.
  if (s.bytes.size() < end) s.bytes.resize(end);
  std::memcpy(s.bytes.data() + s.position, in, static_cast<size_t>(count));
  s.position += count;
  return count;
}

sf_count_t streamTell(void* user) { return streamOf(user).position; }

}  // namespace

std::vector<uint8_t> buildWaveFile(const uint8_t* waveFormat, uint32_t waveFormatBytes,
                                   const uint8_t* data, uint32_t dataBytes) {
  // RIFF chunks begin at even offsets: an odd one gets a pad byte, which its own size field leaves
  // out but the RIFF size includes. An 18-byte format with 5 data bytes gives a RIFF size of 44 in
  // a 52-byte image.
  const uint32_t fmtPadded = waveFormatBytes + (waveFormatBytes & 1);
  const uint32_t dataPadded = dataBytes + (dataBytes & 1);
  std::vector<uint8_t> out;
  out.reserve(20 + fmtPadded + 8 + dataPadded);
  append(out, "RIFF", 4);
  appendU32(out, 4 + 8 + fmtPadded + 8 + dataPadded);
  append(out, "WAVE", 4);
  append(out, "fmt ", 4);
  appendU32(out, waveFormatBytes);
  append(out, waveFormat, waveFormatBytes);
  if (waveFormatBytes & 1) out.push_back(0);
  append(out, "data", 4);
  appendU32(out, dataBytes);
  append(out, data, dataBytes);
  if (dataBytes & 1) out.push_back(0);
  return out;
}

bool findWaveChunk(const std::vector<uint8_t>& file, const char id[4], uint32_t& offset,
                   uint32_t& size) {
  // The first chunk follows the 12 bytes of "RIFF", size and "WAVE", which are not checked.
  size_t p = 12;
  while (p + 8 <= file.size()) {
    const uint32_t chunkSize = readLe32(file.data() + p + 4);
    if (std::memcmp(file.data() + p, id, 4) == 0) {
      // The loop condition keeps this subtraction from wrapping.
      if (chunkSize > file.size() - p - 8) return false;
      offset = static_cast<uint32_t>(p + 8);
      size = chunkSize;
      return true;
    }
    p += 8 + static_cast<size_t>(chunkSize) + (chunkSize & 1);
  }
  return false;
}

SF_VIRTUAL_IO memoryStreamIo() {
  return {streamLength, streamSeek, streamRead, streamWrite, streamTell};
}

}  // namespace capsule
