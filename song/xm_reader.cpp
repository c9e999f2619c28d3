/*
 * Parses the bytes of an XM module into an XmModule in one forward pass. readXm checks the header,
 * then hands a single offset through readPattern and readInstrument; each starts where the one
 * before it stopped and moves the offset past what it read, so one wrong step would misplace
 * everything after it. Stored sizes are checked against the bytes left before the data they cover
 * is read. A failure ends the pass with false and its reason in the Failure that the Reader points
 * to, and the module may then be partly filled.
 */
#include "song/xm_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "song/module_bytes.h"

namespace capsule {

namespace {

constexpr uint32_t kHeaderSizeAt = 60;  // the header size counts from here
constexpr uint16_t kVersion = 0x0104;
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxRecords = 255;  // patterns, instruments: 8-bit counts in the image
constexpr uint32_t kMaxRows = 256;
constexpr uint32_t kInstrumentFixedBytes = 29;  // size, name, type, sample count
constexpr uint32_t kInstrumentBlockAt = 33;     // keymap .. fadeout, after the sample header size
constexpr uint32_t kSampleHeaderFields = 18;    // length .. reserved byte
constexpr uint32_t kUsualSampleHeaderBytes = 40;
constexpr uint8_t kModPlugAdpcm = 0xAD;
constexpr uint8_t kSixteenBit = 0x10;
constexpr uint8_t kStereo = 0x20;

using Reader = ModuleBytes;

// Reads the pattern at `p`; `p` is then past it.
bool readPattern(const Reader& r, uint64_t& p, uint32_t index, uint32_t channels, XmPattern& out) {
  if (!r.need(p, 9, "pattern header")) return false;
  // The fixed fields take 9 bytes, so a smaller stored length counts as 9 and the packed cells are
  // never looked for inside them.
  const uint32_t headerLength = std::max<uint32_t>(r.u32(p), 9);
  uint32_t rows = r.u16(p + 5);
  const uint32_t packedSize = r.u16(p + 7);
  if (rows > kMaxRows)
    return r.fail(p + 5, "pattern %u has %u rows, more than %u", index, rows, kMaxRows);
  rows = std::max<uint32_t>(rows, 1);  // a pattern without rows plays as one empty row
  if (!r.need(p, uint64_t{headerLength} + packedSize, "pattern data")) return false;
  out.rows = rows;
  out.cells.assign(static_cast<size_t>(rows) * channels, PatternCell{});
  uint64_t q = p + headerLength;
  const uint64_t end = q + packedSize;
  // Set before unpacking, so the next record is found from the stored size whether the cells run
  // out of bytes early or leave some unused.
  p = end;
  if (packedSize == 0) return true;
  for (PatternCell& cell : out.cells) {
    if (q >= end) {
      out.shortData = true;  // the rest of the pattern is empty
      break;
    }
    uint8_t fields[5] = {};
    const uint8_t first = r.u8(q++);
    // A first byte with its top bit set is a mask: bits 0 to 4 say which of note, instrument,
    // volume column, effect and parameter follow, and the rest stay 0. So hex 83 31 01 is note 49
    // with instrument 1, and 80 alone is an empty cell. Without that bit the byte is the note
    // itself and the other four follow.
    if (first & 0x80) {
      for (int bit = 0; bit < 5; ++bit)
        if ((first & (1 << bit)) && q < end) fields[bit] = r.u8(q++);
    } else {
      fields[0] = first;
      for (int i = 1; i < 5 && q < end; ++i) fields[i] = r.u8(q++);
    }
    cell = {fields[0], fields[1], fields[2], fields[3], fields[4]};
  }
  return true;
}

// Delta-coded sample data to 16-bit PCM; each stereo half has its own running value.
std::vector<int16_t> decodeSampleData(const uint8_t* data, uint32_t bytes, bool sixteenBit,
                                      bool stereo) {
  const uint32_t width = sixteenBit ? 2 : 1;
  const uint32_t channels = stereo ? 2 : 1;
  // Bytes that do not fill a whole frame are dropped: 7 bytes of 16-bit stereo give one frame,
  // with the second half starting at byte 2.
  const uint32_t frames = bytes / (width * channels);
  std::vector<int16_t> pcm(frames);
  std::vector<int32_t> sum(frames, 0);
  for (uint32_t c = 0; c < channels; ++c) {
    const uint8_t* at = data + static_cast<size_t>(c) * frames * width;
    int16_t running = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      if (sixteenBit) {
        running =
            static_cast<int16_t>(running + static_cast<int16_t>(at[2 * i] | at[2 * i + 1] << 8));
        sum[i] += running;
      } else {
        // The inner cast wraps the running value at 8 bits, as the delta coding expects: 100 + 100
        // becomes -56, which is stored as -14336.
        running = static_cast<int16_t>(static_cast<int8_t>(running + static_cast<int8_t>(at[i])));
        sum[i] += running * 256;
      }
    }
  }
  for (uint32_t i = 0; i < frames; ++i)
    pcm[i] = static_cast<int16_t>(sum[i] / static_cast<int32_t>(channels));
  return pcm;
}

// Reads the instrument at `p` and its samples; `p` is then past them.
bool readInstrument(const Reader& r, uint64_t& p, uint32_t number, XmInstrument& out) {
  if (!r.need(p, kInstrumentFixedBytes, "instrument header")) return false;
  const uint32_t headerSize = std::max(r.u32(p), kInstrumentFixedBytes);
  const uint16_t sampleCount = r.u16(p + 27);
  if (!r.need(p, headerSize, "instrument header")) return false;
  out.name = r.text(p + 4, 22);
  if (sampleCount == 0) {
    p += headerSize;
    return true;
  }
  if (sampleCount > kMaxSamplesPerInstrument)
    return r.fail(p + 27, "instrument %u has %u samples, more than %d", number, sampleCount,
                  kMaxSamplesPerInstrument);
  // The sample header size is there to read only if the instrument header reaches past it; a size
  // too small for the fields read below falls back to the usual 40.
  uint32_t sampleHeaderSize = headerSize >= kInstrumentBlockAt ? r.u32(p + 29) : 0;
  if (sampleHeaderSize < kSampleHeaderFields) sampleHeaderSize = kUsualSampleHeaderBytes;
  if (headerSize > kInstrumentBlockAt) {
    // Bounded by both the stored header and the block: a 263-byte header has 230 bytes here and
    // 208 are copied, while a 133-byte one fills 100 and leaves the rest zero.
    const uint32_t available =
        std::min<uint32_t>(headerSize - kInstrumentBlockAt, sizeof out.block);
    std::memcpy(out.block, r.bytes + p + kInstrumentBlockAt, available);
  }
  uint64_t q = p + headerSize;
  if (!r.need(q, uint64_t{sampleCount} * sampleHeaderSize, "sample headers")) return false;
  // The sample headers all come before the first sample's data, so the byte counts wait here for
  // the second loop; XmSample holds frames instead.
  struct Stored {
    uint32_t length, loopStart, loopLength;
  };
  std::vector<Stored> stored(sampleCount);
  out.samples.resize(sampleCount);
  for (uint32_t j = 0; j < sampleCount; ++j, q += sampleHeaderSize) {
    XmSample& s = out.samples[j];
    stored[j] = {r.u32(q), r.u32(q + 4), r.u32(q + 8)};
    s.volume = r.u8(q + 12);
    s.finetune = static_cast<int8_t>(r.u8(q + 13));
    s.type = r.u8(q + 14);
    s.panning = r.u8(q + 15);
    s.relativeNote = static_cast<int8_t>(r.u8(q + 16));
    if (sampleHeaderSize >= kUsualSampleHeaderBytes) s.name = r.text(q + 18, 22);
    if (r.u8(q + 17) == kModPlugAdpcm)
      return r.fail(
          q + 17,
          "instrument %u sample %u is stored in ModPlug's compressed form, which is not supported",
          number, j + 1);
  }
  for (uint32_t j = 0; j < sampleCount; ++j) {
    XmSample& s = out.samples[j];
    const Stored& st = stored[j];
    if (!r.need(q, st.length, "sample data")) return false;
    const bool sixteenBit = s.type & kSixteenBit;
    const bool stereo = s.type & kStereo;
    s.pcm = decodeSampleData(r.bytes + q, st.length, sixteenBit, stereo);
    // Loop points are stored in bytes, and one frame of the mono result covers both stereo halves:
    // in 16-bit stereo, byte 4000 is frame 1000.
    const uint32_t frameBytes = (sixteenBit ? 2u : 1u) * (stereo ? 2u : 1u);
    s.loopStart = st.loopStart / frameBytes;
    s.loopLength = st.loopLength / frameBytes;
    // Tested after the division, so a loop shorter than one frame is dropped too. Only the loop
    // bits change; the 16-bit and stereo bits still describe the stored data, not pcm.
    if ((s.type & 3) != 0 && s.loopLength == 0) s.type &= ~3u;  // an empty loop is no loop
    if ((s.type & 3) == 0) {
      s.loopStart = 0;
      s.loopLength = 0;
    } else if (uint64_t{s.loopStart} + s.loopLength > s.pcm.size()) {
      return r.fail(q, "instrument %u sample %u: loop end %llu is beyond its %llu frames", number,
                    j + 1, static_cast<unsigned long long>(uint64_t{s.loopStart} + s.loopLength),
                    static_cast<unsigned long long>(s.pcm.size()));
    }
    // Steps by the stored length, not the decoded one, so leftover bytes do not shift the next
    // sample.
    q += st.length;
  }
  p = q;
  return true;
}

}  // namespace

bool readXm(const uint8_t* bytes, uint64_t size, XmModule& m, Failure& error) {
  const Reader r{bytes, size, &error};
  if (!looksLikeXm(bytes, size))
    return r.fail(0, "not an XM module (no \"Extended Module: \" signature)");
  if (!r.need(0, kHeaderSizeAt + 20, "module header")) return false;
  const uint16_t version = r.u16(58);
  if (version != kVersion)
    return r.fail(58, "XM version %x.%02x is not supported (only 1.04)", version >> 8,
                  version & 0xFF);
  const uint32_t headerSize = r.u32(60);
  if (headerSize < 20) return r.fail(60, "module header size %u is too small", headerSize);
  if (!r.need(kHeaderSizeAt, headerSize, "module header")) return false;
  m = XmModule{};
  m.title = r.text(17, 20);
  m.tracker = r.text(38, 20);
  m.songLength = r.u16(64);
  m.restartPosition = r.u16(66);
  m.channelCount = r.u16(68);
  const uint32_t patternCount = r.u16(70);
  const uint32_t instrumentCount = r.u16(72);
  m.flags = r.u16(74);
  m.speed = r.u16(76);
  m.bpm = r.u16(78);
  // The header size counts its own 4 bytes and the 16 bytes of fields after them, so the rest is
  // the order table. One shorter than the song length leaves the remaining entries at 0, which is
  // pattern 0.
  std::memcpy(m.orders, bytes + 80, std::min<uint32_t>(headerSize - 20, sizeof m.orders));
  if (m.songLength == 0) return r.fail(64, "the order table is empty");
  if (m.songLength > 255) return r.fail(64, "%u order entries, more than 255", m.songLength);
  if (m.channelCount == 0 || m.channelCount > kMaxChannels)
    return r.fail(68, "%u channels; a song has 1 to %u", m.channelCount, kMaxChannels);
  if (patternCount > kMaxRecords)
    return r.fail(70, "%u patterns, more than %u", patternCount, kMaxRecords);
  if (instrumentCount > kMaxRecords)
    return r.fail(72, "%u instruments, more than %u", instrumentCount, kMaxRecords);

  uint64_t p = kHeaderSizeAt + uint64_t{headerSize};
  m.patterns.resize(patternCount);
  for (uint32_t i = 0; i < patternCount; ++i)
    if (!readPattern(r, p, i, m.channelCount, m.patterns[i])) return false;
  m.instruments.resize(instrumentCount);
  for (uint32_t i = 0; i < instrumentCount; ++i)
    if (!readInstrument(r, p, i + 1, m.instruments[i])) return false;
  return true;  // anything after the last instrument is ignored
}

}  // namespace capsule
