// The Impulse Tracker part of a song (impulse.h) as the bytes an IT song's image carries after
// its instruments, whose list is the song's samples, one each: written by the packer, checked
// by the image checker, read by the loader. Also where both the reader and the loader make a
// sample's sustain-loop record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/impulse.h"
#include "song/song.h"

namespace capsule {

// The block for `it`, whose samples are `song`'s instruments' first samples, in order.
std::vector<uint8_t> writeImpulseBlock(const ImpulseSong& it);

// Checks the block at `bytes` + `at` (`size` bytes in all) for `sampleCount` samples of
// `frames[i]` frames each; false with the offset and the reason. `end` gets where it ends.
bool checkImpulseBlock(const uint8_t* bytes, uint64_t size, uint64_t at, uint32_t sampleCount,
                       const std::vector<uint32_t>& frames, uint64_t& end, uint64_t& errorAt,
                       std::string& reason);

// The song's Impulse Tracker part from a block the checker took; its samples are the song's
// instruments' first samples. Null when memory runs out. Released with the song.
const ImpulseSong* readImpulseBlock(const uint8_t* block, const Song& song);

// The record that plays `sample`'s frames with its sustain loop (its own guard frame and
// copies) into `into`; false when memory runs out.
bool makeSustainedRecord(const Sample& sample, uint32_t start, uint32_t end, bool pingPong,
                         Sample& into);

// Releases what an ImpulseSong owns (its sustain records and blocks), and the record itself.
void releaseImpulse(const ImpulseSong* it);

}  // namespace capsule
