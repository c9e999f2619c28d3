// Byte layout of a song image: the one place that knows where each field sits. The loader,
// the image checker and every writer read and write the records through these functions.
// All integers are little-endian and unaligned; records follow each other without gaps.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

inline constexpr uint32_t kSongHeaderBytes = 267;       // headerSize included
inline constexpr uint32_t kSongHeaderFieldBytes = 263;  // the fields after headerSize
// A header may carry one byte more, of flags; a header without it (every image written before
// it existed, and every linear song) reads as flags 0.
inline constexpr uint32_t kSongHeaderWithFlagsBytes = kSongHeaderBytes + 1;
inline constexpr uint8_t kSongFlagAmigaFrequencies = 1;  // periods from the Amiga table
// After the instruments, each sample's exact C-4 speed: a little-endian u32 a sample header,
// in image order (S3M's C2 speeds). Without the flag (every image written before it) the speed
// is the relative note and finetune's.
inline constexpr uint8_t kSongFlagExactSpeeds = 2;
// Then the format the song was made from (1 byte, a SongFormat) and each channel's starting
// panning (32 bytes): a header without them (every image written before them, and every XM
// song) reads as XM with every channel in the middle.
inline constexpr uint32_t kSongHeaderWithFormatBytes = kSongHeaderWithFlagsBytes + 1 + 32;
// Then the song's starting global volume (0..64) and its mix volume (a format's master volume;
// 0: none): a header without them reads as 64 and 0.
inline constexpr uint32_t kSongHeaderWithLevelsBytes = kSongHeaderWithFormatBytes + 2;
inline constexpr uint32_t kSongHeaderLongestBytes = kSongHeaderWithLevelsBytes;
inline constexpr uint32_t kPatternHeaderBytes = 7;
inline constexpr uint32_t kInstrumentHeaderBytes = 220;  // what writers produce
inline constexpr uint32_t kInstrumentBlockOffset = 10;   // keymap .. fadeout start here
inline constexpr uint32_t kInstrumentBlockBytes = 208;
inline constexpr uint32_t kInstrumentHeaderMinBytes =
    kInstrumentBlockOffset + kInstrumentBlockBytes;
inline constexpr uint32_t kInstrumentCountFieldsBytes = 6;  // size and sampleCount
inline constexpr uint32_t kSampleHeaderBytes = 17;
inline constexpr uint32_t kSampleDataHeaderBytes = 11;
inline constexpr uint32_t kWrittenPatternHeaderSize = 7;  // stored, never read
inline constexpr uint32_t kWrittenSampleHeaderSize = 40;  // stored, never read

inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void writeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct SongHeaderRecord {
  uint32_t headerSize;
  uint8_t songLength;
  uint8_t restartPosition;
  uint8_t channelCount;
  uint8_t patternCount;
  uint8_t instrumentCount;
  uint8_t initialSpeed;
  uint8_t initialTempo;
  uint8_t orderTable[256];
  uint8_t flags;  // kSongFlag..., when headerSize covers it
  uint8_t format;  // a SongFormat, when headerSize covers it; else 0, XM
  uint8_t channelPanning[32];  // likewise; else 128 each
  uint8_t globalVolume;        // likewise; else 64
  uint8_t mixVolume;           // likewise; else 0
};

struct PatternHeaderRecord {
  uint32_t patternHeaderSize;
  uint8_t lastRow;      // rows - 1
  uint16_t packedSize;  // 0 = empty pattern, no cell bytes
};

struct SampleHeaderRecord {
  uint32_t storedSize;  // 11 + compressedBytes; 0 = no data block
  uint32_t loopStart;   // frames
  uint32_t loopEnd;     // frames, just past the loop
  uint8_t volume;
  int8_t finetune;
  uint8_t loopType;  // bit 0 forward (wins), bit 1 ping-pong
  uint8_t panning;
  int8_t relativeNote;
};

struct SampleDataHeaderRecord {
  uint32_t decodedBytes;
  uint32_t compressedBytes;
  uint8_t codecIndex;
  uint8_t crossfadePercent;
  uint8_t amplification;
};

// Reads the header fields that follow headerSize, as many as headerSize covers (a shorter
// header leaves the rest 0, a longer one is cut at the fields there are). `p` is offset 0.
SongHeaderRecord readSongHeader(const uint8_t* p);
// Writes the header, headerSize included: 267 bytes, the flags byte when headerSize covers it,
// the format and channel pannings when it covers kSongHeaderWithFormatBytes, and the levels
// when it covers kSongHeaderWithLevelsBytes.
void writeSongHeader(uint8_t* p, const SongHeaderRecord& header);

PatternHeaderRecord readPatternHeader(const uint8_t* p);
void writePatternHeader(uint8_t* p, const PatternHeaderRecord& header);

// The 208-byte block from keymap to fadeout, field by field, unchanged (no doubling, no flag
// rules: those are the loader's).
void readInstrumentBlock(const uint8_t* block, Instrument& instrument);
void writeInstrumentBlock(uint8_t* block, const Instrument& instrument);

SampleHeaderRecord readSampleHeader(const uint8_t* p);
void writeSampleHeader(uint8_t* p, const SampleHeaderRecord& header);

SampleDataHeaderRecord readSampleDataHeader(const uint8_t* p);
void writeSampleDataHeader(uint8_t* p, const SampleDataHeaderRecord& header);

}  // namespace capsule
