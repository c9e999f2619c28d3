// The check of an IT block. (A file of its own: a player that carries its song links none of
// the check.)
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "song/impulse_block.h"
#include "song/song_image.h"

namespace capsule {

namespace {

// Writes the reason and the offset to the caller's variables and returns false, so that a check
// can end with `return fail(...)`. A reason longer than reasonSize is cut. The format attribute
// says 3 and 4 because the hidden `this` counts as the first argument.
struct Failure {
  uint64_t& at;
  char* reason;
  size_t reasonSize;
  bool operator()(uint64_t where, const char* format, ...) const
      __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, reasonSize, format, args);
    va_end(args);
    at = where;
    return false;
  }
};

bool checkEnvelope(const uint8_t* p, uint64_t at, unsigned instrument, const char* name,
                   bool signedValues, const Failure& fail) {
  const uint8_t count = p[1];
  if (count > kImpulseEnvelopePoints)
    return fail(at + 1, "IT instrument %u: an envelope of %u points, more than 25", instrument, count);
  // The points and loops of an envelope that is off or has no points are not checked; the count
  // above is, even then.
  if ((p[0] & kImpulseEnvelopeOn) == 0 || count == 0) return true;
  for (int i = 0; i < count; ++i) {
    const int value = static_cast<int8_t>(p[6 + 3 * i]);
    if (signedValues ? value < -32 || value > 32 : value < 0 || value > 64)
      return fail(at + 6 + 3 * i, "IT instrument %u: a %s envelope point's value is out of its range",
                  instrument, name);
    // Point i has its tick at 7 + 3 * i, so the one before is at 4 + 3 * i. Equal ticks pass. The
    // first point has none before it, and the same sum would land in the envelope's header.
    if (i > 0 && readU16(p + 7 + 3 * i) < readU16(p + 4 + 3 * i))
      return fail(at + 7 + 3 * i, "IT instrument %u: a point goes back in time", instrument);
  }
  // Both loops are checked even when their flags are off. The ends are point indexes that count as
  // part of the loop: with 4 points, 3 is the highest allowed.
  if (p[2] > p[3] || p[3] >= count || p[4] > p[5] || p[5] >= count)
    return fail(at + 2, "IT instrument %u: a loop of the %s envelope is past its points",
                instrument, name);
  return true;
}

}  // namespace

bool checkImpulseBlock(const uint8_t* bytes, uint64_t size, uint64_t at, uint32_t sampleCount,
                       const uint32_t* frames, uint64_t& end, uint64_t& errorAt, char* reason,
                       size_t reasonSize) {
  const Failure fail{errorAt, reason, reasonSize};
  const auto need = [&](uint64_t from, uint64_t count, const char* what) {
    // Comparing with what is left, rather than adding, cannot overflow: with size 100, 20 bytes
    // from 90 fail because only 10 are left. The first test keeps the subtraction from going below
    // zero.
    if (from <= size && count <= size - from) return true;
    return fail(std::min(from, size), "truncated: the IT block's %s are cut short", what);
  };
  if (!need(at, kImpulseSongBytes, "song settings")) return false;
  const uint64_t samples = at + kImpulseSongBytes - 2;
  // The reader takes its sample count from the block, while `frames` has sampleCount entries, so
  // the two must agree.
  if (readU16(bytes + samples) != sampleCount)
    return fail(samples, "the IT block has %u samples, the song %u", readU16(bytes + samples),
                sampleCount);
  uint64_t p = at + kImpulseSongBytes;
  if (!need(p, uint64_t{sampleCount} * kImpulseSampleBytes, "samples")) return false;
  for (uint32_t i = 0; i < sampleCount; ++i, p += kImpulseSampleBytes) {
    const uint8_t* s = bytes + p;
    if (s[0] > 64 || s[1] > 64 || (s[2] > 64 && s[2] != kNoPanning))
      return fail(p, "IT sample %u: a volume or panning is out of its range", i + 1);
    const uint32_t start = readU32(s + 7), stop = readU32(s + 11);
    // The end is one past the loop's last frame: with 300 frames, 100..300 passes and 300..300
    // does not. makeSustainedRecord relies on this when it copies frames up to the end. Type 0 is
    // no loop, and its start and end may be anything.
    if (s[15] > 2 || (s[15] != 0 && !(start < stop && stop <= frames[i])))
      return fail(p + 7, "IT sample %u: the sustain loop %u.. does not fit its frames", i + 1, start);
  }
  if (!need(p, 2, "instrument count")) return false;
  const uint32_t instruments = readU16(bytes + p);
  p += 2;
  if (!need(p, uint64_t{instruments} * kImpulseInstrumentBytes, "instruments")) return false;
  for (uint32_t i = 0; i < instruments; ++i, p += kImpulseInstrumentBytes) {
    const uint8_t* in = bytes + p;
    // The reader casts these bytes straight to the enums, so each must be one of their values.
    if (in[0] > 3 || in[1] > 3 || in[2] > 2)
      return fail(p, "IT instrument %u: a new-note action or duplicate check is none there is", i + 1);
    for (int k = 0; k < kImpulseNotes; ++k) {
      if (in[14 + k] >= kImpulseNotes)
        return fail(p + 14 + k, "IT instrument %u: key %u plays note %u", i + 1, k, in[14 + k]);
      if (in[14 + kImpulseNotes + k] > sampleCount)
        return fail(p + 14 + kImpulseNotes + k, "IT instrument %u: key %u plays sample %u", i + 1,
                    k, in[14 + kImpulseNotes + k]);
    }
    const uint64_t envelopes = p + 14 + 2 * kImpulseNotes;
    if (!checkEnvelope(bytes + envelopes, envelopes, i + 1, "volume", false, fail) ||
        !checkEnvelope(bytes + envelopes + kImpulseEnvelopeBytes, envelopes + kImpulseEnvelopeBytes, i + 1,
                       "panning", true, fail) ||
        !checkEnvelope(bytes + envelopes + 2 * kImpulseEnvelopeBytes, envelopes + 2 * kImpulseEnvelopeBytes,
                       i + 1, "pitch", true, fail))
      return false;
  }
  // The order matters: the length is read only once its two bytes are known to be there. `end` is
  // set on success alone.
  if (!need(p, 2, "message length") || !need(p + 2, readU16(bytes + p), "message")) return false;
  end = p + 2 + readU16(bytes + p);
  return true;
}

}  // namespace capsule
