#include "song/mod_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "song/module_bytes.h"

namespace capsule {

namespace {

constexpr uint32_t kTitleBytes = 20;
constexpr uint32_t kSampleHeaderBytes = 30;
constexpr uint32_t kRows = 64;
constexpr uint32_t kOrderEntries = 128;
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxPatterns = 255;  // an 8-bit count in the image

// Where a module with `samples` sample headers keeps its song length, orders and tag.
struct Layout {
  uint32_t samples;
  uint32_t songLengthAt;  // then the restart byte, then the 128 orders
  uint32_t patternsAt;    // after the tag, which 15-sample modules lack
};
constexpr Layout kThirtyOne{31, kTitleBytes + 31 * kSampleHeaderBytes,
                            kTitleBytes + 31 * kSampleHeaderBytes + 2 + kOrderEntries + 4};
constexpr Layout kFifteen{15, kTitleBytes + 15 * kSampleHeaderBytes,
                          kTitleBytes + 15 * kSampleHeaderBytes + 2 + kOrderEntries};
constexpr uint32_t kTagAt = kThirtyOne.songLengthAt + 2 + kOrderEntries;  // 1080

// A tag's channel count and the tracker that writes it; 0 channels for no known tag.
struct Tag {
  int channels;
  const char* tracker;
};

Tag tagOf(const uint8_t* t) {
  const auto is = [&](const char* text) { return std::memcmp(t, text, 4) == 0; };
  const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (is("M.K.") || is("M!K!") || is("M&K!")) return {4, "ProTracker"};
  if (is("N.T.") || is("NSMS") || is("LARD")) return {4, "NoiseTracker"};
  if (is("FLT4")) return {4, "StarTrekker"};
  if (is("FLT8") || is("EXO8")) return {8, "StarTrekker"};
  if (is("CD81") || is("OKTA") || is("OCTA")) return {8, "Oktalyzer"};
  if (is("CD61")) return {6, "Octalyser"};
  if (std::memcmp(t, "TDZ", 3) == 0 && t[3] >= '1' && t[3] <= '9') return {t[3] - '0', "TakeTracker"};
  if (digit(t[0]) && std::memcmp(t + 1, "CHN", 3) == 0 && t[0] != '0')
    return {t[0] - '0', "FastTracker"};
  if (digit(t[0]) && digit(t[1]) && (std::memcmp(t + 2, "CH", 2) == 0 || std::memcmp(t + 2, "CN", 2) == 0)) {
    const int n = (t[0] - '0') * 10 + (t[1] - '0');
    if (n >= 1 && n <= static_cast<int>(kMaxChannels)) return {n, "FastTracker"};
  }
  return {0, nullptr};
}

uint16_t bigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

using Reader = ModuleBytes;

// The note (1..96, C-0 first) a period names: C-4 is 1712 at XM scale, four times a MOD
// period, so period 428 (ProTracker's C-2) is C-4 and 856 is C-3. 0 for no note.
uint8_t noteOfPeriod(uint32_t period) {
  if (period == 0) return 0;
  const double semitones = 12.0 * std::log2(428.0 / period);
  const long note = 49 + std::lround(semitones);
  return static_cast<uint8_t>(std::clamp<long>(note, 1, 96));
}

// Whether the 15 sample headers and the order table of an untagged module hold what
// Ultimate SoundTracker and its successors wrote: volumes up to 64, lengths within 32767 words,
// a song length of 1 to 128 and orders below 128, and a printable title.
bool plausibleOldHeader(const uint8_t* bytes, uint64_t size) {
  if (size < kFifteen.patternsAt + 1024) return false;
  for (uint32_t i = 0; i < kTitleBytes && bytes[i] != 0; ++i)
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  uint32_t sampleWords = 0;
  for (uint32_t s = 0; s < 15; ++s) {
    const uint8_t* h = bytes + kTitleBytes + s * kSampleHeaderBytes;
    if (h[25] > 64 || (h[24] & 0xF0) != 0 || bigEndian16(h + 22) > 32768) return false;
    sampleWords += bigEndian16(h + 22);
  }
  const uint8_t length = bytes[kFifteen.songLengthAt];
  if (length == 0 || length > kOrderEntries) return false;
  uint32_t patterns = 0;
  for (uint32_t i = 0; i < kOrderEntries; ++i) {
    const uint8_t o = bytes[kFifteen.songLengthAt + 2 + i];
    if (o >= 64) return false;
    patterns = std::max<uint32_t>(patterns, o + 1u);
  }
  // The patterns and the samples fill the file, give or take what some savers appended.
  const uint64_t needed = kFifteen.patternsAt + uint64_t{patterns} * kRows * 4 * 4 + sampleWords * 2ull;
  return needed <= size + 4096;
}

}  // namespace

bool looksLikeMod(const uint8_t* bytes, uint64_t size) {
  return size >= kTagAt + 4 && tagOf(bytes + kTagAt).channels != 0;
}

bool looksLikeOldMod(const uint8_t* bytes, uint64_t size) {
  return !looksLikeMod(bytes, size) && plausibleOldHeader(bytes, size);
}

namespace {

bool readModWith(const Layout& layout, const uint8_t* bytes, uint64_t size, XmModule& m,
                 Failure& error) {
  const Reader r{bytes, size, &error};
  if (!r.need(0, layout.patternsAt, "module header")) return false;
  const Tag tag = layout.samples == 31 ? tagOf(bytes + kTagAt) : Tag{4, "Soundtracker"};
  if (tag.channels == 0)
    return r.fail(kTagAt, "no known tag (M.K., FLT4, 8CHN, ...) where a 31-sample module has one");
  m = XmModule{};
  m.format = SongFormat::mod;
  m.title = r.text(0, kTitleBytes);
  m.tracker = tag.tracker;
  m.channelCount = static_cast<uint16_t>(tag.channels);
  m.flags = 0;  // the Amiga table
  m.speed = 6;
  m.bpm = 125;
  const uint8_t length = bytes[layout.songLengthAt];
  if (length == 0 || length > kOrderEntries)
    return r.fail(layout.songLengthAt, "song length %u; a module has 1 to %u", length, kOrderEntries);
  m.songLength = length;
  uint32_t patternCount = 0;
  for (uint32_t i = 0; i < kOrderEntries; ++i) {
    const uint8_t o = bytes[layout.songLengthAt + 2 + i];
    // Every entry counts, also past the song's length: the patterns there are stored too.
    patternCount = std::max<uint32_t>(patternCount, o + 1u);
    if (i < length) m.orders[i] = o;
  }
  if (patternCount > kMaxPatterns)
    return r.fail(layout.songLengthAt + 2, "%u patterns, more than %u", patternCount, kMaxPatterns);
  // The Amiga's channel layout: left, right, right, left, again and again.
  for (uint32_t c = 0; c < kMaxChannels; ++c)
    m.channelPanning[c] = (c & 3) == 0 || (c & 3) == 3 ? kAmigaLeft : kAmigaRight;

  const uint32_t rowBytes = 4u * m.channelCount;
  uint64_t p = layout.patternsAt;
  if (!r.need(p, uint64_t{patternCount} * kRows * rowBytes, "patterns")) return false;
  m.patterns.resize(patternCount);
  for (uint32_t i = 0; i < patternCount; ++i) {
    XmPattern& pattern = m.patterns[i];
    pattern.rows = kRows;
    pattern.cells.resize(static_cast<size_t>(kRows) * m.channelCount);
    for (PatternCell& cell : pattern.cells) {
      const uint8_t* c = bytes + p;
      cell.note = noteOfPeriod(static_cast<uint32_t>(c[0] & 0x0F) << 8 | c[1]);
      cell.instrument = static_cast<uint8_t>((c[0] & 0xF0) | c[2] >> 4);
      cell.effect = c[2] & 0x0F;
      cell.effectParam = c[3];
      if (cell.instrument > layout.samples) cell.instrument = 0;  // no such sample
      p += 4;
    }
  }

  m.instruments.resize(layout.samples);
  for (uint32_t s = 0; s < layout.samples; ++s) {
    const uint64_t h = kTitleBytes + uint64_t{s} * kSampleHeaderBytes;
    XmInstrument& instrument = m.instruments[s];
    instrument.name = r.text(h, 22);
    const uint32_t frames = 2u * bigEndian16(bytes + h + 22);
    uint32_t loopStart = 2u * bigEndian16(bytes + h + 26);
    uint32_t loopLength = 2u * bigEndian16(bytes + h + 28);
    if (frames == 0) continue;  // an empty slot: an instrument without a sample
    // What a short file leaves of the last samples is silence, as the trackers play it.
    const uint64_t stored = p < size ? std::min<uint64_t>(frames, size - p) : 0;
    XmSample sample;
    sample.name = instrument.name;
    sample.volume = std::min<uint8_t>(bytes[h + 25], 64);
    sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(bytes[h + 24] << 4));  // 16 an eighth
    sample.panning = 128;  // unused: the channels keep their own
    sample.pcm.assign(frames, 0);
    for (uint64_t k = 0; k < stored; ++k)
      sample.pcm[k] = static_cast<int16_t>(static_cast<int8_t>(bytes[p + k]) * 256);
    p += frames;
    // A loop of one word or less is none; one past the end is cut at the end.
    if (loopLength > 2 && loopStart < frames) {
      loopLength = std::min(loopLength, frames - loopStart);
      sample.type = 1;  // forward
      sample.loopStart = loopStart;
      sample.loopLength = loopLength;
    }
    instrument.samples.push_back(std::move(sample));
  }
  // Each sample plays at every note: the keymap's slots are all the first.
  return true;
}

}  // namespace

bool readMod(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error) {
  return readModWith(kThirtyOne, bytes, size, module, error);
}

bool readOldMod(const uint8_t* bytes, uint64_t size, XmModule& module, Failure& error) {
  return readModWith(kFifteen, bytes, size, module, error);
}

}  // namespace capsule
