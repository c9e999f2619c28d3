/*
 * Works out, one tick at a time, how far a channel's period and volume stray from their base
 * values. Waveform helpers turn a phase into an amplitude; the modulators scale it by depth, store
 * it in periodDelta or volumeDelta and raise an update flag. Because applyVibrato replaces
 * periodDelta and applyAutoVibrato adds to it, vibrato must come first when both run. Tone
 * portamento and volume slides change period and volume themselves.
 */
#include "replayer/modulators.h"

#include <algorithm>
#include <cstdlib>

namespace capsule {

namespace {

// |sin(2 p K)| x 256 rounded, K = 0.049087375, for |p| = 0..32; tabulated so that every
// platform plays the same values (the tests pin them).
constexpr uint16_t kSine[33] = {0,   25,  50,  74,  98,  121, 142, 162, 181, 198, 213,
                                226, 237, 245, 251, 255, 256, 255, 251, 245, 237, 226,
                                213, 198, 181, 162, 142, 121, 98,  74,  50,  25,  0};

// sin(p K2) x 64 rounded, K2 the float nearest 3.141592 / 128, for p = 0..127; the second
// half of the cycle is the first negated.
constexpr int8_t kAutoSine[128] = {
    0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27, 29, 30, 32,
    33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    56, 57, 58, 59, 59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 63, 63, 63, 62, 62, 62, 61, 61, 60, 60, 59, 59, 58, 57, 56, 56, 55, 54,
    53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 39, 38, 37, 36, 34, 33, 32, 30, 29,
    27, 26, 24, 23, 22, 20, 19, 17, 16, 14, 12, 11, 9,  8,  6,  5,  3,  2};

constexpr int32_t kSquare = 255;

// Phases stay in -32..31, a range kSine can index: 30 at speed 4 becomes 34 and wraps to -30. The
// single subtraction covers speeds up to 64.
int8_t advancePhase(int8_t phase, uint8_t speed) {
  int32_t p = phase + speed;
  if (p > 31) p -= 64;
  return static_cast<int8_t>(p);
}

}  // namespace

int32_t sineWave(int32_t phase) { return kSine[std::abs(phase)]; }

int32_t rampWave(int32_t phase) {
  const int32_t b = (8 * phase) & 0xFF;
  return phase >= 0 ? b : 255 - b;
}

int32_t autoVibratoSine(int32_t phase) {
  const int32_t p = phase & 0xFF;
  return p < 128 ? kAutoSine[p] : -kAutoSine[p - 128];
}

void stepTonePortamento(Channel& c) {
  const int32_t step = 4 * c.portaSpeed * std::max(c.periodScale, 1);
  if (c.period < c.portaTargetPeriod) {
    c.period += step;
    if (c.period > c.portaTargetPeriod) c.period = c.portaTargetPeriod;
  } else if (c.period > c.portaTargetPeriod) {
    c.period -= step;
    if (c.period < c.portaTargetPeriod) c.period = c.portaTargetPeriod;
  }
  c.updateFlags |= kUpdatePitch;
}

bool isFineVolumeSlide(uint8_t param) {
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  return (lo == 0x0F && hi != 0) || (hi == 0x0F && lo != 0);
}

void slideVolumeOnce(Channel& c, uint8_t param) {
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  // The order of the tests settles the overlaps: FF goes up 15, while 0F fails both fine tests and
  // goes down 15.
  if (lo == 0x0F && hi != 0)
    c.volume = std::min(c.volume + hi, 64);  // xF: fine up (FF too)
  else if (hi == 0x0F && lo != 0)
    c.volume = std::max(c.volume - lo, 0);  // Fy: fine down
  else if (lo == 0)
    c.volume = std::min(c.volume + hi, 64);
  else
    c.volume = std::max(c.volume - lo, 0);
  c.updateFlags |= kUpdateVolume;
}

void applyVibrato(Channel& c) {
  int32_t w;
  switch (c.waveControl & 3) {
    case 0: w = sineWave(c.vibratoPosition); break;
    case 1: w = rampWave(c.vibratoPosition); break;
    default: w = kSquare; break;
  }
  // A coarse swing is about four times the fine one: the square at depth 4 gives 255 * 4 >> 5 =
  // 31, masked to 28, against 7 for fine.
  const int32_t d = (c.fineVibrato ? (w * c.vibratoDepth) >> 7 : ((w * c.vibratoDepth) >> 5) & ~3) *
                    std::max(c.periodScale, 1);
  c.periodDelta = c.vibratoPosition >= 0 ? -d : d;  // the pitch goes down first
  c.updateFlags |= kUpdatePitch;
}

void advanceVibrato(Channel& c) {
  c.vibratoPosition = advancePhase(c.vibratoPosition, c.vibratoSpeed);
}

void applyTremolo(Channel& c) {
  int32_t w;
  switch ((c.waveControl >> 4) & 3) {
    case 1: w = rampWave(c.tremoloPosition); break;
    case 2: w = kSquare; break;
    default: w = sineWave(c.tremoloPosition); break;
  }
  const int32_t v = (w * c.tremoloDepth) >> 6;
  // The offset is cut so that volume plus offset stays within 0..64: at volume 60 an upward swing
  // of 16 becomes 4.
  if (c.tremoloPosition >= 0)
    c.volumeDelta = c.volume + v > 64 ? 64 - c.volume : v;
  else
    c.volumeDelta = c.volume - v < 0 ? -c.volume : -v;
  c.tremoloPosition = advancePhase(c.tremoloPosition, c.tremoloSpeed);
  c.updateFlags |= kUpdateVolume;
}

void applyTremor(Channel& c) {
  // With 3 ticks on and 2 off, counts 0 to 2 leave volumeDelta as it stands and counts 3 and 4
  // silence the note; with both zero, each call silences it.
  if (c.tremorCounter >= c.tremorOnTicks) c.volumeDelta = -c.volume;
  c.tremorCounter = static_cast<uint8_t>(c.tremorCounter + 1);
  if (c.tremorCounter >= c.tremorOnTicks + c.tremorOffTicks) c.tremorCounter = 0;
  c.updateFlags |= kUpdateVolume;
}

void applyAutoVibrato(Channel& c, const Instrument& instrument) {
  const int32_t p = c.autoVibratoPosition;
  int32_t w = 0;  // waveforms beyond 3 do not exist: no modulation
  switch (instrument.autoVibratoType) {
    case 0: w = autoVibratoSine(p); break;
    case 1: w = p < 128 ? 64 : -64; break;
    // Falls from 0 to -64, jumps to 64 at phase 128 and falls back towards 0; type 3 rises first
    // and jumps down after 128.
    case 2: w = (128 - ((p + 128) & 0xFF)) >> 1; break;
    case 3: w = (128 - ((384 - p) & 0xFF)) >> 1; break;
    default: break;
  }
  int32_t b = w * instrument.autoVibratoDepth;
  // The sweep fades the modulation in: with a sweep of 4 and the ticks counted from 0, the first
  // call adds nothing, the second a quarter, the fifth the full depth.
  if (instrument.autoVibratoSweep != 0)
    b = c.autoVibratoSweepTicks * b / instrument.autoVibratoSweep;
  c.periodDelta += b >> 6;
  if (c.autoVibratoSweepTicks < instrument.autoVibratoSweep) ++c.autoVibratoSweepTicks;
  c.autoVibratoPosition += instrument.autoVibratoRate;
  if (c.autoVibratoPosition > 255) c.autoVibratoPosition -= 256;
  c.updateFlags |= kUpdatePitch;
}

}  // namespace capsule
