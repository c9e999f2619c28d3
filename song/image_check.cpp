/*
 * Walks a song image from front to back and checks its sizes, counts, indexes and ranges without
 * changing it. One Reader goes through the steps; the first check that fails records its offset
 * and reason there and returns false, and the callers stop at once. A running position moves past
 * the header, the patterns, the instruments, then the optional exact speeds and the Impulse
 * Tracker block, and must end exactly at the image's size. The order is fixed, since the header's
 * counts drive the later loops and each part starts where the one before it ended.
 */
#include "song/image_check.h"

#include <cstdarg>
#include <cstdio>

#include "song/cell_packing.h"
#include "song/codec_formats.h"
#include "song/impulse_block.h"
#include "song/song_image.h"

namespace capsule {

namespace {

constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kSongHeaderMinBytes = 11;  // every field before the order table

// Borrows the bytes. The result starts as a pass, so a walk in which no check fails returns it
// untouched.
struct Reader {
  const uint8_t* bytes;
  uint64_t size;
  ImageCheck result{true, 0, {}};

  // Returns false in every case, so that a check can end with `return r.fail(...)`. A later call
  // would overwrite the first reason, hence callers must stop at a failure. Text beyond 255
  // characters is cut. The attribute's 3 and 4 count the implicit `this` as argument 1.
  bool fail(uint64_t at, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    result = {false, at, "offset " + std::to_string(at) + ": " + text};
    return false;
  }

  // Compares by subtraction because `at + count` could wrap. With size 100 and at 90, a count of
  // 20 is tested against the 10 bytes left; `at <= size` must come first or the difference itself
  // would wrap.
  bool has(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }

  bool need(uint64_t at, uint64_t count, const char* what) {
    if (has(at, count)) return true;
    return fail(at, "%s runs past the end of the image (%llu bytes needed, %llu left)", what,
                static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(at < size ? size - at : 0));
  }
};

bool checkHeader(Reader& r, SongHeaderRecord& header) {
  if (!r.need(0, 4, "song header")) return false;
  // The size field is read alone first, as the limits on it must hold before the whole record is
  // read.
  header.headerSize = readU32(r.bytes);
  if (header.headerSize > kSongHeaderLongestBytes)
    return r.fail(0, "song header is %u bytes, longer than %u", header.headerSize,
                  kSongHeaderLongestBytes);
  if (header.headerSize < kSongHeaderMinBytes)
    return r.fail(0, "song header is %u bytes, too short to hold the song's counts",
                  header.headerSize);
  if (!r.need(0, header.headerSize, "song header")) return false;
  header = readSongHeader(r.bytes);
  // Must come before behavioursOf, which answers an unknown format with the first row, XM's,
  // instead of failing.
  if (header.format >= kSongFormatCount)
    return r.fail(kSongHeaderWithFlagsBytes, "format %u is none this player knows", header.format);
  if (header.songLength == 0) return r.fail(4, "song length is 0");
  if (header.restartPosition >= header.songLength)
    return r.fail(5, "restart position %u is not below the song length %u", header.restartPosition,
                  header.songLength);
  if (header.channelCount < 1 || header.channelCount > kMaxChannels)
    return r.fail(6, "channel count %u is outside 1..%u", header.channelCount, kMaxChannels);
  const bool markers = behavioursOf(static_cast<SongFormat>(header.format)).orderMarkers;
  for (uint32_t i = 0; i < header.songLength; ++i) {
    // Where the format has order markers, these entries name no pattern. In XM and MOD the same
    // numbers are ordinary patterns and must be below the pattern count.
    if (markers && header.orderTable[i] >= kSkipOrder) continue;  // passed over, or the end
    if (header.orderTable[i] >= header.patternCount)
      return r.fail(11 + i, "order entry %u names pattern %u, but there are %u patterns", i,
                    header.orderTable[i], header.patternCount);
  }
  return true;
}

// Moves `p` past the pattern's header and cells, to where the next part starts.
bool checkPattern(Reader& r, uint64_t& p, uint32_t index, uint32_t channelCount) {
  if (!r.need(p, kPatternHeaderBytes, "pattern header")) return false;
  const PatternHeaderRecord header = readPatternHeader(r.bytes + p);
  const uint64_t start = p;
  p += kPatternHeaderBytes;
  // A pattern with a packed size of 0 has no cell bytes at all, so the next part follows its
  // header directly.
  if (header.packedSize == 0) return true;
  const uint64_t cellsAt = p;
  // The header keeps the last row's number, not the row count: a last row of 63 with 4 channels
  // means 4 x 64 = 256 cells.
  const uint32_t cells = channelCount * (header.lastRow + 1u);
  for (uint32_t i = 0; i < cells; ++i) {
    // The first byte must be present before cellBytes can tell the cell's length from it. Cells
    // run channel by channel within a row: with 4 channels, cell 9 is row 2, channel 1.
    if (!r.has(p, 1) || !r.has(p, cellBytes(r.bytes[p])))
      return r.fail(p, "pattern %u: cell of row %u, channel %u runs past the end of the image",
                    index, i / channelCount, i % channelCount);
    p += cellBytes(r.bytes[p]);
  }
  // `p` moved by the cells' own lengths, so this catches a packed size that disagrees with them;
  // skipping by that size would land elsewhere.
  if (p - cellsAt != header.packedSize)
    return r.fail(start + 5, "pattern %u: packed size %u, but its cells take %llu bytes", index,
                  header.packedSize, static_cast<unsigned long long>(p - cellsAt));
  return true;
}

bool checkEnvelope(Reader& r, uint64_t at, uint32_t index, const char* name,
                   const EnvelopePoint* points, uint8_t count, uint8_t loopStart, uint8_t flags) {
  // Tested even for an envelope that is switched off, and before the loop below uses the count to
  // index the points.
  if (count > kEnvelopePoints)
    return r.fail(at, "instrument %u: %s envelope has %u points, more than %d", index, name, count,
                  kEnvelopePoints);
  // The loader switches off an envelope of fewer than two points; its other fields are unused.
  if (count < 2 || (flags & kEnvelopeOn) == 0) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (points[i].value > 64)
      return r.fail(at, "instrument %u: %s envelope point %u has value %u, above 64", index, name,
                    i, points[i].value);
    // Equal ticks pass: 0, 10, 10 is accepted, while 0, 10, 5 fails at point 2.
    if (i > 0 && points[i].tick < points[i - 1].tick)
      return r.fail(at, "instrument %u: %s envelope point %u goes back in time", index, name, i);
  }
  // The sustain point and loop end have no limit: one at or past the last point is never
  // reached.
  if ((flags & kEnvelopeLoop) && loopStart >= count)
    return r.fail(at, "instrument %u: %s envelope loop start %u is not below %u points", index,
                  name, loopStart, count);
  return true;
}

// Frames the codec can deliver from `compressedBytes`, a partial last block counted whole.
uint64_t deliverableFrames(uint32_t codecIndex, uint32_t compressedBytes) {
  // The codec index must already be checked: for an unknown one the shape is all zeros and the
  // next line would divide by 0.
  const CodecBlockShape shape = codecBlockShape(codecIndex);
  // For GSM's 65-byte blocks of 320 frames, 66 bytes give (66 + 64) / 65 = 2 blocks, so 640
  // frames. The 64-bit sum can't wrap.
  const uint64_t blocks = (uint64_t{compressedBytes} + shape.blockBytes - 1) / shape.blockBytes;
  return blocks * shape.framesPerBlock;
}

bool checkSampleData(Reader& r, uint64_t at, uint32_t index, uint32_t slot,
                     const SampleHeaderRecord& header) {
  if (!r.need(at, kSampleDataHeaderBytes, "sample data header")) return false;
  const SampleDataHeaderRecord data = readSampleDataHeader(r.bytes + at);
  // The stored size counts the data header too. The sum is taken in 64 bits, so a huge compressed
  // size can't wrap round to match a small stored size.
  if (header.storedSize != kSampleDataHeaderBytes + uint64_t{data.compressedBytes})
    return r.fail(at + 4, "instrument %u sample %u: stored size %u is not 11 + %u compressed bytes",
                  index, slot, header.storedSize, data.compressedBytes);
  if (!r.need(at, header.storedSize, "sample data")) return false;
  if (data.codecIndex >= kCodecCount)
    return r.fail(at + 8, "instrument %u sample %u: codec index %u is above %u", index, slot,
                  data.codecIndex, kCodecCount - 1);
  // Two decoded bytes make one 16-bit mono frame. A-law gives a frame per byte, so 1000 compressed
  // bytes allow at most 1000 frames.
  if (data.decodedBytes / 2 > deliverableFrames(data.codecIndex, data.compressedBytes))
    return r.fail(at,
                  "instrument %u sample %u: %u decoded bytes, more than %u compressed bytes "
                  "of %s can give",
                  index, slot, data.decodedBytes, data.compressedBytes, codecName(data.codecIndex));
  const uint32_t frames = data.decodedBytes / 2;
  // The loop end is exclusive: for 500 frames, 100..500 passes and 100..501 fails. With both low
  // bits of the type clear there is no loop, and the bounds are not looked at.
  if ((header.loopType & 3) && !(header.loopStart <= header.loopEnd && header.loopEnd <= frames))
    return r.fail(at, "instrument %u sample %u: loop %u..%u does not fit its %u frames", index,
                  slot, header.loopStart, header.loopEnd, frames);
  return true;
}

// Moves `p` past the instrument's header, its sample headers and their data. `index` counts from 1
// in the messages, sample slots from 0.
bool checkInstrument(Reader& r, uint64_t& p, uint32_t index) {
  const uint64_t start = p;
  // Only the count fields are asked for at first, since an instrument without samples may have a
  // header that ends there.
  if (!r.need(p, kInstrumentCountFieldsBytes, "instrument header")) return false;
  const uint32_t headerSize = readU32(r.bytes + p);
  const uint16_t sampleCount = readU16(r.bytes + p + 4);
  if (sampleCount > kMaxSamplesPerInstrument)
    return r.fail(p + 4, "instrument %u has %u samples, more than %d", index, sampleCount,
                  kMaxSamplesPerInstrument);
  const uint32_t minimum =
      sampleCount == 0 ? kInstrumentCountFieldsBytes : kInstrumentHeaderMinBytes;
  if (headerSize < minimum)
    return r.fail(p, "instrument %u: header size %u is below %u", index, headerSize, minimum);
  if (!r.need(p, headerSize, "instrument header")) return false;
  // Skips by the size the header states, so a header longer than the fields read here is passed
  // over whole.
  p += headerSize;
  if (sampleCount == 0) return true;

  Instrument in{};
  readInstrumentBlock(r.bytes + start + kInstrumentBlockOffset, in);
  for (int n = 0; n < kKeymapEntries; ++n) {
    // With 3 samples an entry of 3 fails, but one at or above kMaxSamplesPerInstrument is let
    // through.
    if (in.keymap[n] >= sampleCount && in.keymap[n] < kMaxSamplesPerInstrument)
      return r.fail(start + kInstrumentBlockOffset + n,
                    "instrument %u: note %d maps to sample %u, but it has %u samples", index, n + 1,
                    in.keymap[n], sampleCount);
  }
  // The position of the volume point count, with the panning count one byte on; used only to say
  // where a fault lies.
  const uint64_t countsAt = start + 202;
  if (!checkEnvelope(r, countsAt, index, "volume", in.volumeEnvelope, in.volumePointCount,
                     in.volumeLoopStart, in.volumeEnvelopeFlags) ||
      !checkEnvelope(r, countsAt + 1, index, "panning", in.panningEnvelope, in.panningPointCount,
                     in.panningLoopStart, in.panningEnvelopeFlags))
    return false;
  if (in.autoVibratoType > 3)
    return r.fail(start + 212, "instrument %u: auto-vibrato type %u is above 3", index,
                  in.autoVibratoType);

  // All the sample headers come before the first sample's data, hence one loop over the headers
  // and another over the data. The limit on sampleCount above keeps the array large enough.
  if (!r.need(p, uint64_t{sampleCount} * kSampleHeaderBytes, "sample headers")) return false;
  SampleHeaderRecord headers[kMaxSamplesPerInstrument];
  for (uint32_t j = 0; j < sampleCount; ++j, p += kSampleHeaderBytes) {
    headers[j] = readSampleHeader(r.bytes + p);
    if (headers[j].volume > 64)
      return r.fail(p + 12, "instrument %u sample %u: volume %u is above 64", index, j,
                    headers[j].volume);
    // The loop below skips samples without data, so their loop fields would otherwise go
    // unchecked.
    if (headers[j].storedSize == 0 &&
        (headers[j].loopStart != 0 || headers[j].loopEnd != 0 || headers[j].loopType != 0))
      return r.fail(p + 4, "instrument %u sample %u: a sample without data has a loop", index, j);
  }
  for (uint32_t j = 0; j < sampleCount; ++j) {
    if (headers[j].storedSize == 0) continue;
    if (!checkSampleData(r, p, index, j, headers[j])) return false;
    p += headers[j].storedSize;
  }
  return true;
}

// The frames of the first sample of the (checked) instrument at `at`; 0 for none or no data.
uint32_t firstSampleFrames(const uint8_t* bytes, uint64_t at) {
  // Reads without bounds checks, so it may run only after checkInstrument has accepted this
  // instrument.
  const uint32_t headerSize = readU32(bytes + at);
  if (readU16(bytes + at + 4) == 0) return 0;
  const uint64_t sampleAt = at + headerSize;
  const SampleHeaderRecord h = readSampleHeader(bytes + sampleAt);
  if (h.storedSize == 0) return 0;
  const uint32_t samples = readU16(bytes + at + 4);
  // Data starts after all the sample headers, and the first sample's comes first.
  return readSampleDataHeader(bytes + sampleAt + uint64_t{samples} * kSampleHeaderBytes)
             .decodedBytes / 2;
}

}  // namespace

ImageCheck validateSongImage(const uint8_t* bytes, uint64_t size) {
  Reader r{bytes, size};
  SongHeaderRecord header{};
  if (!checkHeader(r, header)) return r.result;
  uint64_t p = header.headerSize;
  for (uint32_t i = 0; i < header.patternCount; ++i)
    if (!checkPattern(r, p, i, header.channelCount)) return r.result;
  uint32_t frames[256];  // each instrument's first sample's, for an IT block
  uint64_t samples = 0;  // sample headers, for the exact speeds
  for (uint32_t i = 0; i < header.instrumentCount; ++i) {
    // Kept because checkInstrument moves `p` to the next instrument.
    const uint64_t at = p;
    if (!checkInstrument(r, p, i + 1)) return r.result;
    frames[i] = firstSampleFrames(r.bytes, at);
    samples += readU16(r.bytes + at + 4);
  }
  if ((header.flags & kSongFlagExactSpeeds) != 0) {
    // The comma drops fail's false and returns the result it has just filled.
    if (header.format == static_cast<uint8_t>(SongFormat::it))
      return r.fail(kSongHeaderBytes, "an IT song keeps its speeds in its own block"), r.result;
    // Four bytes for each sample header, those without data included: instruments with 3 and 1
    // samples take 16 bytes.
    if (!r.need(p, 4 * samples, "the samples' exact speeds")) return r.result;
    p += 4 * samples;
  }
  if (header.format == static_cast<uint8_t>(SongFormat::it)) {
    uint64_t end = 0, errorAt = 0;
    char reason[200];
    if (!checkImpulseBlock(r.bytes, size, p, header.instrumentCount, frames, end, errorAt, reason,
                           sizeof reason)) {
      // The reason goes through "%s" so that a percent sign in it is not taken as a format.
      r.fail(errorAt, "%s", reason);
      return r.result;
    }
    p = end;
  }
  // A failure here needs no early return, as the result is returned next either way.
  if (p != size)
    r.fail(p, "%llu bytes follow the last instrument", static_cast<unsigned long long>(size - p));
  return r.result;
}

// Tests only that the first four bytes hold a plausible header size. Other data can pass by
// chance, so a true here does not replace validateSongImage.
bool looksLikeSongImage(const uint8_t* bytes, uint64_t size) {
  if (size < 4) return false;
  const uint32_t headerSize = readU32(bytes);
  return headerSize >= kSongHeaderMinBytes && headerSize <= kSongHeaderLongestBytes;
}

}  // namespace capsule
