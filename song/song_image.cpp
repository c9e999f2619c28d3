/*
 * Converts the records of a song image between raw bytes and plain structs, in pairs of read and
 * write functions. Each takes a pointer to the record's first byte, keeps no state and leaves the
 * position alone, so the caller steps from record to record and makes sure the bytes are there.
 * Only the song header varies in length: its headerSize decides which of the later fields are
 * taken or written. Both halves of a pair must change together.
 */
#include "song/song_image.h"

#include <algorithm>
#include <cstring>

namespace capsule {

SongHeaderRecord readSongHeader(const uint8_t* p) {
  SongHeaderRecord h{};
  // Handed on as stored, even when it exceeds the fields known here, because buildSong steps over
  // the header by this value.
  h.headerSize = readU32(p);
  constexpr uint32_t kFields = kSongHeaderLongestBytes - 4;
  uint8_t fields[kFields] = {};
  // The defaults go in before the copy, so a header long enough to hold these fields overwrites
  // them and a shorter one keeps them.
  std::memset(fields + kSongHeaderFieldBytes + 2, 128, 32);  // pannings not written: the middle
  fields[kSongHeaderFieldBytes + 2 + 32] = 64;                // a global volume not written: full
  // The test against 4 keeps the unsigned subtraction from wrapping, and the minimum keeps the
  // copy inside the array. A size of 267 copies 263 bytes and stops just before the flags; 303 and
  // 400 both copy 299.
  uint32_t count = h.headerSize > 4 ? std::min(h.headerSize - 4, kFields) : 0;
  std::memcpy(fields, p + 4, count);
  h.songLength = fields[0];
  h.restartPosition = fields[1];
  h.channelCount = fields[2];
  h.patternCount = fields[3];
  h.instrumentCount = fields[4];
  h.initialSpeed = fields[5];
  h.initialTempo = fields[6];
  std::memcpy(h.orderTable, fields + 7, sizeof h.orderTable);
  h.flags = fields[kSongHeaderFieldBytes];
  h.format = fields[kSongHeaderFieldBytes + 1];
  std::memcpy(h.channelPanning, fields + kSongHeaderFieldBytes + 2, 32);
  h.globalVolume = fields[kSongHeaderFieldBytes + 2 + 32];
  h.mixVolume = fields[kSongHeaderFieldBytes + 2 + 33];
  return h;
}

// The caller sets headerSize first and provides room for it, and for 267 bytes in any case. Only
// groups covered whole are written: a size of 290 gets the flags at p[267] and leaves p[268]
// onwards untouched.
void writeSongHeader(uint8_t* p, const SongHeaderRecord& h) {
  writeU32(p, h.headerSize);
  p[4] = h.songLength;
  p[5] = h.restartPosition;
  p[6] = h.channelCount;
  p[7] = h.patternCount;
  p[8] = h.instrumentCount;
  p[9] = h.initialSpeed;
  p[10] = h.initialTempo;
  std::memcpy(p + 11, h.orderTable, sizeof h.orderTable);
  if (h.headerSize >= kSongHeaderWithFlagsBytes) p[kSongHeaderBytes] = h.flags;
  if (h.headerSize >= kSongHeaderWithFormatBytes) {
    p[kSongHeaderWithFlagsBytes] = h.format;
    std::memcpy(p + kSongHeaderWithFlagsBytes + 1, h.channelPanning, 32);
  }
  if (h.headerSize >= kSongHeaderWithLevelsBytes) {
    p[kSongHeaderWithFormatBytes] = h.globalVolume;
    p[kSongHeaderWithFormatBytes + 1] = h.mixVolume;
  }
}

PatternHeaderRecord readPatternHeader(const uint8_t* p) {
  return {readU32(p), p[4], readU16(p + 5)};
}

void writePatternHeader(uint8_t* p, const PatternHeaderRecord& h) {
  writeU32(p, h.patternHeaderSize);
  p[4] = h.lastRow;
  writeU16(p + 5, h.packedSize);
}

namespace {
// Offsets within the 208-byte instrument block (image offset minus 10).
constexpr int kVolumeEnvelopeAt = 96;
// Each envelope has 48 bytes, room for 12 points of 4 bytes: 96 + 48 = 144, and 144 + 48 = 192.
constexpr int kPanningEnvelopeAt = 144;
constexpr int kCountsAt = 192;
constexpr int kFadeoutAt = 206;
}  // namespace

// Fills only what the block holds; sampleCount and the sample pointers stay as the caller had
// them.
void readInstrumentBlock(const uint8_t* b, Instrument& in) {
  std::memcpy(in.keymap, b, kKeymapEntries);
  for (int i = 0; i < kEnvelopePoints; ++i) {
    in.volumeEnvelope[i] = {readU16(b + kVolumeEnvelopeAt + 4 * i),
                            readU16(b + kVolumeEnvelopeAt + 4 * i + 2)};
    in.panningEnvelope[i] = {readU16(b + kPanningEnvelopeAt + 4 * i),
                             readU16(b + kPanningEnvelopeAt + 4 * i + 2)};
  }
  const uint8_t* c = b + kCountsAt;
  in.volumePointCount = c[0];
  in.panningPointCount = c[1];
  in.volumeSustainPoint = c[2];
  in.volumeLoopStart = c[3];
  in.volumeLoopEnd = c[4];
  in.panningSustainPoint = c[5];
  in.panningLoopStart = c[6];
  in.panningLoopEnd = c[7];
  in.volumeEnvelopeFlags = c[8];
  in.panningEnvelopeFlags = c[9];
  in.autoVibratoType = c[10];
  in.autoVibratoSweep = c[11];
  in.autoVibratoDepth = c[12];
  in.autoVibratoRate = c[13];
  in.fadeout = readU16(b + kFadeoutAt);
}

void writeInstrumentBlock(uint8_t* b, const Instrument& in) {
  std::memcpy(b, in.keymap, kKeymapEntries);
  for (int i = 0; i < kEnvelopePoints; ++i) {
    writeU16(b + kVolumeEnvelopeAt + 4 * i, in.volumeEnvelope[i].tick);
    writeU16(b + kVolumeEnvelopeAt + 4 * i + 2, in.volumeEnvelope[i].value);
    writeU16(b + kPanningEnvelopeAt + 4 * i, in.panningEnvelope[i].tick);
    writeU16(b + kPanningEnvelopeAt + 4 * i + 2, in.panningEnvelope[i].value);
  }
  uint8_t* c = b + kCountsAt;
  c[0] = in.volumePointCount;
  c[1] = in.panningPointCount;
  c[2] = in.volumeSustainPoint;
  c[3] = in.volumeLoopStart;
  c[4] = in.volumeLoopEnd;
  c[5] = in.panningSustainPoint;
  c[6] = in.panningLoopStart;
  c[7] = in.panningLoopEnd;
  c[8] = in.volumeEnvelopeFlags;
  c[9] = in.panningEnvelopeFlags;
  c[10] = in.autoVibratoType;
  c[11] = in.autoVibratoSweep;
  c[12] = in.autoVibratoDepth;
  c[13] = in.autoVibratoRate;
  writeU16(b + kFadeoutAt, in.fadeout);
}

SampleHeaderRecord readSampleHeader(const uint8_t* p) {
  // The braces fill the struct by position, so this order must follow the member order of
  // SampleHeaderRecord. The casts restore the sign: a byte of 0xF0 becomes -16.
  return {readU32(p),
          readU32(p + 4),
          readU32(p + 8),
          p[12],
          static_cast<int8_t>(p[13]),
          p[14],
          p[15],
          static_cast<int8_t>(p[16])};
}

void writeSampleHeader(uint8_t* p, const SampleHeaderRecord& h) {
  writeU32(p, h.storedSize);
  writeU32(p + 4, h.loopStart);
  writeU32(p + 8, h.loopEnd);
  p[12] = h.volume;
  p[13] = static_cast<uint8_t>(h.finetune);
  p[14] = h.loopType;
  p[15] = h.panning;
  p[16] = static_cast<uint8_t>(h.relativeNote);
}

SampleDataHeaderRecord readSampleDataHeader(const uint8_t* p) {
  return {readU32(p), readU32(p + 4), p[8], p[9], p[10]};
}

void writeSampleDataHeader(uint8_t* p, const SampleDataHeaderRecord& h) {
  writeU32(p, h.decodedBytes);
  writeU32(p + 4, h.compressedBytes);
  p[8] = h.codecIndex;
  p[9] = h.crossfadePercent;
  p[10] = h.amplification;
}

}  // namespace capsule
