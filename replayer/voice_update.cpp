#include "replayer/voice_update.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "replayer/periods.h"
#include "song/rounding.h"

namespace capsule {

namespace {

constexpr float kVolumeScale = 7.4214767664670944e-09f;     // 255 x 2^-35
constexpr float kPeriodToOctaves = 0.0013020833721384406f;  // the float nearest 1/768
constexpr float kBaseFrequency = 8363.0f;                   // Hz at period 4608
constexpr int32_t kBasePeriod = 4608;
constexpr int64_t kMinFrequency = 100;
// Periods have no lower limit under fine portamento, so the frequency can grow without
// bound; beyond this it is held, which keeps the step's integer part in 32 bits.
constexpr int64_t kMaxFrequency = int64_t{1} << 31;

// The voices lie in one array, each knowing its own place in it: a song channel's twin is 32
// voices on, a sound channel's kSoundChannels on.
Voice& twinOf(Voice& v) {
  if (v.index < kSongVoices) return (&v)[v.index < 32 ? 32 : -32];
  return (&v)[v.index < kSoundVoice + kSoundChannels ? kSoundChannels : -kSoundChannels];
}

// The listener's channel gain scales the targets; at 1 they are exactly the song's.
int32_t scaled(int32_t target, float gain) {
  return gain >= 1.0f ? target : static_cast<int32_t>(static_cast<float>(target) * gain);
}

}  // namespace

// A channel of the sequencer's takes its listener's gain; a channel of its own (a test's) none.
float channelGainOf(const Sequencer& sequencer, const Channel& c) {
  const std::less<const Channel*> before;
  if (before(&c, sequencer.channels) || !before(&c, sequencer.channels + kMaxChannels)) return 1.0f;
  return sequencer.channelGain[&c - sequencer.channels];
}

void setGains(Voice& v, float channelGain, Rendition rendition) {
  // The share of the side panning 255 points to, and of the side panning 0 points to.
  const int32_t scale = rendition.evenPanLaw ? 256 : 255;
  const int32_t toHigh = scaled(v.volume * v.panning / scale, channelGain);
  const int32_t toLow = scaled(v.volume * (scale - v.panning) / scale, channelGain);
  v.targetGainA = rendition.panningZeroOnLeft ? toLow : toHigh;  // A is the left
  v.targetGainB = rendition.panningZeroOnLeft ? toHigh : toLow;
}

namespace {

void startNote(Channel& c, const Sample& sample) {
  Voice* v = c.voice;
  if (v->sample != nullptr) {  // still sounding: the old note fades out on the twin's partner
    Voice& w = twinOf(*v);
    const int32_t ownIndex = w.index;
    w = *v;
    w.index = ownIndex;
    v->volume = 0;
    v->targetGainA = 0;
    v->targetGainB = 0;
    c.voice = &w;
    v = &w;
  }
  v->sample = &sample;
  if (v->startOffset >= sample.loopStart + sample.loopLength) v->startOffset = 0;
  v->position = v->startOffset;
  v->positionFraction = 0;
  v->direction = 1;
  v->startOffset = 0;
  v->gainA = 0;
  v->gainB = 0;
  v->rampFramesLeft = 0;
}

// The frequency of the channel's period (its delta raising the pitch): linear, 64 a semitone
// and 8363 Hz at 4608; or, with the Amiga table, the Amiga clock over the period.
int64_t frequencyOf(const Channel& c, bool amiga, int64_t clock) {
  if (amiga) return amigaFrequency(int64_t{c.period} - c.periodDelta, clock);
  const int64_t periodOffset = int64_t{kBasePeriod} - c.period + c.periodDelta;
  const float octaves = static_cast<float>(static_cast<double>(periodOffset) * kPeriodToOctaves);
  const double frequency = static_cast<double>(kBaseFrequency) * powerOfTwo(octaves);
  return static_cast<int64_t>(std::nearbyint(std::min(frequency, 1e18)));
}

// The step of an Amiga period exactly: the clock over the period and the rate, in 32.32, from
// the 100 Hz floor to the frequency ceiling as the rounded path holds it.
void setExactAmigaStep(Channel& c, const Sequencer& sequencer, int64_t clock) {
  const auto period = static_cast<uint64_t>(std::max<int64_t>(int64_t{c.period} - c.periodDelta, 1));
  const auto rate = static_cast<uint64_t>(sequencer.outputRate);
  uint64_t step = (static_cast<uint64_t>(clock) << 32) / (period * rate);  // clock below 2^31
  if (sequencer.pitchFactor != 1.0)
    step = static_cast<uint64_t>(
        std::nearbyint(std::min(static_cast<double>(step) * sequencer.pitchFactor, 1e18)));
  const uint64_t lowest = (static_cast<uint64_t>(kMinFrequency) << 32) / rate;
  const uint64_t highest = (static_cast<uint64_t>(kMaxFrequency) / rate) << 32;
  step = std::clamp(step, lowest, highest);
  c.voice->stepInteger = static_cast<uint32_t>(step >> 32);
  c.voice->stepFraction = static_cast<uint32_t>(step);
}

void setPitch(Channel& c, const Sequencer& sequencer) {
  const bool amiga = sequencer.song != nullptr && sequencer.song->amigaFrequencies;
  const Behaviours& behaviours =
      sequencer.behaviours != nullptr ? *sequencer.behaviours : behavioursOf(SongFormat::xm);
  const int64_t clock = behaviours.amigaClock;
  if (c.fixedHz == 0 && amiga && behaviours.exactAmigaPitch) return setExactAmigaStep(c, sequencer, clock);
  int64_t hz = c.fixedHz != 0 ? int64_t{c.fixedHz} : frequencyOf(c, amiga, clock);
  if (sequencer.pitchFactor != 1.0)  // at 1 the frequency stays exactly the song's
    hz = static_cast<int64_t>(
        std::nearbyint(std::min(static_cast<double>(hz) * sequencer.pitchFactor, 1e18)));
  hz = std::clamp(hz, kMinFrequency, kMaxFrequency);
  const int64_t rate = sequencer.outputRate;
  Voice& v = *c.voice;
  v.stepInteger = static_cast<uint32_t>(hz / rate);
  v.stepFraction =
      static_cast<uint32_t>((static_cast<uint64_t>(hz % rate) << 32) / static_cast<uint64_t>(rate));
}

}  // namespace

double powerOfTwoInDouble(double x) {
  // 2^x = 2^n x 2^f with n = trunc(x) and |f| < 1; 2^f = e^(f ln 2) by its series, summed
  // in double with only the basic operations, so every platform rounds alike.
  const double whole = std::trunc(x);
  const double f = (x - whole) * 0.6931471805599453;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 22; ++k) {
    term = term * f / k;
    sum += term;
  }
  const double n = std::clamp(whole, -1100.0, 1100.0);  // beyond these a float is 0 or infinite
  return std::ldexp(sum, static_cast<int>(n));
}

float powerOfTwoBySeries(float x) { return static_cast<float>(powerOfTwoInDouble(x)); }

namespace {

// 2^x by the same series in Horner form with its coefficients 1/k! worked out once: no
// division, and within a few 1e-16 of the true value, like the series.
double powerOfTwoByHorner(float x) {
  constexpr int kTerms = 18;  // the last term is below 1e-19 for |f ln 2| < 0.7
  static constexpr std::array<double, kTerms> kCoefficients = [] {
    std::array<double, kTerms> c{};
    double factorial = 1.0;
    for (int k = 0; k < kTerms; ++k) {
      if (k > 0) factorial *= k;
      c[static_cast<size_t>(k)] = 1.0 / factorial;
    }
    return c;
  }();
  const double whole = std::trunc(static_cast<double>(x));
  const double t = (static_cast<double>(x) - whole) * 0.6931471805599453;
  double sum = kCoefficients[kTerms - 1];
  for (int k = kTerms - 2; k >= 0; --k) sum = sum * t + kCoefficients[static_cast<size_t>(k)];
  return std::ldexp(sum, static_cast<int>(whole));
}

}  // namespace

float powerOfTwo(float x) {
  // The series is exact but slow (22 dependent divisions), and the pitch is worked out on
  // most ticks of every channel. Its Horner form without divisions is within a few 1e-16 of
  // the true value, like the series (whose error is below 1e-14): wherever the result lies
  // further than 1e-12 from the midpoint between two floats, both round to the same float.
  // Only the rare value that close to a midpoint, or outside the normal float range, takes the
  // series. (No library exp2: its accuracy varies by platform, and on some it is pow's.)
  if (std::fabs(x) < 120.0f) {
    const double fast = powerOfTwoByHorner(x);
    const float rounded = static_cast<float>(fast);
    const float neighbour = std::nextafter(rounded, fast > rounded ? HUGE_VALF : -HUGE_VALF);
    const double midpoint = (static_cast<double>(rounded) + neighbour) / 2;  // exact
    if (std::fabs(fast - midpoint) > 1e-12 * fast) return rounded;
  }
  return powerOfTwoBySeries(x);
}

namespace {

// A song channel's note starts: those who follow the song hear of it.
void noteOnEvent(const Sequencer& sequencer, const Channel& c) {
  if (c.voice->index >= kSongVoices) return;  // a sound effect's voice: not the song's note
  if (SongEvent* e = channelEvent(sequencer, SongEventKind::noteOn, c)) {
    e->note = static_cast<uint8_t>(c.keyIndex + 1);
    e->instrument = static_cast<uint8_t>(c.instrumentIndex + 1);
    e->volume = static_cast<uint8_t>(std::clamp(c.volume, 0, 64));
  }
}

}  // namespace

void updateVoice(Channel& c, const Sample& sample, const Sequencer& sequencer) {
  updateVoiceAt(c, sample, sequencer, sequencer.globalVolume);
}

void updateVoiceAt(Channel& c, const Sample& sample, const Sequencer& sequencer,
                   int32_t globalVolume) {
  if (sequencer.pitchChanged) c.updateFlags |= kUpdatePitch;
  if (int64_t{c.period} + c.periodDelta == 0) c.updateFlags &= static_cast<uint8_t>(~kUpdatePitch);
  if (c.updateFlags & kTriggerNote) {
    startNote(c, sample);
    if (sequencer.events != nullptr) noteOnEvent(sequencer, c);
  }
  Voice& v = *c.voice;
  if (c.updateFlags & kUpdateVolume) {
    // The song's mix gain (1 but for a format that scales its level) leaves the product as it is.
    const double product = static_cast<double>(c.volume + c.volumeDelta) * c.volumeEnvelope.output *
                           c.fadeoutVolume * globalVolume * sequencer.mixGain;
    // Inputs that no valid song gives (an envelope before its first point) could go below 0;
    // the mixer's gains never do.
    v.volume = std::max(roundTiesToEven(product * kVolumeScale), 0);
    setGains(v, channelGainOf(sequencer, c), sequencer.rendition);
  }
  if (c.updateFlags & kUpdatePanning) {
    const int32_t p = c.panning;
    const int32_t swing = (128 - std::abs(p - 128)) / 32;
    v.panning = std::clamp(p + swing * (c.panningEnvelope.output - 32), 0, 255);
    setGains(v, channelGainOf(sequencer, c), sequencer.rendition);
  }
  if (c.updateFlags & kUpdatePitch) setPitch(c, sequencer);
  if (c.updateFlags & kOffsetPastEnd) {
    v.position = 0;
    v.positionFraction = 0;
    v.startOffset = 0;
  }
}

}  // namespace capsule
