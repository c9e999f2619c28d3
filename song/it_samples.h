// An Impulse Tracker sample's frames from the bytes stored: 8 or 16 bits, signed or not, and
// the compressed forms of versions 2.14 and 2.15 (blocks of variable-width deltas).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

struct ItSampleFormat {
  bool sixteenBit;
  bool isSigned;
  bool compressed;
  bool doubleDelta;  // 2.15: the deltas of the deltas
  bool stereo;       // left frames, then right: mixed down to one channel
};

// `frames` frames decoded from `bytes` (`size` of them) into `pcm`, 16 bits each. Data that
// ends early leaves the rest silent, as the trackers play it; bits that cannot be compressed
// data are refused with the offset (from `bytes`) and the reason.
bool decodeItSample(const uint8_t* bytes, uint64_t size, uint32_t frames,
                    const ItSampleFormat& format, std::vector<int16_t>& pcm, uint64_t& errorOffset,
                    std::string& reason);

}  // namespace capsule
