// ADPCM encoders that search for the codes a decoder will turn back into the closest sound: a
// beam of the best code sequences so far (a pruned trellis), scored by the squared error of
// what the published decoding algorithm gives. They write the format's own layout: 256-byte
// blocks of 505 frames (IMA) and 500 frames (Microsoft, with the codec table's coefficient
// pairs; each block takes the pair and starting step that encode it best).
#pragma once

#include <cstdint>
#include <vector>

namespace capsule::tools {

std::vector<uint8_t> encodeImaAdpcmBySearch(const int16_t* pcm, uint32_t frames);
std::vector<uint8_t> encodeMsAdpcmBySearch(const int16_t* pcm, uint32_t frames);

}  // namespace capsule::tools
