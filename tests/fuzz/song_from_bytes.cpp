/*
 * Turns arbitrary bytes into a song description plus the requests a host makes while it plays. One
 * reader hands out the bytes in order as bounded numbers and odds, and the generators share it by
 * reference, so a byte's meaning depends on every draw made before it. The generators keep values
 * within the format's limits but lean towards the edges: tiny samples, empty loops, points at
 * equal ticks. Adding, dropping or moving a draw changes what existing inputs produce from that
 * point on.
 */
#include "tests/fuzz/song_from_bytes.h"

#include <algorithm>
#include <cmath>

namespace capsule::fuzz {

namespace {

// Reads choices from the fuzz bytes; once they run out every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Two bytes are consumed whatever n is, even 0 or 1, so the bound does not shift later draws. An
  // n of 0x10000 lets through every 16-bit value.
  uint32_t below(uint32_t n) {  // 0 .. n-1
    const uint32_t v = static_cast<uint32_t>(byte()) << 8 | byte();
    return n == 0 ? 0 : v % n;
  }
  // Both ends are included and hi must not be below lo. For 1 to 8, a drawn 10 gives 1 + 10 % 8 =
  // 3.
  uint32_t inRange(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
  // True for inEight of the eight values of the low three bits. It is false once the bytes run
  // out, so callers then fall to their other branch.
  bool chance(uint32_t inEight) { return at_ < size_ && (byte() & 7) < inEight; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Signals that reach the codecs' extremes as well as ordinary ones.
std::vector<int16_t> samplePcm(Choices& c, uint32_t frames) {
  // The waveform is computed, not read, so a handful of input bytes can yield thousands of frames.
  std::vector<int16_t> pcm(frames);
  const uint32_t kind = c.below(5);
  const double period = 2.0 + c.below(200);
  // The largest draw gives 1000 + 31767 = 32767, the top of the 16-bit range. Kind 4 is silence
  // and skips the draw.
  const double amplitude = kind == 4 ? 0.0 : 1000.0 + c.below(31768);
  uint32_t noise = 0x9E3779B9u ^ c.byte();
  for (uint32_t i = 0; i < frames; ++i) {
    double x = 0.0;
    switch (kind) {
      case 0: x = amplitude * std::sin(6.283185307179586 * i / period); break;
      case 1: x = std::fmod(i, period) < period / 2 ? amplitude : -amplitude; break;
      case 2:
        noise = noise * 1664525u + 1013904223u;
        // Read as signed and divided by 65536, the noise spans the 16-bit range; the rest scales
        // it to the amplitude.
        x = static_cast<int32_t>(noise) / 65536.0 * amplitude / 32768.0;
        break;
      case 3: x = i % 2 ? 32767 : -32768; break;
      default: break;
    }
    pcm[i] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
  }
  return pcm;
}

fixture::SampleSpec sample(Choices& c) {
  constexpr uint32_t kCodecs[] = {kCodecALaw, kCodecMuLaw, kCodecMsAdpcm, kCodecImaAdpcm,
                                  kCodecGsm610};
  fixture::SampleSpec s;
  s.volume = static_cast<uint8_t>(c.inRange(0, 64));
  s.finetune = static_cast<int8_t>(c.byte());
  s.panning = c.byte();
  s.relativeNote = static_cast<int8_t>(c.byte());
  if (c.chance(1)) {
    s.noData = true;
    return s;
  }
  // There is at least one frame, which keeps frames - 1 below from wrapping.
  const uint32_t frames = c.chance(2) ? c.inRange(1, 8) : c.inRange(1, 3000);
  s.pcm = samplePcm(c, frames);
  s.codec = kCodecs[c.below(5)];
  s.crossfadePercent = c.chance(2) ? c.byte() : 0;
  s.amplification = c.chance(2) ? c.byte() : 0;
  // The low two bits select loop type 0 to 3; the upper six are arbitrary.
  s.loopType = static_cast<uint8_t>(c.below(4) | (c.byte() & 0xFC));
  // Loops of every shape: of one frame, starting at 0, ending at the end, empty.
  switch (c.below(5)) {
    // Each case keeps loopStart <= loopEnd <= frames. With 8 frames, case 0 reaches at most 7..8,
    // while case 2 can give the empty loop 8..8.
    case 0:
      s.loopStart = c.inRange(0, frames - 1);
      s.loopEnd = s.loopStart + 1;
      break;
    case 1:
      s.loopStart = 0;
      s.loopEnd = c.inRange(0, frames);
      break;
    case 2:
      s.loopStart = c.inRange(0, frames);
      s.loopEnd = frames;
      break;
    default:
      s.loopStart = c.inRange(0, frames);
      s.loopEnd = c.inRange(s.loopStart, frames);
      break;
  }
  return s;
}

void envelope(Choices& c, EnvelopePoint* points, uint8_t& count, uint8_t& sustain,
              uint8_t& loopStart, uint8_t& loopEnd, uint8_t& flags) {
  count = static_cast<uint8_t>(c.inRange(0, 12));
  uint16_t tick = static_cast<uint16_t>(c.chance(6) ? 0 : c.inRange(1, 40));  // first point late
  for (int i = 0; i < count; ++i) {
    points[i] = {tick, static_cast<uint16_t>(c.inRange(0, 64))};
    // Ticks may repeat but never go back, which the image checker would reject. Twelve points
    // reach at most 40 + 11 * 30 = 370, so the 16-bit tick cannot wrap.
    tick = static_cast<uint16_t>(tick + (c.chance(1) ? 0 : c.inRange(1, 30)));
  }
  flags = static_cast<uint8_t>(c.below(8));
  // The draw can return count itself, one past the last point, or any byte at all; the checker
  // accepts such sustain points and loop ends.
  sustain = static_cast<uint8_t>(c.chance(6) ? c.below(count + 1) : c.byte());
  loopStart = static_cast<uint8_t>(count > 0 ? c.below(count) : 0);
  loopEnd = static_cast<uint8_t>(c.chance(6) ? c.below(count + 1) : c.byte());
  // Without points no loop start can lie below the point count, so the loop must be off.
  if (count == 0) flags &= static_cast<uint8_t>(~kEnvelopeLoop);
}

fixture::InstrumentSpec instrument(Choices& c) {
  fixture::InstrumentSpec in;
  const uint32_t samples = c.chance(1) ? c.inRange(0, 16) : c.inRange(1, 2);
  for (uint32_t j = 0; j < samples; ++j) in.samples.push_back(sample(c));
  Instrument& f = in.fields;
  const bool oneSample = c.chance(4);
  for (uint8_t& slot : f.keymap) {
    if (samples == 0) break;
    // A slot names either a sample that exists or a number from 16 up; a missing sample below 16
    // would make the image invalid.
    slot =
        oneSample ? 0 : static_cast<uint8_t>(c.chance(1) ? c.inRange(16, 255) : c.below(samples));
  }
  envelope(c, f.volumeEnvelope, f.volumePointCount, f.volumeSustainPoint, f.volumeLoopStart,
           f.volumeLoopEnd, f.volumeEnvelopeFlags);
  envelope(c, f.panningEnvelope, f.panningPointCount, f.panningSustainPoint, f.panningLoopStart,
           f.panningLoopEnd, f.panningEnvelopeFlags);
  f.autoVibratoType = static_cast<uint8_t>(c.below(4));
  f.autoVibratoSweep = c.byte();
  f.autoVibratoDepth = c.byte();
  f.autoVibratoRate = c.byte();
  f.fadeout = static_cast<uint16_t>(c.below(0x10000));
  return in;
}

PatternCell cell(Choices& c, uint32_t instruments) {
  PatternCell x{};
  if (c.chance(4)) x.note = static_cast<uint8_t>(c.chance(1) ? 97 : c.inRange(1, 96));
  // The range ends one past the last instrument, so some cells name an instrument that does not
  // exist.
  if (c.chance(3)) x.instrument = static_cast<uint8_t>(c.inRange(0, instruments + 1));
  if (c.chance(2)) x.volumeCommand = c.byte();
  if (c.chance(4)) {
    // Half the time one of the effects that move the song or the voice in unusual ways:
    // sample offset, jumps, breaks, loops and delays, speed, key-off, envelope position,
    // retriggers, global volume.
    constexpr uint8_t kMoving[] = {0x9, 0x9, 0xB, 0xD, 0xE, 0xF, 0x10, 0x11, 0x14, 0x15, 0x1B};
    constexpr uint8_t kExtended[] = {0x6, 0x9, 0xC, 0xD, 0xE, 0x5};
    x.effect = c.chance(4) ? kMoving[c.below(sizeof kMoving)] : static_cast<uint8_t>(c.below(36));
    x.effectParam = c.byte();
    // Only the high nibble is replaced: parameter 0x37 with 0xC drawn becomes 0xC7.
    if (x.effect == 0xE && c.chance(4))
      x.effectParam =
          static_cast<uint8_t>(kExtended[c.below(sizeof kExtended)] << 4 | (x.effectParam & 15));
  }
  return x;
}

}  // namespace

// An empty input still gives a song: 8000 Hz, one channel, speed and tempo 0, no instruments, one
// pattern with one blank row, the order list {0} and no requests.
FuzzSong songFromBytes(const uint8_t* data, size_t size) {
  Choices c(data, size);
  FuzzSong song;
  fixture::SongSpec& s = song.spec;
  constexpr int32_t kRates[] = {44100, 48000, 8000, 22050, 32000, 96000};
  song.rate = c.chance(4) ? kRates[c.below(6)] : static_cast<int32_t>(c.inRange(8000, 96000));
  s.channelCount = static_cast<uint8_t>(c.chance(6) ? c.inRange(1, 8) : c.inRange(1, 32));
  s.initialSpeed = static_cast<uint8_t>(c.chance(6) ? c.inRange(1, 8) : c.byte());
  s.initialTempo = static_cast<uint8_t>(c.chance(6) ? c.inRange(100, 200) : c.inRange(0, 255));

  const uint32_t instruments = c.inRange(0, 4);
  for (uint32_t i = 0; i < instruments; ++i) s.instruments.push_back(instrument(c));

  const uint32_t patterns = c.inRange(1, 4);
  for (uint32_t p = 0; p < patterns; ++p) {
    fixture::PatternSpec pattern;
    const uint32_t rows = c.chance(6) ? c.inRange(1, 16) : c.inRange(1, 256);
    for (uint32_t r = 0; r < rows; ++r) {
      std::vector<PatternCell> cells;
      for (uint32_t ch = 0; ch < s.channelCount; ++ch) cells.push_back(cell(c, instruments));
      pattern.rows.push_back(std::move(cells));
    }
    s.patterns.push_back(std::move(pattern));
  }
  // Orders already in the spec are dropped, so that the list holds only patterns drawn above and
  // the restart position falls within it.
  s.orders.clear();
  const uint32_t orders = c.inRange(1, 8);
  for (uint32_t o = 0; o < orders; ++o) s.orders.push_back(static_cast<uint8_t>(c.below(patterns)));
  s.restartPosition = static_cast<uint8_t>(c.below(orders));

  const uint32_t requests = c.inRange(0, 6);
  for (uint32_t r = 0; r < requests; ++r) {
    const int64_t block = c.below(kRenderedBlocks);
    if (c.chance(5)) {
      const uint32_t order = c.chance(6) ? c.below(orders) : c.byte();
      const uint32_t row = c.chance(4) ? 0 : c.byte();
      song.jumps.push_back({block, order, row});
    } else {
      // Drawing 0 to 80 and subtracting 40 gives changes from -40 to 40.
      song.volumeChanges.push_back({block, static_cast<int32_t>(c.inRange(0, 80)) - 40});
    }
  }
  // Chosen last, so that the choices above read the bytes as they always did.
  s.amigaFrequencies = c.chance(3);
  // Five draws in eight stay linear, as does an input that has run out; the others split evenly
  // between cubic and sinc.
  song.interpolation = !c.chance(3)   ? Interpolation::linear
                       : c.chance(4) ? Interpolation::cubic
                                     : Interpolation::sinc;
  return song;
}

}  // namespace capsule::fuzz
