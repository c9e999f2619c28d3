#include "replayer/periods.h"

#include <algorithm>
#include <cmath>

#include "replayer/voice_update.h"

namespace capsule {

namespace {

// The Amiga periods of one octave in eighths of a semitone, from a semitone below C (C at
// finetune -128) to B at finetune 112, as the XM format describes them (at MOD scale, octave 1:
// 856 is C at finetune 0).
constexpr int32_t kAmigaPeriods[96] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814,
    808, 802, 796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725,
    720, 715, 709, 704, 699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646,
    640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580, 575,
    570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457,
};

// 2^(s/12) for s = 0..15, to double precision: the arpeggio's ratios, written out so that every
// platform has the same.
constexpr double kSemitoneRatios[16] = {
    1.0,
    1.0594630943592953,
    1.122462048309373,
    1.189207115002721,
    1.2599210498948732,
    1.3348398541700344,
    1.4142135623730951,
    1.4983070768766815,
    1.5874010519681994,
    1.681792830507429,
    1.7817974362806785,
    1.8877486253633868,
    2.0,
    2.1189261887185906,
    2.244924096618746,
    2.378414230005442,
};

// The table's entry `step` eighths of a semitone up from its start in octave `octave` (an
// entry past the table is the next octave's: half the period), at XM scale (C-4 at 1712).
int64_t scaledEntry(int32_t step, int32_t octave) {
  const int64_t entry = step < 96 ? int64_t{kAmigaPeriods[step]} * 2 : kAmigaPeriods[step - 96];
  return (entry * 16) >> octave;
}

}  // namespace

int32_t amigaNotePeriod(int32_t note, int32_t finetune) {
  const int32_t clampedNote = std::clamp(note, 0, 119);
  const int32_t fine = std::clamp(finetune, -128, 127) + 128;  // 0..255: 16 an eighth
  const int32_t step = clampedNote % 12 * 8 + (fine >> 4);     // 0..103
  const int32_t octave = clampedNote / 12;
  const int64_t low = scaledEntry(step, octave), high = scaledEntry(step + 1, octave);
  const int32_t fraction = fine & 15;
  return static_cast<int32_t>((low * (16 - fraction) + high * fraction) / 16);
}

namespace {

// Scream Tracker keeps a sample's C-4 speed in hertz; the song holds it as the relative note
// and finetune (128ths of a semitone) that play it, to within a 256th of a semitone.
int64_t c4SpeedOf(int32_t relativeNote, int32_t finetune) {
  const double semitones = relativeNote + finetune / 128.0;
  return std::max<int64_t>(std::llround(8363.0 * powerOfTwoInDouble(semitones / 12.0)), 1);
}

int32_t screamTrackerNotePeriod(int32_t key, int32_t relativeNote, int32_t finetune,
                                uint32_t c4Speed) {
  constexpr int64_t kOctaveFour[12] = {1712, 1616, 1524, 1440, 1356, 1280,
                                       1208, 1140, 1076, 1016, 960,  907};
  const int32_t k = std::clamp(key, 0, 119);
  const int64_t tablePeriod = (kOctaveFour[k % 12] << 4) >> (k / 12);
  const int64_t speed = c4Speed != 0 ? int64_t{c4Speed} : c4SpeedOf(relativeNote, finetune);
  return static_cast<int32_t>(8363 * tablePeriod / speed);
}

// In tune: 1712 at C-4 for 8363 Hz, from the exact speed where there is one (`key` the note
// without the relative note), else from the relative note and finetune (in `note`).
int32_t equalTemperedNotePeriod(int32_t note, int32_t finetune, int32_t key, uint32_t c4Speed,
                                int32_t scale) {
  double period;
  if (c4Speed != 0) {
    const double semitones = std::clamp(key, 0, 119) - 48;
    period = 1712.0 * scale * 8363.0 / c4Speed * powerOfTwoInDouble(-semitones / 12.0);
  } else {
    const double semitones = std::clamp(note, 0, 119) - 48 + finetune / 128.0;
    period = 1712.0 * scale * powerOfTwoInDouble(-semitones / 12.0);
  }
  return std::max(static_cast<int32_t>(std::nearbyint(period)), 1);
}

}  // namespace

int32_t notePeriod(const Behaviours& behaviours, bool amiga, int32_t note, int32_t relativeNote,
                   int32_t finetune, uint32_t c4Speed) {
  if (!amiga) return 7680 - 64 * note - finetune / 2;
  switch (behaviours.notePeriods) {
    case NotePeriods::screamTracker:
      return screamTrackerNotePeriod((note - relativeNote) & 0xFF, relativeNote, finetune, c4Speed);
    case NotePeriods::equalTempered:
      return equalTemperedNotePeriod(note, finetune, note - relativeNote, c4Speed,
                                     behaviours.periodScale);
    case NotePeriods::xmTable: break;
  }
  return amigaNotePeriod(note, finetune);
}

int64_t amigaFrequency(int64_t period, int64_t clock) {
  const int64_t p = std::max<int64_t>(period, 1);
  return (clock + p / 2) / p;
}

int32_t amigaSemitonesDelta(int32_t period, int32_t semitones) {
  const double ratio = kSemitoneRatios[std::clamp(semitones, 0, 15)];
  return period - static_cast<int32_t>(std::nearbyint(static_cast<double>(period) / ratio));
}

}  // namespace capsule
