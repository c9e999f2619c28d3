// The per-frame inner loops of the mixer and the float-to-16-bit conversion, kept apart from
// the segment, boundary and ramp logic so that they can be specialised without touching what
// they compute. The scalar loops are the reference: every vector variant performs, for every
// output value, exactly the same double operations in the same order (no contraction into
// FMA, no reassociation), so all variants give the same bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "mixer/block_levels.h"
#include "mixer/sinc_filter.h"

namespace capsule {

inline constexpr float kWeightScale = 4.656612873077393e-10f;  // 2^-31

// A 32.32 play position and its signed 64-bit step per output frame.
struct PlayCursor {
  uint64_t position;  // integer frame in the high 32 bits
  uint64_t step;      // two's complement when playing backward
};

// Interpolated sample value at the cursor: the top 31 fraction bits weigh the next frame.
inline double interpolate(const int16_t* data, uint64_t position) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
  const double w = static_cast<double>(static_cast<uint32_t>(position) >> 1) * kWeightScale;
  const double a = data[n];
  return a + w * (static_cast<double>(data[n + 1]) - a);
}

// The lowest fraction bit is dropped on every frame before the step is added.
inline uint64_t advance(uint64_t position, uint64_t step) {
  return (position & ~uint64_t{1}) + step;
}

// The position after `frames` frames in closed form. With the low bit dropped before each
// add, the positions read move by the step less its low bit; only the last add is whole.
inline uint64_t advanceBy(uint64_t position, uint64_t step, uint64_t frames) {
  if (frames == 0) return position;
  return (position & ~uint64_t{1}) + (frames - 1) * (step & ~uint64_t{1}) + step;
}

inline void addFrame(float* out, double x, double gainA, double gainB) {
  out[0] = static_cast<float>(static_cast<double>(out[0]) + x * gainA);
  out[1] = static_cast<float>(static_cast<double>(out[1]) + x * gainB);
}

// A ramp's gains are a chain of double adds, one a frame. When the start and the step are
// multiples of 2^-47 and every partial sum stays below 2^5 in size, each sum is a multiple of
// 2^-47 with fewer than 53 bits: representable, so every add is exact and the gain after k
// frames is start + k * step in closed form, bit for bit (the product is exact as well). The
// mixer's gains and steps are floats of 2^-17 or more, so its ramps qualify; anything else
// takes the chain.
inline bool onGainLattice(double x) {
  if (!(std::fabs(x) < 0x1p4)) return false;
  const double scaled = x * 0x1p47;
  return std::trunc(scaled) == scaled;
}

inline bool rampHasClosedForm(double gain, double step, int32_t frames) {
  return onGainLattice(gain) && onGainLattice(step) &&
         std::fabs(gain) + static_cast<double>(frames) * std::fabs(step) < 0x1p4;
}

// ---- Scalar reference -------------------------------------------------------------------

// Constant gains.
inline void mixConstantScalar(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                              double gainA, double gainB) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, interpolate(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
  }
}

// Ramping gains; the running gains stay in double and are returned.
inline void mixRampScalar(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                          double& gainA, double& gainB, double stepA, double stepB) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, interpolate(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
    gainA += stepA;
    gainB += stepB;
  }
}

// Each float rounded to the nearest integer, ties to even, and clipped to 16 bits.
inline void convertScalar(int16_t* destination, const float* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const float v = std::nearbyint(source[i]);
    destination[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

// A value the conversion clips: one that rounds beyond 16 bits.
inline bool clips(float v) { return v >= 32767.5f || v < -32768.5f; }

// The conversion of `frames` stereo frames with its levels, in one pass.
inline void convertMeasureScalar(int16_t* destination, const float* source, int32_t frames,
                                 BlockLevels& levels) {
  for (int32_t i = 0; i < 2 * frames; ++i) {
    const float v = std::clamp(std::nearbyint(source[i]), -32768.0f, 32767.0f);
    destination[i] = static_cast<int16_t>(v);
    levels.clipped += clips(source[i]);
    uint32_t& peak = (i & 1) == 0 ? levels.peakLeft : levels.peakRight;
    peak = std::max(peak, static_cast<uint32_t>(std::fabs(v)));
  }
}

// ---- Cubic: four frames around the position, scalar ---------------------------------------

// The Catmull-Rom cubic through frames n-1 .. n+2 at the cursor's fraction (its top 31 bits,
// as the linear weight): cleaner on notes played far above the sample's rate, at about twice
// the cost of the scalar linear loop. Reads one frame more on each side.
inline double interpolateCubic(const int16_t* data, uint64_t position) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
  const double x = static_cast<double>(static_cast<uint32_t>(position) >> 1) * kWeightScale;
  const double p0 = data[n - 1], p1 = data[n], p2 = data[n + 1], p3 = data[n + 2];
  return p1 + 0.5 * x * (p2 - p0 + x * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + x * (3.0 * (p1 - p2) + p3 - p0)));
}

inline void mixConstantCubic(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                             double gainA, double gainB) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, interpolateCubic(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
  }
}

inline void mixRampCubic(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                         double& gainA, double& gainB, double stepA, double stepB) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, interpolateCubic(data, c.position), gainA, gainB);
    c.position = advance(c.position, c.step);
    gainA += stepA;
    gainB += stepB;
  }
}

// ---- Sinc: eight frames around the position (sinc_filter.h) ------------------------------

inline void mixRampSinc(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                        double& gainA, double& gainB, double stepA, double stepB,
                        const float* table) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, sincValue(data, c.position, table), gainA, gainB);
    c.position = advance(c.position, c.step);
    gainA += stepA;
    gainB += stepB;
  }
}

// ---- SSE2: two frames a pass ------------------------------------------------------------
#if defined(__SSE2__)

// The two sample frames at the position's integer part, as one 32-bit load.
inline int32_t framePair(const int16_t* data, uint64_t position) {
  int32_t pair;
  std::memcpy(&pair, data + static_cast<int32_t>(static_cast<uint32_t>(position >> 32)), 4);
  return pair;
}

inline void mixConstantSse2(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                            double gainA, double gainB) {
  const uint64_t move = c.step & ~uint64_t{1};
  uint64_t p = c.position & ~uint64_t{1};
  const __m128d gains = _mm_set_pd(gainB, gainA);
  const __m128d scale = _mm_set1_pd(static_cast<double>(kWeightScale));
  int32_t k = 0;
  for (; k + 2 <= frames; k += 2, p += 2 * move) {
    const uint64_t q = p + move;
    const __m128i pairs = _mm_set_epi32(0, 0, framePair(data, q), framePair(data, p));
    const __m128i a = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
    const __m128i b = _mm_srai_epi32(pairs, 16);
    const __m128i fraction =
        _mm_set_epi32(0, 0, static_cast<int32_t>(static_cast<uint32_t>(q) >> 1),
                      static_cast<int32_t>(static_cast<uint32_t>(p) >> 1));
    const __m128d w = _mm_mul_pd(_mm_cvtepi32_pd(fraction), scale);
    const __m128d ad = _mm_cvtepi32_pd(a);
    const __m128d x = _mm_add_pd(ad, _mm_mul_pd(w, _mm_sub_pd(_mm_cvtepi32_pd(b), ad)));
    const __m128 o = _mm_loadu_ps(out + 2 * k);
    const __m128d first = _mm_add_pd(_mm_cvtps_pd(o), _mm_mul_pd(_mm_unpacklo_pd(x, x), gains));
    const __m128d second =
        _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(o, o)), _mm_mul_pd(_mm_unpackhi_pd(x, x), gains));
    _mm_storeu_ps(out + 2 * k, _mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second)));
  }
  const uint64_t end = advanceBy(c.position, c.step, static_cast<uint64_t>(frames));
  c.position = p;
  mixConstantScalar(data, c, out + 2 * k, frames - k, gainA, gainB);
  c.position = end;
}

inline void convertSse2(int16_t* destination, const float* source, int32_t count) {
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  int32_t i = 0;
  // Clipped first, then rounded under the default rounding mode (nearest, ties to even):
  // the same values as rounding first, and no conversion can overflow.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + i), low), high));
    const __m128i b =
        _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(source + i + 4), low), high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packs_epi32(a, b));
  }
  convertScalar(destination + i, source + i, count - i);
}

// Four values (two frames) a pass. The peaks are taken of the clipped values before rounding:
// rounding is monotonic and symmetric, so the largest rounded magnitude is the rounded largest.
inline void convertMeasureSse2(int16_t* destination, const float* source, int32_t frames,
                               BlockLevels& levels) {
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  const __m128 clipHigh = _mm_set1_ps(32767.5f), clipLow = _mm_set1_ps(-32768.5f);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 peaks = _mm_setzero_ps();  // left, right, left, right
  uint64_t clipped = 0;
  int32_t i = 0;
  const int32_t count = 2 * frames;
  for (; i + 8 <= count; i += 8) {
    const __m128 x = _mm_loadu_ps(source + i), y = _mm_loadu_ps(source + i + 4);
    const __m128 cx = _mm_min_ps(_mm_max_ps(x, low), high);
    const __m128 cy = _mm_min_ps(_mm_max_ps(y, low), high);
    const int outside =
        _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(x, clipHigh), _mm_cmplt_ps(x, clipLow))) |
        _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(y, clipHigh), _mm_cmplt_ps(y, clipLow))) << 4;
    if (outside != 0)  // rare: the count is a library call without a popcount instruction
      clipped += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(outside)));
    peaks = _mm_max_ps(peaks, _mm_max_ps(_mm_and_ps(cx, magnitude), _mm_and_ps(cy, magnitude)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                     _mm_packs_epi32(_mm_cvtps_epi32(cx), _mm_cvtps_epi32(cy)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, peaks);
  levels.clipped += clipped;
  levels.peakLeft = std::max(levels.peakLeft,
                             static_cast<uint32_t>(std::nearbyint(std::max(lanes[0], lanes[2]))));
  levels.peakRight = std::max(levels.peakRight,
                              static_cast<uint32_t>(std::nearbyint(std::max(lanes[1], lanes[3]))));
  convertMeasureScalar(destination + i, source + i, (count - i) / 2, levels);
}

#endif

// ---- AVX2: four frames a pass, on x86-64 when the processor has it ------------------------
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CAPSULE_HAS_AVX2_LOOPS 1

// How a pass gets its gains: constant; a ramp chained one double add a frame as in the scalar
// loop; or a ramp in closed form, start + k * step, where that is exact (rampHasClosedForm).
enum class Gains { kConstant, kChained, kClosedForm };

// Four frames a pass. A chained ramp's gains step after every frame, one double add each as
// in the scalar loop, carried as a left/right pair.
template <Gains kGains>
__attribute__((target("avx2"))) inline void mixAvx2(const int16_t* data, PlayCursor& c, float* out,
                                                    int32_t frames, double& gainA, double& gainB,
                                                    double stepA, double stepB) {
  const uint64_t move = c.step & ~uint64_t{1};
  const uint64_t p = c.position & ~uint64_t{1};
  const __m256d scale = _mm256_set1_pd(static_cast<double>(kWeightScale));
  __m128d gains = _mm_set_pd(gainB, gainA);
  const __m128d steps = _mm_set_pd(stepB, stepA);
  const __m256d constantGains = _mm256_set_m128d(gains, gains);
  uint64_t q = p;
  // The fractions' low 32 bits step on their own, modulo 2^32, in one vector.
  const uint32_t m = static_cast<uint32_t>(move), f = static_cast<uint32_t>(p);
  __m128i fractions =
      _mm_setr_epi32(static_cast<int32_t>(f), static_cast<int32_t>(f + m),
                     static_cast<int32_t>(f + 2 * m), static_cast<int32_t>(f + 3 * m));
  const __m128i fractionStep = _mm_set1_epi32(static_cast<int32_t>(4 * m));
  const __m256d stepPairs = _mm256_set_pd(stepB, stepA, stepB, stepA);
  __m256d index01 = _mm256_set_pd(1, 1, 0, 0);
  const __m256d two = _mm256_set1_pd(2.0), four = _mm256_set1_pd(4.0);
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    // Positions in closed form, so the four frames do not wait on each other; the pairs of
    // neighbouring frames are plain 32-bit loads (a gather is slower on common processors).
    const uint64_t q1 = q + move, q2 = q + 2 * move, q3 = q + 3 * move;
    const __m128i pairs = _mm_setr_epi32(framePair(data, q), framePair(data, q1),
                                         framePair(data, q2), framePair(data, q3));
    const __m128i fraction = _mm_srli_epi32(fractions, 1);
    fractions = _mm_add_epi32(fractions, fractionStep);
    q += 4 * move;
    const __m256d a = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    const __m256d b = _mm256_cvtepi32_pd(_mm_srai_epi32(pairs, 16));
    const __m256d w = _mm256_mul_pd(_mm256_cvtepi32_pd(fraction), scale);
    const __m256d x = _mm256_add_pd(a, _mm256_mul_pd(w, _mm256_sub_pd(b, a)));
    __m256d gains01 = constantGains, gains23 = constantGains;
    if constexpr (kGains == Gains::kClosedForm) {
      gains01 = _mm256_add_pd(constantGains, _mm256_mul_pd(index01, stepPairs));
      gains23 = _mm256_add_pd(constantGains, _mm256_mul_pd(_mm256_add_pd(index01, two), stepPairs));
      index01 = _mm256_add_pd(index01, four);
    } else if constexpr (kGains == Gains::kChained) {
      const __m128d g1 = _mm_add_pd(gains, steps);
      const __m128d g2 = _mm_add_pd(g1, steps);
      const __m128d g3 = _mm_add_pd(g2, steps);
      gains01 = _mm256_set_m128d(g1, gains);
      gains23 = _mm256_set_m128d(g3, g2);
      gains = _mm_add_pd(g3, steps);
    }
    const __m256 o = _mm256_loadu_ps(out + 2 * k);
    const __m256d first = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(o)),
                                        _mm256_mul_pd(_mm256_permute4x64_pd(x, 0x50), gains01));
    const __m256d second = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(o, 1)),
                                         _mm256_mul_pd(_mm256_permute4x64_pd(x, 0xFA), gains23));
    _mm256_storeu_ps(out + 2 * k, _mm256_set_m128(_mm256_cvtpd_ps(second), _mm256_cvtpd_ps(first)));
  }
  const uint64_t end = advanceBy(c.position, c.step, static_cast<uint64_t>(frames));
  c.position = p + static_cast<uint64_t>(k) * move;
  if constexpr (kGains == Gains::kClosedForm) {
    gainA += static_cast<double>(k) * stepA;
    gainB += static_cast<double>(k) * stepB;
    mixRampScalar(data, c, out + 2 * k, frames - k, gainA, gainB, stepA, stepB);
  } else if constexpr (kGains == Gains::kChained) {
    gainA = _mm_cvtsd_f64(gains);
    gainB = _mm_cvtsd_f64(_mm_unpackhi_pd(gains, gains));
    mixRampScalar(data, c, out + 2 * k, frames - k, gainA, gainB, stepA, stepB);
  } else {
    mixConstantScalar(data, c, out + 2 * k, frames - k, gainA, gainB);
  }
  c.position = end;
}

inline void mixConstantAvx2(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                            double gainA, double gainB) {
  mixAvx2<Gains::kConstant>(data, c, out, frames, gainA, gainB, 0.0, 0.0);
}

inline void mixRampAvx2(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                        double& gainA, double& gainB, double stepA, double stepB) {
  if (rampHasClosedForm(gainA, stepA, frames) && rampHasClosedForm(gainB, stepB, frames))
    return mixAvx2<Gains::kClosedForm>(data, c, out, frames, gainA, gainB, stepA, stepB);
  mixAvx2<Gains::kChained>(data, c, out, frames, gainA, gainB, stepA, stepB);
}

// Eight frames a pass, constant gains, where the processor has AVX-512. (GCC 12's own
// intrinsics header trips its uninitialised-value warning here.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The eight pairs of neighbouring frames, as eight 32-bit loads. (A gather, or one load of the
// frames around them and a word shuffle, measured slower.)
__attribute__((target("avx512f,avx512vl,avx2"))) inline __m256i eightPairs(const int16_t* data,
                                                                           uint64_t q,
                                                                           uint64_t move) {
  return _mm256_setr_epi32(framePair(data, q), framePair(data, q + move),
                           framePair(data, q + 2 * move), framePair(data, q + 3 * move),
                           framePair(data, q + 4 * move), framePair(data, q + 5 * move),
                           framePair(data, q + 6 * move), framePair(data, q + 7 * move));
}

// The last 1 to 7 frames of a run as one more pass: lanes past the end read the first frame
// again (inside the buffer) and are neither loaded from nor stored to `out`.
__attribute__((target("avx512f,avx512vl,avx2"))) inline __m256i lastPairs(const int16_t* data,
                                                                          uint64_t q, uint64_t move,
                                                                          int32_t count) {
  alignas(32) int32_t pairs[8];
  for (int32_t i = 0; i < 8; ++i)
    pairs[i] = framePair(data, i < count ? q + static_cast<uint64_t>(i) * move : q);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs));
}

template <Gains kGains>
__attribute__((target("avx512f,avx512vl,avx2"))) inline void mixAvx512(const int16_t* data,
                                                                       PlayCursor& c, float* out,
                                                                       int32_t frames,
                                                                       double& gainA, double& gainB,
                                                                       double stepA, double stepB) {
  const uint64_t move = c.step & ~uint64_t{1};
  const uint64_t p = c.position & ~uint64_t{1};
  const __m512d scale = _mm512_set1_pd(static_cast<double>(kWeightScale));
  const __m512d constantGains =
      _mm512_set_pd(gainB, gainA, gainB, gainA, gainB, gainA, gainB, gainA);
  __m128d gains = _mm_set_pd(gainB, gainA);
  const __m128d steps = _mm_set_pd(stepB, stepA);
  const __m512i low = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  const __m512i high = _mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4);
  uint64_t q = p;
  const uint32_t m = static_cast<uint32_t>(move), f = static_cast<uint32_t>(p);
  __m256i fractions =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(f)),
                       _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(m)),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  const __m256i fractionStep = _mm256_set1_epi32(static_cast<int32_t>(8 * m));
  // Closed form: each frame's index k as a double, times the steps, plus the start gains.
  const __m512d startGains = constantGains;
  const __m512d stepPairs = _mm512_set_pd(stepB, stepA, stepB, stepA, stepB, stepA, stepB, stepA);
  __m512d index0123 = _mm512_set_pd(3, 3, 2, 2, 1, 1, 0, 0);
  const __m512d four = _mm512_set1_pd(4.0), eight = _mm512_set1_pd(8.0);
  for (int32_t k = 0; k < frames; k += 8) {
    const int32_t count = std::min(frames - k, 8);
    const __m256i pairs = count == 8 ? eightPairs(data, q, move) : lastPairs(data, q, move, count);
    const __m256i fraction = _mm256_srli_epi32(fractions, 1);
    fractions = _mm256_add_epi32(fractions, fractionStep);
    q += 8 * move;
    const __m512d a = _mm512_cvtepi32_pd(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    const __m512d b = _mm512_cvtepi32_pd(_mm256_srai_epi32(pairs, 16));
    const __m512d w = _mm512_mul_pd(_mm512_cvtepi32_pd(fraction), scale);
    const __m512d x = _mm512_add_pd(a, _mm512_mul_pd(w, _mm512_sub_pd(b, a)));
    // Two floats a frame: in the last pass the masks cover the first 2 x count of the 16.
    const bool full = count == 8;
    const uint32_t floats = (1u << (2 * count)) - 1;
    const __mmask8 mask0 = static_cast<__mmask8>(floats),
                   mask1 = static_cast<__mmask8>(floats >> 8);
    const __m256 o0 =
        full ? _mm256_loadu_ps(out + 2 * k) : _mm256_maskz_loadu_ps(mask0, out + 2 * k);
    const __m256 o1 =
        full ? _mm256_loadu_ps(out + 2 * k + 8) : _mm256_maskz_loadu_ps(mask1, out + 2 * k + 8);
    __m512d gains0123 = constantGains, gains4567 = constantGains;
    if constexpr (kGains == Gains::kClosedForm) {
      gains0123 = _mm512_add_pd(startGains, _mm512_mul_pd(index0123, stepPairs));
      gains4567 =
          _mm512_add_pd(startGains, _mm512_mul_pd(_mm512_add_pd(index0123, four), stepPairs));
      index0123 = _mm512_add_pd(index0123, eight);
    } else if constexpr (kGains == Gains::kChained) {
      __m128d g[8];
      g[0] = gains;
      for (int i = 1; i < 8; ++i) g[i] = _mm_add_pd(g[i - 1], steps);
      gains0123 = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_set_m128d(g[1], g[0])),
                                     _mm256_set_m128d(g[3], g[2]), 1);
      gains4567 = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_set_m128d(g[5], g[4])),
                                     _mm256_set_m128d(g[7], g[6]), 1);
      gains = _mm_add_pd(g[count - 1], steps);  // after the last frame of this pass
    }
    const __m512d first =
        _mm512_add_pd(_mm512_cvtps_pd(o0), _mm512_mul_pd(_mm512_permutexvar_pd(low, x), gains0123));
    const __m512d second = _mm512_add_pd(_mm512_cvtps_pd(o1),
                                         _mm512_mul_pd(_mm512_permutexvar_pd(high, x), gains4567));
    if (full) {
      _mm256_storeu_ps(out + 2 * k, _mm512_cvtpd_ps(first));
      _mm256_storeu_ps(out + 2 * k + 8, _mm512_cvtpd_ps(second));
    } else {
      _mm256_mask_storeu_ps(out + 2 * k, mask0, _mm512_cvtpd_ps(first));
      _mm256_mask_storeu_ps(out + 2 * k + 8, mask1, _mm512_cvtpd_ps(second));
    }
  }
  c.position = advanceBy(c.position, c.step, static_cast<uint64_t>(frames));
  if constexpr (kGains == Gains::kClosedForm) {
    gainA += static_cast<double>(frames) * stepA;
    gainB += static_cast<double>(frames) * stepB;
  } else if constexpr (kGains == Gains::kChained) {
    if (frames > 0) {
      gainA = _mm_cvtsd_f64(gains);
      gainB = _mm_cvtsd_f64(_mm_unpackhi_pd(gains, gains));
    }
  }
}

inline void mixConstantAvx512(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                              double gainA, double gainB) {
  mixAvx512<Gains::kConstant>(data, c, out, frames, gainA, gainB, 0.0, 0.0);
}

inline void mixRampAvx512(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                          double& gainA, double& gainB, double stepA, double stepB) {
  if (rampHasClosedForm(gainA, stepA, frames) && rampHasClosedForm(gainB, stepB, frames))
    return mixAvx512<Gains::kClosedForm>(data, c, out, frames, gainA, gainB, stepA, stepB);
  mixAvx512<Gains::kChained>(data, c, out, frames, gainA, gainB, stepA, stepB);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline bool processorHasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return has;
}

inline bool processorHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The sinc's value with one vector of its eight taps, summed as sincValue sums them.
__attribute__((target("avx2"))) inline float sincValueAvx2(const int16_t* data, uint64_t position,
                                                           const float* table) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(position >> 32));
  const uint32_t phase = static_cast<uint32_t>(position) >> (32 - kSincPhaseBits);
  const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n - 3));
  const __m256 p = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(frames)),
                                 _mm256_loadu_ps(table + phase * kSincTaps));
  const __m128 a = _mm_add_ps(_mm256_castps256_ps128(p), _mm256_extractf128_ps(p, 1));
  const __m128 b = _mm_add_ps(a, _mm_movehl_ps(a, a));  // a0 + a2, a1 + a3
  return _mm_cvtss_f32(_mm_add_ss(b, _mm_shuffle_ps(b, b, 1)));
}

__attribute__((target("avx2"))) inline void mixSincAvx2(const int16_t* data, PlayCursor& c,
                                                        float* out, int32_t frames, double& gainA,
                                                        double& gainB, double stepA, double stepB,
                                                        const float* table) {
  for (int32_t k = 0; k < frames; ++k) {
    addFrame(out + 2 * k, sincValueAvx2(data, c.position, table), gainA, gainB);
    c.position = advance(c.position, c.step);
    gainA += stepA;
    gainB += stepB;
  }
}
#endif

#if defined(CAPSULE_HAS_AVX2_LOOPS)
// The conversion and measure, sixteen values a pass: the same clamp, rounding and counts as
// the SSE2 loop's, in wider vectors.
__attribute__((target("avx2"))) inline void convertMeasureAvx2(int16_t* destination,
                                                               const float* source,
                                                               int32_t frames,
                                                               BlockLevels& levels) {
  const __m256 low = _mm256_set1_ps(-32768.0f), high = _mm256_set1_ps(32767.0f);
  const __m256 clipHigh = _mm256_set1_ps(32767.5f), clipLow = _mm256_set1_ps(-32768.5f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 peaks = _mm256_setzero_ps();  // left, right, ... alternately
  uint64_t clipped = 0;
  int32_t i = 0;
  const int32_t count = 2 * frames;
  for (; i + 16 <= count; i += 16) {
    const __m256 x = _mm256_loadu_ps(source + i), y = _mm256_loadu_ps(source + i + 8);
    const __m256 cx = _mm256_min_ps(_mm256_max_ps(x, low), high);
    const __m256 cy = _mm256_min_ps(_mm256_max_ps(y, low), high);
    const int outside =
        _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(x, clipHigh, _CMP_GE_OQ),
                                        _mm256_cmp_ps(x, clipLow, _CMP_LT_OQ))) |
        _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(y, clipHigh, _CMP_GE_OQ),
                                        _mm256_cmp_ps(y, clipLow, _CMP_LT_OQ)))
            << 8;
    if (outside != 0)
      clipped += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(outside)));
    peaks = _mm256_max_ps(peaks, _mm256_max_ps(_mm256_and_ps(cx, magnitude),
                                               _mm256_and_ps(cy, magnitude)));
    // packs works within each 128-bit half: put the halves back in order.
    const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(cx), _mm256_cvtps_epi32(cy));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, peaks);
  levels.clipped += clipped;
  float left = 0.0f, right = 0.0f;
  for (int lane = 0; lane < 8; lane += 2) {
    left = std::max(left, lanes[lane]);
    right = std::max(right, lanes[lane + 1]);
  }
  levels.peakLeft = std::max(levels.peakLeft, static_cast<uint32_t>(std::nearbyint(left)));
  levels.peakRight = std::max(levels.peakRight, static_cast<uint32_t>(std::nearbyint(right)));
  convertMeasureSse2(destination + i, source + i, (count - i) / 2, levels);
}
#endif

// ---- What the mixer calls ---------------------------------------------------------------

inline void mixConstant(const int16_t* data, PlayCursor& c, float* out, int32_t frames,
                        double gainA, double gainB) {
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (processorHasAvx512()) return mixConstantAvx512(data, c, out, frames, gainA, gainB);
  if (processorHasAvx2()) return mixConstantAvx2(data, c, out, frames, gainA, gainB);
#endif
#if defined(__SSE2__)
  mixConstantSse2(data, c, out, frames, gainA, gainB);
#else
  mixConstantScalar(data, c, out, frames, gainA, gainB);
#endif
}

inline void mixRamp(const int16_t* data, PlayCursor& c, float* out, int32_t frames, double& gainA,
                    double& gainB, double stepA, double stepB) {
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (processorHasAvx512()) return mixRampAvx512(data, c, out, frames, gainA, gainB, stepA, stepB);
  if (processorHasAvx2()) return mixRampAvx2(data, c, out, frames, gainA, gainB, stepA, stepB);
#endif
  mixRampScalar(data, c, out, frames, gainA, gainB, stepA, stepB);
}

inline void mixSinc(const int16_t* data, PlayCursor& c, float* out, int32_t frames, double& gainA,
                    double& gainB, double stepA, double stepB, const float* table) {
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (processorHasAvx2()) return mixSincAvx2(data, c, out, frames, gainA, gainB, stepA, stepB, table);
#endif
  mixRampSinc(data, c, out, frames, gainA, gainB, stepA, stepB, table);
}

inline void convertLoop(int16_t* destination, const float* source, int32_t count) {
#if defined(__SSE2__)
  convertSse2(destination, source, count);
#else
  convertScalar(destination, source, count);
#endif
}

inline void convertMeasureLoop(int16_t* destination, const float* source, int32_t frames,
                               BlockLevels& levels) {
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (processorHasAvx2()) return convertMeasureAvx2(destination, source, frames, levels);
#endif
#if defined(__SSE2__)
  convertMeasureSse2(destination, source, frames, levels);
#else
  convertMeasureScalar(destination, source, frames, levels);
#endif
}

}  // namespace capsule
