#include "song/it_samples.h"

#include <algorithm>

namespace capsule {

namespace {

// Bits taken lowest first from each byte, within one block.
struct BitReader {
  const uint8_t* bytes;
  uint32_t size;
  uint32_t at = 0;  // bits read
  bool ran = false;  // asked for bits past the block

  uint32_t take(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++at) {
      if (at / 8 >= size) {
        ran = true;
        return value;
      }
      value |= static_cast<uint32_t>(bytes[at / 8] >> (at % 8) & 1) << i;
    }
    return value;
  }
};

// One compressed block of `count` frames into `out` (each channel's frames, 8 or 16 bits).
// The width of the deltas starts at one more than the sample's bits and changes by the codes
// the format keeps for it: a lone top bit at widths below 7, a range just below the top at 7
// up to the full width, the top bit at one above it.
bool decodeBlock(BitReader& bits, uint32_t count, bool wide, bool doubleDelta, int16_t* out,
                 std::string& reason) {
  const uint32_t full = wide ? 16 : 8;
  uint32_t width = full + 1;
  int32_t delta = 0, deltaOfDelta = 0;
  for (uint32_t k = 0; k < count;) {
    if (width == 0 || width > full + 1) {
      reason = "compressed sample: a delta width of " + std::to_string(width);
      return false;
    }
    uint32_t v = bits.take(width);
    if (bits.ran) return true;  // the block's bytes end: the rest stays silent
    if (width < 7) {
      if (v == 1u << (width - 1)) {
        const uint32_t next = bits.take(wide ? 4 : 3) + 1;
        width = next < width ? next : next + 1;
        continue;
      }
    } else if (width <= full) {
      const uint32_t border = ((wide ? 0xFFFFu : 0xFFu) >> (full + 1 - width)) - (wide ? 8 : 4);
      if (v > border && v <= border + (wide ? 16 : 8)) {
        const uint32_t next = v - border;
        width = next < width ? next : next + 1;
        continue;
      }
    } else if ((v & (1u << full)) != 0) {
      width = (v + 1) & 0xFF;
      continue;
    }
    int32_t value;
    if (width < full) {  // sign-extended from its width
      const uint32_t shift = 32 - width;
      value = static_cast<int32_t>(v << shift) >> shift;
    } else {
      value = wide ? static_cast<int16_t>(v) : static_cast<int8_t>(v);
    }
    delta = wide ? static_cast<int16_t>(delta + value) : static_cast<int8_t>(delta + value);
    deltaOfDelta = wide ? static_cast<int16_t>(deltaOfDelta + delta)
                        : static_cast<int8_t>(deltaOfDelta + delta);
    const int32_t sample = doubleDelta ? deltaOfDelta : delta;
    out[k++] = static_cast<int16_t>(wide ? sample : sample * 256);
  }
  return true;
}

// One channel's frames compressed: blocks of 0x8000 frames (8 bits) or 0x4000 (16), each after
// its 16-bit byte count. Returns where the channel's data ended.
bool decodeCompressed(const uint8_t* bytes, uint64_t size, uint64_t& at, uint32_t frames,
                      const ItSampleFormat& f, int16_t* out, uint64_t& errorOffset,
                      std::string& reason) {
  const uint32_t blockFrames = f.sixteenBit ? 0x4000 : 0x8000;
  for (uint32_t done = 0; done < frames;) {
    if (at + 2 > size) return true;  // the file ends: silence
    const uint32_t blockBytes = static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(blockBytes, size - at));
    BitReader bits{bytes + at, available};
    const uint32_t count = std::min(blockFrames, frames - done);
    if (!decodeBlock(bits, count, f.sixteenBit, f.doubleDelta, out + done, reason)) {
      errorOffset = at + bits.at / 8;
      return false;
    }
    at += blockBytes;
    done += count;
  }
  return true;
}

}  // namespace

bool decodeItSample(const uint8_t* bytes, uint64_t size, uint32_t frames,
                    const ItSampleFormat& f, std::vector<int16_t>& pcm, uint64_t& errorOffset,
                    std::string& reason) {
  const uint32_t channels = f.stereo ? 2 : 1;
  std::vector<int16_t> decoded(static_cast<size_t>(frames) * channels, 0);
  if (f.compressed) {
    uint64_t at = 0;
    for (uint32_t c = 0; c < channels; ++c)
      if (!decodeCompressed(bytes, size, at, frames, f, decoded.data() + size_t{c} * frames,
                            errorOffset, reason))
        return false;
  } else {
    const uint32_t width = f.sixteenBit ? 2 : 1;
    const uint64_t stored = std::min<uint64_t>(uint64_t{frames} * channels, size / width);
    for (uint64_t k = 0; k < stored; ++k) {
      int32_t v;
      if (f.sixteenBit) {
        const auto raw = static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
        v = f.isSigned ? static_cast<int16_t>(raw) : raw - 32768;
      } else {
        v = (f.isSigned ? static_cast<int8_t>(bytes[k]) : bytes[k] - 128) * 256;
      }
      decoded[k] = static_cast<int16_t>(v);
    }
  }
  if (f.compressed && !f.isSigned)  // compressed data is unsigned only in name: flip it back
    for (int16_t& v : decoded) v = static_cast<int16_t>(v ^ 0x8000);
  pcm.resize(frames);
  for (uint32_t k = 0; k < frames; ++k)
    pcm[k] = f.stereo ? static_cast<int16_t>((decoded[k] + decoded[size_t{frames} + k]) >> 1)
                      : decoded[k];
  return true;
}

}  // namespace capsule
