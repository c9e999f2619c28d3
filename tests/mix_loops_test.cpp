#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mixer/mix_loops.h"

namespace capsule {
namespace {

// The vector loops must give exactly the scalar loop's bits: the same output floats and the
// same final position, for every step, direction, run length and gain.
struct Variant {
  const char* name;
  void (*mix)(const int16_t*, PlayCursor&, float*, int32_t, double, double);
};

std::vector<Variant> constantVariants() {
  std::vector<Variant> variants;
#if defined(__SSE2__)
  variants.push_back({"sse2", mixConstantSse2});
#endif
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (processorHasAvx2()) variants.push_back({"avx2", mixConstantAvx2});
  if (processorHasAvx512()) variants.push_back({"avx512", mixConstantAvx512});
#endif
  variants.push_back({"dispatched", mixConstant});
  return variants;
}

constexpr uint64_t kOne = uint64_t{1} << 32;
constexpr int32_t kBufferFrames = 1 << 20;

TEST(MixLoops, VectorConstantLoopsMatchTheScalarLoopBitForBit) {
  std::mt19937_64 random(2026);
  std::vector<int16_t> buffer(kBufferFrames + 1);
  for (int16_t& v : buffer) v = static_cast<int16_t>(random());
  buffer[1000] = 32767;  // extremes next to each other
  buffer[1001] = -32768;
  const int16_t* data = buffer.data() + kBufferFrames / 2;  // reads reach either side

  const uint64_t steps[] = {kOne,
                            kOne + kOne / 3,
                            kOne * 7 / 10,
                            1,
                            3,
                            255,
                            kOne / (1 << 24) - 1,
                            kOne * 256,
                            kOne * 256 + 17,
                            kOne * 300 + 1,
                            0x9E3779B97F4A7C15ull >> 30};
  for (const Variant& variant : constantVariants()) {
    SCOPED_TRACE(variant.name);
    for (int trial = 0; trial < 800; ++trial) {
      uint64_t step = trial < static_cast<int>(std::size(steps)) * 2
                          ? steps[trial % std::size(steps)]
                          : random() >> (20 + random() % 20);
      if (step == 0) step = 1;
      // Enough frames to show every pass and tail, few enough to stay inside the buffer.
      const uint64_t span = (step >> 32) + 1;
      const int32_t maxFrames =
          static_cast<int32_t>(std::min<uint64_t>(1500, (kBufferFrames / 2 - 2) / span));
      const int32_t frames = static_cast<int32_t>(random() % (maxFrames + 1));
      const bool backward = trial % 2 == 1;
      const uint64_t start =
          (random() % 1000) * kOne + (random() & 0xFFFFFFFF) - (backward ? 0 : 500 * kOne);
      PlayCursor scalar{start, backward ? ~step + 1 : step};
      PlayCursor vector = scalar;
      const double gainA = static_cast<float>((random() % 400) * 0.003921568859368563);
      const double gainB = static_cast<float>((random() % 400) * 0.003921568859368563);
      std::vector<float> expected(2 * frames + 2), actual;
      for (float& f : expected)
        f = static_cast<float>(static_cast<int32_t>(random() % 200000) - 100000) / 3.0f;
      actual = expected;
      mixConstantScalar(data, scalar, expected.data(), frames, gainA, gainB);
      variant.mix(data, vector, actual.data(), frames, gainA, gainB);
      ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0)
          << "trial " << trial << ", step " << step << ", frames " << frames;
      ASSERT_EQ(scalar.position, vector.position) << "trial " << trial;
    }
  }
}

TEST(MixLoops, VectorRampLoopsMatchTheScalarLoopBitForBit) {
  using RampLoop =
      void (*)(const int16_t*, PlayCursor&, float*, int32_t, double&, double&, double, double);
  std::vector<std::pair<const char*, RampLoop>> variants = {{"dispatched", mixRamp}};
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (processorHasAvx2()) variants.push_back({"avx2", mixRampAvx2});
  if (processorHasAvx512()) variants.push_back({"avx512", mixRampAvx512});
#endif
  std::mt19937_64 random(99);
  std::vector<int16_t> buffer(kBufferFrames + 1);
  for (int16_t& v : buffer) v = static_cast<int16_t>(random());
  const int16_t* data = buffer.data() + kBufferFrames / 2;
  for (const auto& [name, ramp] : variants) {
    SCOPED_TRACE(name);
    for (int trial = 0; trial < 800; ++trial) {
      const uint64_t step = (random() >> (24 + random() % 16)) | 1;  // odd: the dropped bit matters
      const bool longRun = trial % 5 == 0 && step < (uint64_t{1} << 36);  // stays inside the buffer
      const int32_t frames = static_cast<int32_t>(random() % (longRun ? 3000 : 300));
      const bool backward = trial % 3 == 0;
      PlayCursor scalar{(random() % 400) * kOne + (random() & 0xFFFFFFFF),
                        backward ? ~step + 1 : step};
      PlayCursor vector = scalar;
      // Gains and steps as the mixer forms them: floats, one ramp of 128 or 139 frames.
      const double from = static_cast<float>((random() % 200) * 0.003921568859368563);
      // Long runs take gentler steps, so that their sums stay in range for the closed form.
      const double gentle = longRun ? 1.0 / 16 : 1.0;
      const double stepA = gentle * static_cast<float>(static_cast<int>(random() % 400 - 200) *
                                                       0.003921568859368563 / 139);
      const double stepB = gentle * static_cast<float>(static_cast<int>(random() % 400 - 200) *
                                                       0.003921568859368563 / 128);
      // The mixer's own values (a ramp's start, or part way along it after an earlier
      // stretch) take the closed form; a start off the floats' grid takes the chain.
      double scalarA = from + (trial % 4 == 1 ? 37 * stepA : 0.0);
      double scalarB = trial % 4 == 3 ? from / 3 : static_cast<float>(from / 3);
      double vectorA = scalarA, vectorB = scalarB;
      if (trial % 4 != 3) {
        ASSERT_TRUE(rampHasClosedForm(scalarA, stepA, frames) &&
                    rampHasClosedForm(scalarB, stepB, frames));
      }
      std::vector<float> expected(2 * frames + 2), actual;
      for (float& f : expected)
        f = static_cast<float>(static_cast<int32_t>(random() % 200000) - 100000) / 7.0f;
      actual = expected;
      mixRampScalar(data, scalar, expected.data(), frames, scalarA, scalarB, stepA, stepB);
      ramp(data, vector, actual.data(), frames, vectorA, vectorB, stepA, stepB);
      ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0)
          << trial;
      ASSERT_EQ(scalar.position, vector.position) << trial;
      ASSERT_EQ(scalarA, vectorA) << trial;
      ASSERT_EQ(scalarB, vectorB) << trial;
    }
  }
}

// The sinc's vector loop sums each frame's taps as the scalar one does, in the same order.
TEST(MixLoops, VectorSincMatchesTheScalarSincBitForBit) {
#if defined(CAPSULE_HAS_AVX2_LOOPS)
  if (!processorHasAvx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 random(17);
  std::vector<int16_t> buffer(kBufferFrames + 1);
  for (int16_t& v : buffer) v = static_cast<int16_t>(random());
  const int16_t* data = buffer.data() + kBufferFrames / 2;
  for (int trial = 0; trial < 400; ++trial) {
    const uint64_t step = random() % (kOne * 6) + 1;
    const float* table = sincTableFor(step);
    const int32_t frames = static_cast<int32_t>(random() % 1200);
    const bool backward = trial % 3 == 0;
    PlayCursor scalar{(random() % 400) * kOne + (random() & 0xFFFFFFFF),
                      backward ? ~step + 1 : step};
    PlayCursor vector = scalar;
    double scalarA = static_cast<float>((random() % 256) * 0.003921568859368563), scalarB = 0.5;
    const double stepA = trial % 2 == 0 ? 0.0 : static_cast<float>(-scalarA / 128);
    double vectorA = scalarA, vectorB = scalarB;
    std::vector<float> expected(2 * frames + 2), actual;
    for (float& f : expected) f = static_cast<float>(static_cast<int32_t>(random() % 20000) - 10000);
    actual = expected;
    mixRampSinc(data, scalar, expected.data(), frames, scalarA, scalarB, stepA, 0.0, table);
    mixSincAvx2(data, vector, actual.data(), frames, vectorA, vectorB, stepA, 0.0, table);
    ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0)
        << trial;
    ASSERT_EQ(scalar.position, vector.position) << trial;
    ASSERT_EQ(scalarA, vectorA) << trial;
  }
#else
  GTEST_SKIP() << "no vector sinc in this build";
#endif
}

TEST(MixLoops, RampClosedFormOnlyWhereEverySumIsExact) {
  EXPECT_TRUE(rampHasClosedForm(0.5, -0x1p-10, 512));
  EXPECT_TRUE(rampHasClosedForm(0.0, 0.0, 1 << 30));
  EXPECT_FALSE(rampHasClosedForm(0.1, 0x1p-10, 10));  // off the grid: 0.1 has 53 bits
  EXPECT_FALSE(rampHasClosedForm(0.5, 0x1p-48, 10));  // a step finer than the grid
  EXPECT_FALSE(rampHasClosedForm(0.5, 0.25, 100));    // the sums would grow past 2^4
  EXPECT_FALSE(rampHasClosedForm(std::nan(""), 0.0, 1));
  // At the limit of the grid the chain and the closed form still agree.
  double chained = 15.0;
  const double step = -0x1p-47;
  for (int k = 0; k < 1000; ++k) chained += step;
  ASSERT_TRUE(rampHasClosedForm(15.0, step, 1000));
  EXPECT_EQ(chained, 15.0 + 1000 * step);
}

TEST(MixLoops, ClosedFormAdvanceMatchesFrameByFrame) {
  std::mt19937_64 random(7);
  for (int trial = 0; trial < 2000; ++trial) {
    const uint64_t start = random(), step = random() >> (random() % 40);
    const uint64_t frames = random() % 3000;
    uint64_t p = start;
    for (uint64_t k = 0; k < frames; ++k) p = advance(p, step);
    ASSERT_EQ(advanceBy(start, step, frames), p) << trial;
  }
}

TEST(MixLoops, VectorConversionRoundsAndClipsAsTheScalarOne) {
  std::mt19937_64 random(11);
  std::vector<float> source = {0.5f,      1.5f,     2.5f,       -0.5f,     -1.5f, 32767.5f,
                               -32768.5f, 32766.5f, 40000.0f,   -40000.0f, 1e30f, -1e30f,
                               0.0f,      -0.0f,    32767.499f, -32768.49f};
  for (int i = 0; i < 10000; ++i)
    source.push_back(static_cast<float>(static_cast<int64_t>(random() % 140000) - 70000) / 2.0f +
                     static_cast<float>(random() % 7) / 8.0f);
  source.resize(source.size() + 5);  // a tail that the vector loop leaves to the scalar one
  std::vector<int16_t> expected(source.size()), actual(source.size());
  convertScalar(expected.data(), source.data(), static_cast<int32_t>(source.size()));
  convertLoop(actual.data(), source.data(), static_cast<int32_t>(source.size()));
  EXPECT_EQ(expected, actual);
  EXPECT_EQ(expected[0], 0);  // ties to even
  EXPECT_EQ(expected[1], 2);
  EXPECT_EQ(expected[5], 32767);
  EXPECT_EQ(expected[6], -32768);

  // The conversion that measures on its way gives the same values, and the peaks and clips a
  // count of the result finds, at every length (the vector loop's tail included).
  for (const size_t frames : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, source.size() / 2}) {
    SCOPED_TRACE(frames);
    std::vector<int16_t> measured(2 * frames, 7);
    BlockLevels levels, scalarLevels;
    convertMeasureLoop(measured.data(), source.data(), static_cast<int32_t>(frames), levels);
    std::vector<int16_t> scalar(2 * frames, 9);
    convertMeasureScalar(scalar.data(), source.data(), static_cast<int32_t>(frames), scalarLevels);
    EXPECT_TRUE(std::equal(measured.begin(), measured.end(), expected.begin()));
    EXPECT_EQ(measured, scalar);
    uint32_t left = 0, right = 0;
    uint64_t clipped = 0;
    for (size_t i = 0; i < 2 * frames; ++i) {
      (i % 2 == 0 ? left : right) =
          std::max<uint32_t>(i % 2 == 0 ? left : right, std::abs(int32_t{expected[i]}));
      clipped += source[i] >= 32767.5f || source[i] < -32768.5f;
    }
    for (const BlockLevels& l : {levels, scalarLevels}) {
      EXPECT_EQ(l.peakLeft, left);
      EXPECT_EQ(l.peakRight, right);
      EXPECT_EQ(l.clipped, clipped);
    }
  }
}

}  // namespace
}  // namespace capsule
