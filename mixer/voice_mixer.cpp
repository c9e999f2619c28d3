#include "mixer/voice_mixer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "mixer/mix_loops.h"
#include "mixer/sample_window.h"
#include "song/rounding.h"

namespace capsule {

namespace {

constexpr float kGainScale = 0.003921568859368563f;  // the float nearest 1/255
constexpr float kFixedToTarget = 0.00390625f;        // 1/256: 24.8 gain to the target scale
constexpr float k255 = 255.0f;
constexpr float k256 = 256.0f;
constexpr uint64_t kNoBoundary = ~uint64_t{0};

uint64_t ceilDivide(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// Output frames until the position reaches the boundary D units (2^-32 frame) away, or
// kNoBoundary when it cannot within reach. Counts beyond `limit` frames need no division:
// any of them leaves the run uncut.
uint64_t framesToBoundary(uint64_t distance, uint32_t stepInteger, uint32_t stepFraction,
                          uint64_t limit) {
  if (stepInteger < 256) {
    if (distance >= (uint64_t{1} << 56)) return kNoBoundary;
    const uint64_t units = distance >> 8;  // in 2^-24 frame
    if (units == 0) return 0;
    const uint64_t step = (uint64_t{stepInteger} << 24) + (stepFraction >> 8);
    if (step != 0) return units > step * limit ? kNoBoundary : ceilDivide(units, step);
    // A step below 2^-24 frame: count at full resolution instead of dividing by zero.
    return stepFraction == 0 ? kNoBoundary : ceilDivide(distance, stepFraction);
  }
  // 256 frames or more a step: the 2^-24 count would wrap, so count exactly; a position that
  // already lies past the boundary is handled at once.
  if (distance >= (uint64_t{1} << 63)) return 0;
  return ceilDivide(distance, (uint64_t{stepInteger} << 32) | stepFraction);
}

// A ramp toward 0 whose step is not exact can overshoot below 0 when it is closed after many
// short runs; held at 0 instead of wrapping into a huge unsigned gain.
uint32_t toFixedGain(double gain) {
  const double fixed = std::nearbyint(gain * static_cast<double>(k255) * static_cast<double>(k256));
  return fixed > 0.0 ? static_cast<uint32_t>(static_cast<int64_t>(fixed)) : 0u;
}

float currentGain(uint32_t fixed) {
  return static_cast<float>(static_cast<double>(fixed) * kFixedToTarget * kGainScale);
}

float targetGain(int32_t target) {
  return static_cast<float>(static_cast<double>(target) * kGainScale);
}

float rampStep(int32_t difference, float rampReciprocal) {
  if (difference == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(difference) * kGainScale *
                            static_cast<double>(rampReciprocal));
}

// Forward loop: subtract the loop length once, then while the position is at or past the end
// (unsigned). Done in one step: a loop starting at frame 0 can wrap below 0 first.
uint32_t wrapForward(uint32_t position, uint32_t loopLength, uint32_t end) {
  // Counted at 2^-24 frame, the end is reached up to that much before it. With a loop from
  // frame 0 the first subtraction then goes just below 0, and stays there (frame -1, where a
  // reflection at the start can leave a position too). Subtracting on in unsigned arithmetic
  // would land anywhere in the loop, and for a loop of a power-of-two length back where it
  // started: a segment of 0 frames for ever.
  if (position < loopLength) return position - loopLength;
  position -= loopLength;
  if (position >= end) position -= ((position - end) / loopLength + 1) * loopLength;
  return position;
}

// Ping-pong loop: reflect at the end (p -> 2E - p - one unit) or the start until the position
// lies inside. Two reflections in a row move by exactly twice the loop, so whole pairs are
// skipped first and at most a pair is left to reflect.
void reflect(uint64_t& position, int32_t& direction, uint32_t loopStart, uint32_t loopLength) {
  const uint64_t start = uint64_t{loopStart} << 32;
  const uint64_t end = start + (uint64_t{loopLength} << 32);
  const uint64_t period = uint64_t{loopLength} << 33;
  const int64_t signedEnd = static_cast<int64_t>(loopStart) + loopLength;
  auto integerPart = [](uint64_t p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p >> 32));
  };
  bool atEnd = direction == 1;
  if (atEnd) {
    const int64_t past = static_cast<int64_t>(position - end);
    if (past >= static_cast<int64_t>(period)) position -= past / period * period;
  } else {
    const int64_t before = static_cast<int64_t>(start - position);
    if (before > static_cast<int64_t>(period)) position += (before - 1) / period * period;
  }
  for (;;) {
    if (atEnd) {
      position = 2 * end - 1 - position;
      direction = 2;
      if (integerPart(position) >= static_cast<int64_t>(loopStart)) return;
    } else {
      position = 2 * start - 1 - position;
      direction = 1;
      if (integerPart(position) < signedEnd) return;
    }
    atEnd = !atEnd;
  }
}

// How a voice's frames are interpolated: the kind; for the sinc, the table of its step and the
// forward loop it plays in (loopEnd 0: none).
struct Filter {
  Interpolation kind;
  const float* sincTable;
  uint32_t loopStart, loopEnd;
};

SampleWindow windowFor(const Sample& s, const Filter& f) {
  switch (f.kind) {
    case Interpolation::cubic: return cubicSampleWindow(s);
    case Interpolation::sinc: return sincSampleWindow(s);
    default: return sampleWindow(s);
  }
}

// The sinc's value where its taps reach across a forward loop's ends: those past the end read
// the loop's start and, inside the loop, those before its start read its end, as the loop
// sounds played on (its first pass included: the frames before its start are not told apart).
float seamValue(const int16_t* data, uint64_t position, const Filter& f) {
  const int64_t n = static_cast<int64_t>(position >> 32);
  const int64_t start = f.loopStart, end = f.loopEnd, loop = end - start;
  const uint32_t phase = static_cast<uint32_t>(position) >> (32 - kSincPhaseBits);
  const float* c = f.sincTable + phase * kSincTaps;
  float p[kSincTaps];
  for (int j = 0; j < kSincTaps; ++j) {
    int64_t i = n - 3 + j;
    if (i >= end)
      i = start + (i - start) % loop;
    else if (i < start && n >= start)
      i = end - 1 - (start - 1 - i) % loop;
    p[j] = static_cast<float>(data[i]) * c[j];
  }
  const float a0 = p[0] + p[4], a1 = p[1] + p[5], a2 = p[2] + p[6], a3 = p[3] + p[7];
  return (a0 + a2) + (a1 + a3);
}

// The sinc over `frames` frames inside the sample's window: the frames clear of the loop's ends
// in the vector loop, those whose taps reach across them one by one.
void mixSincRun(const int16_t* data, PlayCursor& c, float* out, int32_t frames, double& gainA,
                double& gainB, double stepA, double stepB, const Filter& f) {
  if (f.loopEnd == 0) return mixSinc(data, c, out, frames, gainA, gainB, stepA, stepB, f.sincTable);
  const uint64_t start = f.loopStart, end = f.loopEnd;
  for (int32_t k = 0; k < frames;) {
    const uint64_t n = c.position >> 32;
    const bool seam = n + 4 >= end || (n >= start && n < start + 3);
    if (seam) {
      addFrame(out + 2 * k, seamValue(data, c.position, f), gainA, gainB);
      c.position = advance(c.position, c.step);
      gainA += stepA;
      gainB += stepB;
      ++k;
      continue;
    }
    // Clear until the frame the taps first reach a seam at: the loop's start from before it,
    // else four frames before its end.
    const uint64_t next = n < start ? std::min(start, end - 4) : end - 4;
    const uint64_t clear =
        framesToBoundary((next << 32) - c.position, static_cast<uint32_t>(c.step >> 32),
                         static_cast<uint32_t>(c.step), static_cast<uint64_t>(frames - k));
    const int32_t run = static_cast<int32_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(clear, static_cast<uint64_t>(frames - k))));
    mixSinc(data, c, out + 2 * k, run, gainA, gainB, stepA, stepB, f.sincTable);
    k += run;
  }
}

void mixConstantRun(const int16_t* data, PlayCursor& c, float* out, int32_t frames, double gainA,
                    double gainB, const Filter& f, bool single) {
  switch (f.kind) {
    case Interpolation::cubic: return mixConstantCubic(data, c, out, frames, gainA, gainB);
    case Interpolation::sinc: return mixSincRun(data, c, out, frames, gainA, gainB, 0.0, 0.0, f);
    default:
      if (single) return mixConstantScalar(data, c, out, frames, gainA, gainB);
      return mixConstant(data, c, out, frames, gainA, gainB);
  }
}

// Constant gains over `frames` frames, mixing only the stretches whose frames lie inside the
// sample's buffer; outside, the voice is silent and only its position moves. When `frames`
// is odd, its last frame takes the gains in force instead (the loop's pairs end before it).
void mixConstantWithin(const Sample& s, PlayCursor& c, bool forward, float* out, int32_t frames,
                       double gainA, double gainB, double lastGainA, double lastGainB,
                       const Filter& f) {
  const SampleWindow window = windowFor(s, f);
  const int32_t paired = frames & ~1;
  for (int32_t k = 0; k < frames;) {
    const Stretch stretch = nextStretch(window, c, forward, frames - k);
    if (stretch.inside) {
      const int32_t end = k + stretch.frames, pairedEnd = std::max(k, std::min(end, paired));
      if (pairedEnd > k) mixConstantRun(s.data, c, out + 2 * k, pairedEnd - k, gainA, gainB, f, false);
      if (end > pairedEnd)  // odd last
        mixConstantRun(s.data, c, out + 2 * pairedEnd, 1, lastGainA, lastGainB, f, true);
    } else {
      c.position = advanceBy(c.position, c.step, static_cast<uint64_t>(stretch.frames));
    }
    k += stretch.frames;
  }
}

// The same for a ramp: outside the buffer the running gains still take every step, one add
// a frame, so that they end exactly where mixing would have left them.
void mixRampWithin(const Sample& s, PlayCursor& c, bool forward, float* out, int32_t frames,
                   double& gainA, double& gainB, double stepA, double stepB, const Filter& f) {
  const SampleWindow window = windowFor(s, f);
  for (int32_t k = 0; k < frames;) {
    const Stretch stretch = nextStretch(window, c, forward, frames - k);
    if (stretch.inside) {
      if (f.kind == Interpolation::cubic)
        mixRampCubic(s.data, c, out + 2 * k, stretch.frames, gainA, gainB, stepA, stepB);
      else if (f.kind == Interpolation::sinc)
        mixSincRun(s.data, c, out + 2 * k, stretch.frames, gainA, gainB, stepA, stepB, f);
      else
        mixRamp(s.data, c, out + 2 * k, stretch.frames, gainA, gainB, stepA, stepB);
    } else {
      c.position = advanceBy(c.position, c.step, static_cast<uint64_t>(stretch.frames));
      for (int32_t i = 0; i < stretch.frames; ++i) {
        gainA += stepA;
        gainB += stepB;
      }
    }
    k += stretch.frames;
  }
}

// A ramp goes on while the targets are those it was set up for; else one starts afresh from the
// gains in force: `rampLength` frames, or `rampUpLength` where neither gain falls and it is set.
void retargetRamp(Voice& v, int32_t rampLength, float rampReciprocal, int32_t rampUpLength,
                  float rampUpReciprocal) {
  if (v.rampFramesLeft != 0 && v.targetGainA == v.rampFromTargetA &&
      v.targetGainB == v.rampFromTargetB)
    return;
  v.rampFromTargetA = v.targetGainA;
  v.rampFromTargetB = v.targetGainB;
  const int32_t dA = v.targetGainA - static_cast<int32_t>(v.gainA >> 8);
  const int32_t dB = v.targetGainB - static_cast<int32_t>(v.gainB >> 8);
  const bool rising = rampUpLength > 0 && dA >= 0 && dB >= 0;
  const float reciprocal = rising ? rampUpReciprocal : rampReciprocal;
  v.rampStepA = rampStep(dA, reciprocal);
  v.rampStepB = rampStep(dB, reciprocal);
  v.rampFramesLeft = (dA != 0 || dB != 0) ? (rising ? rampUpLength : rampLength) : 0;
}

// The run of a voice in a short forward loop carried on through the loop's copies: the passes
// through the loop it would make run after run, each wrapped where the runs would wrap it.
struct CopiedRun {
  int32_t frames = 0;  // 0: the copies are not used
  int32_t wraps = 0;   // loops passed inside the run
  bool endsOnBoundary = false;
};

// The passes the mixer would make, run after run, from `position` (its frame at or after the
// loop's start) within `limit` frames: each pass as long as framesToBoundary makes it, carried
// on only while that is exactly where the positions cross the loop's end, so that every frame
// reads what the wrapped run would. Stops where the copies end.
CopiedRun runThroughCopies(const Sample& s, uint64_t position, uint64_t step, uint32_t stepInteger,
                           uint32_t stepFraction, int32_t limit) {
  CopiedRun run;
  const uint64_t start = uint64_t{s.loopStart} << 32;
  const uint64_t end = start + (uint64_t{s.loopLength} << 32);
  const uint64_t loop = uint64_t{s.loopLength} << 32;
  if (position < start || position >= end || step == 0 || step >= loop) return run;
  const int32_t copies = static_cast<int32_t>(s.loopCopiesLength / s.loopLength);
  int32_t passes = 0;
  uint64_t at = position;
  int64_t total = 0;
  while (passes < copies) {
    const int64_t left = limit - total;
    const uint64_t frames =
        framesToBoundary(end - at, stepInteger, stepFraction, static_cast<uint64_t>(left));
    if (frames > static_cast<uint64_t>(left)) {  // the limit comes first, inside this pass
      if (passes == 0) return run;
      run.frames = limit;
      run.wraps = passes;
      return run;
    }
    const uint64_t next = advanceBy(at, step, frames);
    if (frames == 0 || advanceBy(at, step, frames - 1) >= end || next < end) break;
    total += static_cast<int64_t>(frames);
    ++passes;
    at = next - loop;  // the wrap: back inside the loop, as the step is shorter than it
    if (total == limit) break;
  }
  if (passes == 0) return run;
  run.frames = static_cast<int32_t>(total);
  run.wraps = passes - 1;  // the last pass ends on the loop's end: the caller wraps it
  run.endsOnBoundary = true;
  return run;
}

}  // namespace

VoiceEnd mixVoice(Voice& v, float* out, int32_t frames, int32_t rampLength,
                  float rampReciprocal, Interpolation interpolation, int32_t rampUpLength,
                  float rampUpReciprocal) {
  const bool linear = interpolation != Interpolation::cubic && interpolation != Interpolation::sinc;
  Filter filter{linear ? Interpolation::linear : interpolation,
                interpolation == Interpolation::sinc
                    ? sincTableFor(uint64_t{v.stepInteger} << 32 | v.stepFraction)
                    : nullptr,
                0, 0};
  int32_t remaining = frames;
  while (remaining > 0) {
    const Sample& s = *v.sample;
    const uint32_t end = s.loopStart + s.loopLength;
    // A loop of no frames would wrap or turn for ever: it plays as no loop.
    const bool forwardLoop = (s.loopMode & kLoopForward) && s.loopLength != 0;
    const bool pingPongLoop =
        !(s.loopMode & kLoopForward) && (s.loopMode & kLoopPingPong) && s.loopLength != 0;
    PlayCursor cursor{uint64_t{v.position} << 32 | v.positionFraction,
                      uint64_t{v.stepInteger} << 32 | v.stepFraction};
    if (filter.kind == Interpolation::sinc && forwardLoop && v.direction == 1) {
      filter.loopStart = s.loopStart;
      filter.loopEnd = end;
    }

    // 1. Run length and boundary.
    int32_t run = remaining;
    bool boundaryReached = false;
    const uint64_t distance = v.direction == 1 ? (uint64_t{end} << 32) - cursor.position
                                               : cursor.position - (uint64_t{s.loopStart} << 32);
    const uint64_t toBoundary =
        framesToBoundary(distance, v.stepInteger, v.stepFraction, static_cast<uint64_t>(run));
    if (toBoundary <= static_cast<uint64_t>(run)) {
      run = static_cast<int32_t>(toBoundary);
      boundaryReached = true;
    }

    // 2. Ramp: goes on while the targets are those it was set up for, else starts afresh.
    const int32_t runBeforeRamp = run;
    retargetRamp(v, rampLength, rampReciprocal, rampUpLength, rampUpReciprocal);
    int32_t rampLeft = v.rampFramesLeft;
    if (rampLeft > 0 && run > rampLeft) run = rampLeft;

    // At constant gains a short loop plays on through its copies (linear interpolation reads
    // only the frame and the next, the same in the copies): one run for many wraps. A ramp's
    // gains are rounded where each run ends, so ramps keep their runs.
    const Sample* played = &s;
    Sample copies{};
    CopiedRun copied;
    if (rampLeft == 0 && boundaryReached && forwardLoop && linear && s.loopCopies != nullptr &&
        v.direction == 1) {
      copied = runThroughCopies(s, cursor.position, cursor.step, v.stepInteger, v.stepFraction,
                                remaining);
      if (copied.frames > 0) {
        run = copied.frames;
        boundaryReached = copied.endsOnBoundary;
        copies.data = const_cast<int16_t*>(s.loopCopies);
        copies.length = s.loopCopiesLength + 1;
        played = &copies;
        cursor.position -= uint64_t{s.loopStart} << 32;
      }
    }

    // 3. Mix (or, without output, move as mixing would).
    const bool forward = v.direction == 1;
    if (!forward) cursor.step = ~cursor.step + 1;
    if (rampLeft > 0) {
      double gA = currentGain(v.gainA), gB = currentGain(v.gainB);
      if (out != nullptr) {
        mixRampWithin(s, cursor, forward, out, run, gA, gB, v.rampStepA, v.rampStepB, filter);
      } else {
        cursor.position = advanceBy(cursor.position, cursor.step, static_cast<uint64_t>(run));
        if (rampHasClosedForm(gA, v.rampStepA, run) && rampHasClosedForm(gB, v.rampStepB, run)) {
          gA += static_cast<double>(run) * v.rampStepA;  // exact: what the adds would give
          gB += static_cast<double>(run) * v.rampStepB;
        } else {
          for (int32_t i = 0; i < run; ++i) {  // one add a frame, as the mixing loops step
            gA += v.rampStepA;
            gB += v.rampStepB;
          }
        }
      }
      // 4. Close the ramp.
      if (run > 0) {
        v.gainA = toFixedGain(gA);
        v.gainB = toFixedGain(gB);
      }
      rampLeft -= run;
      v.rampFramesLeft = rampLeft;
      if (rampLeft == 0) {
        v.rampStepA = v.rampStepB = 0.0f;
        v.gainA = static_cast<uint32_t>(v.targetGainA) * 256u;
        v.gainB = static_cast<uint32_t>(v.targetGainB) * 256u;
      }
    } else if (out == nullptr ||
               ((v.targetGainA | v.targetGainB) == 0 && (v.gainA | v.gainB) == 0)) {
      // Silent or unheard: every frame would add 0 or nothing is kept; only the position moves.
      cursor.position = advanceBy(cursor.position, cursor.step, static_cast<uint64_t>(run));
    } else {
      // Two frames a pass at the target gains; an odd last frame uses the gains in force.
      mixConstantWithin(*played, cursor, forward, out, run, targetGain(v.targetGainA),
                        targetGain(v.targetGainB), currentGain(v.gainA), currentGain(v.gainB),
                        filter);
    }
    if (copied.frames > 0)  // back from the copies to the loop, with the wraps passed
      cursor.position += (uint64_t{s.loopStart} << 32) -
                         (static_cast<uint64_t>(copied.wraps) * s.loopLength << 32);
    if (out != nullptr) out += 2 * run;
    v.position = static_cast<uint32_t>(cursor.position >> 32);
    v.positionFraction = static_cast<uint32_t>(cursor.position);
    if (rampLeft == 0 && run < runBeforeRamp) {  // the ramp ended first: a new segment
      remaining -= run;
      continue;
    }

    // 5. Boundary.
    if (!boundaryReached) return VoiceEnd{};
    if (forwardLoop) {
      v.position = wrapForward(v.position, s.loopLength, end);
    } else if (pingPongLoop) {
      uint64_t p = uint64_t{v.position} << 32 | v.positionFraction;
      reflect(p, v.direction, s.loopStart, s.loopLength);
      v.position = static_cast<uint32_t>(p >> 32);
      v.positionFraction = static_cast<uint32_t>(p);
    } else {
      VoiceEnd ended;
      ended.frame = frames - remaining + run;
      if (s.length != 0) {
        const auto last = static_cast<float>(s.data[s.length - 1]);
        ended.left = last * currentGain(v.gainA);
        ended.right = last * currentGain(v.gainB);
      }
      v.sample = nullptr;
      v.position = 0;
      v.positionFraction = 0;
      return ended;
    }
    remaining -= run;
  }
  return VoiceEnd{};
}

namespace {

// A voice's ended note fading over `frames`; `ended` starts a note's fade at its frame, from its
// last value plus what was still fading.
void fadeEndTail(EndTail& tail, const float* curve, float* out, int32_t frames,
                 const VoiceEnd& ended) {
  const auto fade = [&](int32_t from, int32_t to) {
    const int32_t n = std::min(to - from, kEndTailFrames - tail.age);
    if (n <= 0) return;
    if (out != nullptr) {
      // Locals, so that the stores into the block cannot be taken to change them: the loop
      // vectorises (each value keeps its one multiply and add).
      const float left = tail.left, right = tail.right;
      const float* c = curve + tail.age;
      float* o = out + 2 * from;
      int32_t i = 0;
#if defined(__SSE2__)
      // Four frames a pass, each value one float multiply and add as below.
      const __m128 sides = _mm_set_ps(right, left, right, left);
      for (; i + 4 <= n; i += 4) {
        const __m128 weights = _mm_loadu_ps(c + i);  // c0 c1 c2 c3
        const __m128 low = _mm_unpacklo_ps(weights, weights), high = _mm_unpackhi_ps(weights, weights);
        _mm_storeu_ps(o + 2 * i, _mm_add_ps(_mm_loadu_ps(o + 2 * i), _mm_mul_ps(sides, low)));
        _mm_storeu_ps(o + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(o + 2 * i + 4), _mm_mul_ps(sides, high)));
      }
#endif
      for (; i < n; ++i) {
        o[2 * i] += left * c[i];
        o[2 * i + 1] += right * c[i];
      }
    }
    tail.age += n;
  };
  if (ended.frame < 0) return fade(0, frames);
  fade(0, ended.frame);
  const bool fading = tail.age < kEndTailFrames;
  const float now = !fading ? 0.0f : tail.age == 0 ? 1.0f : curve[tail.age - 1];
  tail.left = tail.left * now + ended.left;
  tail.right = tail.right * now + ended.right;
  tail.age = 0;
  fade(ended.frame, frames);
}

}  // namespace

bool interpolationOf(int value, Interpolation& interpolation) {
  switch (value) {
    case 0:  // 2.0's values of the names
    case static_cast<int>(Interpolation::linear): interpolation = Interpolation::linear; return true;
    case 1:
    case static_cast<int>(Interpolation::cubic): interpolation = Interpolation::cubic; return true;
    case static_cast<int>(Interpolation::sinc): interpolation = Interpolation::sinc; return true;
    default: return false;
  }
}

void resetVoices(Mixer& mixer) {
  for (int i = 0; i < kVoiceCount; ++i) {
    mixer.voices[i] = Voice{};
    mixer.voices[i].index = i;
    mixer.voices[i].stepInteger = 1;
    mixer.endTail[i] = EndTail{0.0f, 0.0f, kEndTailFrames};
  }
}

void setVoicePool(Mixer& mixer, bool pool) {
  mixer.voiceCount = pool ? kVoiceCount : kImpulseVoice;
  mixer.voicesMixed = pool ? kVoiceCount : kSoundVoice;  // the sound voices once one sounds
}

void setMixing(Mixer& mixer, int32_t rampLength, int32_t rampUpLength, bool endsFadeOut) {
  mixer.rampLength = rampLength;
  mixer.rampReciprocal = static_cast<float>(1.0 / rampLength);
  mixer.rampUpLength = rampUpLength;
  mixer.rampUpReciprocal = rampUpLength != 0 ? static_cast<float>(1.0 / rampUpLength) : 0.0f;
  mixer.endsFadeOut = endsFadeOut;
  float value = 1.0f;
  for (float& c : mixer.tailCurve) c = value *= 255.0f / 256.0f;
}

namespace {

// `from` added into `to`, frame by frame, its right side subtracted (each value one float add).
void addWithRightInverted(float* to, const float* from, int32_t frames) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128 signs = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  for (; k + 2 <= frames; k += 2)
    _mm_storeu_ps(to + 2 * k, _mm_add_ps(_mm_loadu_ps(to + 2 * k),
                                         _mm_xor_ps(_mm_loadu_ps(from + 2 * k), signs)));
#endif
  for (; k < frames; ++k) {
    to[2 * k] += from[2 * k];
    to[2 * k + 1] -= from[2 * k + 1];
  }
}

// A filtered voice: its sample at unit gain into the scratch, filtered there, then added at its
// gains, ramping as mixVoice ramps; with no output it still filters, so that a seek leaves the
// filter where rendering would.
VoiceEnd mixFilteredVoice(Mixer& mixer, Voice& v, float* out, int32_t frames) {
  float* x = mixer.channelScratch;
  std::fill(x, x + 2 * frames, 0.0f);
  Voice unity = v;
  unity.targetGainA = unity.targetGainB = unity.rampFromTargetA = unity.rampFromTargetB = 255;
  unity.gainA = unity.gainB = 255u * 256u;
  unity.rampFramesLeft = 0;
  VoiceEnd ended = mixVoice(unity, x, frames, mixer.rampLength, mixer.rampReciprocal,
                            mixer.interpolation, mixer.rampUpLength, mixer.rampUpReciprocal);
  v.sample = unity.sample;
  v.position = unity.position;
  v.positionFraction = unity.positionFraction;
  v.direction = unity.direction;
  const int32_t last = ended.frame >= 0 ? ended.frame : frames;
  double y1 = v.filterY1, y2 = v.filterY2;
  for (int32_t k = 0; k < last; ++k) {
    const double y = v.filterA0 * x[2 * k] + v.filterB0 * y1 + v.filterB1 * y2;
    y2 = y1;
    y1 = std::clamp(y, -65536.0, 65536.0);  // a resonance on the edge of ringing stays bounded
    x[2 * k] = static_cast<float>(y1);
  }
  v.filterY1 = y1;
  v.filterY2 = y2;
  // The gains as mixVoice ramps them.
  retargetRamp(v, mixer.rampLength, mixer.rampReciprocal, mixer.rampUpLength,
               mixer.rampUpReciprocal);
  double gA = currentGain(v.gainA), gB = currentGain(v.gainB);
  for (int32_t k = 0; k < last; ++k) {
    if (v.rampFramesLeft > 0) {
      gA += v.rampStepA;
      gB += v.rampStepB;
      if (--v.rampFramesLeft == 0) {
        gA = targetGain(v.targetGainA);
        gB = targetGain(v.targetGainB);
      }
    }
    if (out != nullptr) {
      out[2 * k] += static_cast<float>(x[2 * k] * gA);
      out[2 * k + 1] += static_cast<float>(x[2 * k] * gB);
    }
  }
  v.gainA = v.rampFramesLeft > 0 ? toFixedGain(gA) : static_cast<uint32_t>(v.targetGainA) * 256u;
  v.gainB = v.rampFramesLeft > 0 ? toFixedGain(gB) : static_cast<uint32_t>(v.targetGainB) * 256u;
  if (ended.frame >= 0) {
    ended.left = static_cast<float>(v.filterY1 * gA);
    ended.right = static_cast<float>(v.filterY1 * gB);
  }
  return ended;
}

// The voices' loop, made once with the fading of ended notes and once without, so that a song
// whose notes stop at once pays nothing for it on each of its idle voices.
template <bool kEndsFadeOut>
void mixEveryVoice(Mixer& mixer, float* out, int32_t frames, bool measure, float* sounds) {
  // The surround voices add into a bus of their own, added once at the end with its right side
  // inverted; zeroed when the first of them comes.
  bool surroundUsed = false;
  for (int i = 0; i < mixer.voicesMixed; ++i) {
    Voice& v = mixer.voices[i];
    EndTail& tail = mixer.endTail[i];
    if (v.sample == nullptr && !(kEndsFadeOut && tail.age < kEndTailFrames)) continue;
    float* to = isSoundVoice(i) && sounds != nullptr && out != nullptr ? sounds : out;
    if (v.surround && to != nullptr && mixer.surroundBus != nullptr) {
      if (!surroundUsed) std::fill(mixer.surroundBus, mixer.surroundBus + 2 * frames, 0.0f);
      surroundUsed = true;
      to = mixer.surroundBus;
    }
    if (v.sample == nullptr) {
      fadeEndTail(tail, mixer.tailCurve, to, frames, VoiceEnd{});
      continue;
    }
    if (measure && !isSoundVoice(i)) {  // a copy of the voice, alone, for its channel's peak
      Voice alone = v;
      float* scratch = mixer.channelScratch;
      std::fill(scratch, scratch + 2 * frames, 0.0f);
      mixVoice(alone, scratch, frames, mixer.rampLength, mixer.rampReciprocal, mixer.interpolation,
               mixer.rampUpLength, mixer.rampUpReciprocal);
      float peak = 0.0f;
      for (int32_t k = 0; k < 2 * frames; ++k) peak = std::max(peak, std::fabs(scratch[k]));
      uint16_t& channelPeak =
          mixer.channelPeak[i < kSongVoices ? i % kMaxChannels : v.channel % kMaxChannels];
      channelPeak = static_cast<uint16_t>(
          std::max<float>(channelPeak, std::min(std::nearbyint(peak), 32768.0f)));
    }
    const VoiceEnd ended =
        v.filtered && mixer.channelScratch != nullptr
            ? mixFilteredVoice(mixer, v, to, frames)
            : mixVoice(v, to, frames, mixer.rampLength, mixer.rampReciprocal, mixer.interpolation,
                       mixer.rampUpLength, mixer.rampUpReciprocal);
    if (kEndsFadeOut && (ended.frame >= 0 || tail.age < kEndTailFrames))
      fadeEndTail(tail, mixer.tailCurve, to, frames, ended);
  }
  if (surroundUsed) addWithRightInverted(out, mixer.surroundBus, frames);
}

}  // namespace

void mixVoices(Mixer& mixer, float* out, int32_t frames, bool measure, float* sounds) {
  if (frames <= 0) return;
  measure = measure && out != nullptr && mixer.channelScratch != nullptr;
  if (mixer.endsFadeOut)
    mixEveryVoice<true>(mixer, out, frames, measure, sounds);
  else
    mixEveryVoice<false>(mixer, out, frames, measure, sounds);
}

void convertToPcm16(int16_t* destination, const float* source, int32_t frames) {
  if (frames <= 0 || destination == nullptr || source == nullptr) return;
  convertLoop(destination, source, 2 * frames);
}

void convertToPcm16(int16_t* destination, const float* source, int32_t frames,
                    BlockLevels& levels) {
  if (frames <= 0 || destination == nullptr || source == nullptr) return;
  convertMeasureLoop(destination, source, frames, levels);
}

}  // namespace capsule
