// The frames a voice may read: a sample's PCM with the zero frames before it and the zero
// padding after it. A position whose two interpolation frames do not both lie in there reads
// as silence, so the mixer splits each run where the positions cross the window's edges and
// mixes only the stretches inside; the per-frame loops never test a bound.
#pragma once

#include <cstdint>

#include "mixer/mix_loops.h"
#include "song/song.h"

namespace capsule {

struct SampleWindow {
  uint64_t bias;  // added to a position so that the first readable frame becomes 0
  uint64_t end;   // biased positions below this read two frames inside the buffer
};

inline SampleWindow sampleWindow(const Sample& s) {
  constexpr uint64_t kLead = kLeadingGuardBytes / 2;
  constexpr uint64_t kPad = kGuardPaddingBytes / 2;
  if (s.data == nullptr) return {0, 0};
  // Frame n is readable from -kLead to length + kPad - 1; interpolation also reads n + 1.
  return {kLead << 32, (kLead + s.length + kPad - 1) << 32};
}

// The same for the cubic, which also reads n - 1 and n + 2: a frame narrower on each side.
inline SampleWindow cubicSampleWindow(const Sample& s) {
  constexpr uint64_t kLead = kLeadingGuardBytes / 2;
  constexpr uint64_t kPad = kGuardPaddingBytes / 2;
  if (s.data == nullptr) return {0, 0};
  return {(kLead - 1) << 32, (kLead - 1 + s.length + kPad - 2) << 32};
}

// The same for the 8-tap sinc, which reads n - 3 .. n + 4.
inline SampleWindow sincSampleWindow(const Sample& s) {
  constexpr uint64_t kLead = kLeadingGuardBytes / 2;
  constexpr uint64_t kPad = kGuardPaddingBytes / 2;
  if (s.data == nullptr) return {0, 0};
  return {(kLead - 3) << 32, (kLead - 3 + s.length + kPad - 4) << 32};
}

struct Stretch {
  int32_t frames;  // at least 1
  bool inside;
};

// How many frames, from the cursor on and at most `limit`, lie on the same side of the
// window. Counted on the unwrapped sequence of positions read; a wrap past 2^64 ends the
// stretch early, and the next call looks again.
inline Stretch nextStretch(const SampleWindow& w, const PlayCursor& c, bool forward,
                           int32_t limit) {
  if (w.end == 0) return {limit, false};
  const uint64_t at = (c.position & ~uint64_t{1}) + w.bias;
  const bool inside = at < w.end;
  // The positions read move by the step less its low bit (see advanceBy).
  const uint64_t move = forward ? c.step & ~uint64_t{1} : uint64_t{0} - (c.step & ~uint64_t{1});
  if (move == 0) return {limit, inside};
  // Most runs lie wholly inside: the last position read is still inside, with no wrap.
  uint64_t span;
  if (inside && !__builtin_mul_overflow(static_cast<uint64_t>(limit - 1), move, &span) &&
      (forward ? span < w.end - at : span <= at))
    return {limit, true};
  uint64_t frames;
  if (forward) {
    // Inside: until the position reaches the end. Outside: until it wraps past 2^64.
    const uint64_t distance = inside ? w.end - at : uint64_t{0} - at;
    frames = distance / move + (distance % move != 0);
  } else {
    // Inside: until it drops below 0. Outside: until it drops below the end.
    frames = (inside ? at : at - w.end) / move + 1;
  }
  return {frames < static_cast<uint64_t>(limit) ? static_cast<int32_t>(frames) : limit, inside};
}

}  // namespace capsule
