/*
 * Moves an instrument's volume and panning envelopes along straight segments and runs the fadeout
 * after key-off. advanceEnvelopes drives each tick: it calls stepEnvelope for an envelope that is
 * on and unfinished, which leaves its level in output and raises an update flag.
 * setEnvelopePosition rewrites the same EnvelopeState, so the next step carries on from the new
 * place.
 */
#include "replayer/envelopes.h"

#include <algorithm>

namespace capsule {

namespace {

constexpr int32_t kOne = 65536;  // 16.16
constexpr uint16_t kMaxEnvelopeValue = 64;

// Envelope data is only checked when an image comes from outside the build. Whatever it
// holds, no point beyond the 12 is read, values count as at most 64, and a segment whose
// ticks do not rise holds its first value, so `value` stays within 0..64 x 65536.
int32_t pointsInUse(uint8_t count) { return std::min<int32_t>(count, kEnvelopePoints); }
int32_t valueAt(const EnvelopePoint* points, int32_t i) {
  return std::min(points[i].value, kMaxEnvelopeValue);
}

int32_t segmentDelta(const EnvelopePoint* points, int32_t i) {
  const int32_t ticks = points[i + 1].tick - points[i].tick;
  if (ticks <= 0) return 0;
  return (valueAt(points, i + 1) * kOne - valueAt(points, i) * kOne) / ticks;
}

}  // namespace

// At a point the exact value is reloaded, which drops the rounding built up by the deltas; between
// points the delta is added. Points (tick 0, value 0) and (4, 64) give 0, 16, 32, 48, then 64 and
// finished.
void stepEnvelope(Channel& channel, EnvelopeState& s, const EnvelopePoint* points,
                  uint8_t pointCount, uint8_t flags, uint8_t sustainPoint, uint8_t loopStart,
                  uint8_t loopEnd, uint8_t updateFlag) {
  const int32_t count = pointsInUse(pointCount);
  if (s.point < count && s.tick == points[s.point].tick) {
    // The loop is tested before the last point, so a loop that ends there goes round instead of
    // finishing. The loop start's value is put out on this same tick, in place of the loop end's.
    if ((flags & kEnvelopeLoop) && s.point == loopEnd && loopStart < count) {
      s.point = loopStart;
      s.tick = points[loopStart].tick;
    }
    const int32_t i = s.point;
    if (i == count - 1) {
      s.output = valueAt(points, i);
      s.finished = 1;
      channel.updateFlags |= updateFlag;
      return;
    }
    // Returning without advancing the tick makes every later step meet this point again, until the
    // key is released.
    if ((flags & kEnvelopeSustain) && i == sustainPoint && channel.keyReleased == 0) {
      s.output = valueAt(points, i);
      channel.updateFlags |= updateFlag;
      return;
    }
    s.delta = segmentDelta(points, i);
    s.value = valueAt(points, i) * kOne;
    s.point = i + 1;
  } else if (s.point < count) {
    s.value += s.delta;
  }
  s.output = s.value >> 16;
  s.tick += 1;
  channel.updateFlags |= updateFlag;
}

void advanceEnvelopes(Channel& c, const Instrument& in, bool onRow) {
  if (in.volumeEnvelopeFlags & kEnvelopeOn) {
    if (!c.volumeEnvelope.finished)
      stepEnvelope(c, c.volumeEnvelope, in.volumeEnvelope, in.volumePointCount,
                   in.volumeEnvelopeFlags, in.volumeSustainPoint, in.volumeLoopStart,
                   in.volumeLoopEnd, kUpdateVolume);
  } else if (onRow && c.keyReleased) {
    c.volumeEnvelope.output = 0;  // a key-off without a volume envelope silences at once
  }
  if ((in.panningEnvelopeFlags & kEnvelopeOn) && !c.panningEnvelope.finished)
    stepEnvelope(c, c.panningEnvelope, in.panningEnvelope, in.panningPointCount,
                 in.panningEnvelopeFlags, in.panningSustainPoint, in.panningLoopStart,
                 in.panningLoopEnd, kUpdatePanning);
  if (c.keyReleased) {
    // A fadeout of 1024 takes 64 ticks from full to silence, and the clamp holds it at 0.
    c.fadeoutVolume = std::max(c.fadeoutVolume - in.fadeout, 0);
    c.updateFlags |= kUpdateVolume;
  }
}

void setEnvelopePosition(Channel& c, const Instrument& in, uint8_t position) {
  if (!(in.volumeEnvelopeFlags & kEnvelopeOn)) return;
  const int32_t count = pointsInUse(in.volumePointCount);
  if (count < 1) return;
  EnvelopeState& s = c.volumeEnvelope;
  const EnvelopePoint* points = in.volumeEnvelope;
  for (int32_t j = 0; j + 1 < count; ++j) {
    // A position exactly on a point picks the segment that ends there; the next step then sees
    // that point as reached.
    if (position <= points[j + 1].tick) {
      s.finished = 0;
      s.tick = position;
      s.delta = segmentDelta(points, j);
      s.point = j + 1;
      s.value = valueAt(points, j) * kOne + (position - points[j].tick) * s.delta;
      s.output = s.value >> 16;
      return;
    }
  }
  // Past the last point the envelope holds its final value, and finished keeps advanceEnvelopes
  // from stepping it.
  s.point = count - 1;
  s.output = valueAt(points, count - 1);
  s.finished = 1;
}

}  // namespace capsule
