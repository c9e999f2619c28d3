// The Impulse Tracker part of a song (impulse.h) as the bytes an IT song's image carries after
// its instruments, whose list is the song's samples, one each: written by the packer, checked
// by the image checker, read by the loader. Also where both the reader and the loader make a
// sample's sustain-loop record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "song/impulse.h"
#include "song/song.h"

namespace capsule {

// The layout, in the one place that knows it.
// Song: flags, global volume, mixing volume, pan spread, pattern channels, 32 channel volumes,
// 32 channel pannings, then the sample count.
inline constexpr uint32_t kImpulseSongBytes = 5 + 2 * kMaxImpulseSongChannels + 2;
// A sample: global volume, volume, panning, C-5 speed, sustain start and end, sustain type,
// vibrato speed, depth, rate and type.
inline constexpr uint32_t kImpulseSampleBytes = 3 + 4 + 4 + 4 + 1 + 4;
// An envelope: flags, count, loop start and end, sustain start and end, 25 points of a value and
// a tick.
inline constexpr uint32_t kImpulseEnvelopeBytes = 6 + 3 * kImpulseEnvelopePoints;
// An instrument: new-note action, duplicate check and action, fadeout, pitch-pan spread and
// centre, global volume, panning, random volume and panning, cutoff, resonance; the keys' notes
// and samples; three envelopes.
inline constexpr uint32_t kImpulseInstrumentBytes = 14 + 2 * kImpulseNotes + 3 * kImpulseEnvelopeBytes;

// The song's flags.
inline constexpr uint8_t kImpulseLinear = 1, kImpulseOldEffects = 2, kImpulseCompatibleGxx = 4,
                         kImpulseStereo = 8, kImpulseModPlug = 16;

// The block for `it`, whose samples are `song`'s instruments' first samples, in order (its own
// file: a player that only loads images links none of it).
std::vector<uint8_t> writeImpulseBlock(const ImpulseSong& it);

// Checks the block at `bytes` + `at` (`size` bytes in all) for `sampleCount` samples of
// `frames[i]` frames each; false with the offset and the reason (one line into `reason`, of
// `reasonSize` bytes). `end` gets where it ends.
bool checkImpulseBlock(const uint8_t* bytes, uint64_t size, uint64_t at, uint32_t sampleCount,
                       const uint32_t* frames, uint64_t& end, uint64_t& errorAt, char* reason,
                       size_t reasonSize);

// The song's Impulse Tracker part from a block the checker took; its samples are the song's
// instruments' first samples. Null when memory runs out. Released with the song.
const ImpulseSong* readImpulseBlock(const uint8_t* block, const Song& song);

// The record that plays `sample`'s frames with its sustain loop (a copy of the frames up to the
// loop's end, with its own guard frame and loop copies) into `into`; false when memory runs out.
bool makeSustainedRecord(const Sample& sample, uint32_t start, uint32_t end, bool pingPong,
                         Sample& into);

// Releases what an ImpulseSong owns (its sustain records and blocks), and the record itself.
void releaseImpulse(const ImpulseSong* it);

}  // namespace capsule
