#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mixer/voice_mixer.h"
#include "player/player.h"
#include "song/sample_decoder.h"

namespace capsule {
namespace {

constexpr float kUnity = 1.0f;  // target 255 normalised
constexpr int kLead = 8;        // leading zero frames, as the loader's buffers have
constexpr int kPad = 512;       // trailing zero frames

// A sample in a buffer of exactly its size, so that a stray read shows under the sanitizer.
struct TestSample {
  TestSample(std::vector<int16_t> frames, uint8_t mode, uint32_t loopStart, uint32_t loopLength)
      : storage(kLead + frames.size() + kPad, 0) {
    std::copy(frames.begin(), frames.end(), storage.begin() + kLead);
    sample.data = storage.data() + kLead;
    sample.length = static_cast<uint32_t>(frames.size());
    sample.loopMode = mode;
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    const uint32_t end = loopStart + loopLength;
    if (mode == kLoopForward) sample.data[end] = sample.data[loopStart];
    if (mode == kLoopPingPong && end > 0) sample.data[end] = sample.data[end - 1];
  }
  std::vector<int16_t> storage;
  Sample sample{};
};

class Mixer : public ::testing::Test {
 protected:
  void SetUp() override { configureOutput(44100); }
  void TearDown() override { freePlayer(player); }
  // A player at `rate` with every voice fresh; the song is only there to make it.
  void configureOutput(int32_t rate) {
    freePlayer(player);
    player = createPlayer(&noSong, rate);
    ASSERT_NE(player, nullptr);
  }
  Song noSong{};
  PlayerState* player = nullptr;

  // A voice already at its gains (no ramp pending), playing from `position` at `step`.
  Voice& steadyVoice(int index, Sample& sample, uint64_t step, int32_t gainA = 255,
                     int32_t gainB = 255, uint64_t position = 0) {
    Voice& v = player->mixer.voices[index];
    v.sample = &sample;
    v.position = static_cast<uint32_t>(position >> 32);
    v.positionFraction = static_cast<uint32_t>(position);
    v.stepInteger = static_cast<uint32_t>(step >> 32);
    v.stepFraction = static_cast<uint32_t>(step);
    v.direction = 1;
    v.targetGainA = v.rampFromTargetA = gainA;
    v.targetGainB = v.rampFromTargetB = gainB;
    v.gainA = static_cast<uint32_t>(gainA) * 256;
    v.gainB = static_cast<uint32_t>(gainB) * 256;
    return v;
  }

  std::vector<float> mix(int32_t frames, std::vector<float> out = {}) {
    out.resize(2 * frames, 0.0f);
    mixVoices(player->mixer, out.data(), frames, false);
    return out;
  }
};

constexpr uint64_t kOne = uint64_t{1} << 32;

// A plain per-frame model of one steady voice with a step exact in 2^-24 frame: before each
// frame, handle the boundary while it is reached; mix; drop the lowest fraction bit; step.
std::vector<float> modelVoice(const Sample& s, uint64_t p, uint64_t step, float gain,
                              int32_t frames, std::vector<float> out) {
  const uint64_t start = uint64_t{s.loopStart} << 32;
  const uint64_t end = start + (uint64_t{s.loopLength} << 32);
  int direction = 1;
  for (int32_t k = 0; k < frames; ++k) {
    for (;;) {
      const bool reached =
          direction == 1 ? p >= end : static_cast<int64_t>(p) <= static_cast<int64_t>(start);
      if (!reached) break;
      if (s.loopMode == kLoopForward) {
        do p -= uint64_t{s.loopLength} << 32;
        while ((p >> 32) >= (end >> 32));
      } else if (s.loopMode == kLoopPingPong) {
        for (bool atEnd = direction == 1;; atEnd = !atEnd) {
          if (atEnd) {
            p = 2 * end - 1 - p;
            direction = 2;
            if (static_cast<int32_t>(p >> 32) >= static_cast<int32_t>(s.loopStart)) break;
          } else {
            p = 2 * start - 1 - p;
            direction = 1;
            if (static_cast<int32_t>(p >> 32) < static_cast<int32_t>(end >> 32)) break;
          }
        }
      } else {
        return out;
      }
    }
    const int32_t n = static_cast<int32_t>(p >> 32);
    const double w = static_cast<double>(static_cast<uint32_t>(p) >> 1) * 4.656612873077393e-10;
    const double x = s.data[n] + w * (s.data[n + 1] - s.data[n]);
    out[2 * k] = static_cast<float>(out[2 * k] + x * gain);
    out[2 * k + 1] = static_cast<float>(out[2 * k + 1] + x * gain);
    p = (p & ~uint64_t{1}) + (direction == 1 ? step : ~step + 1);
  }
  return out;
}

std::vector<int16_t> ramp(int count, int from = 100, int by = 37) {
  std::vector<int16_t> v(count);
  for (int i = 0; i < count; ++i)
    v[i] = static_cast<int16_t>(from + by * i * (i % 3 == 0 ? -1 : 1));
  return v;
}

TEST_F(Mixer, StepOneWithoutLoopPlaysEachFrameThenStops) {
  TestSample t({100, -200, 300, -400, 500}, kLoopNone, 0, 5);
  Voice& v = steadyVoice(0, t.sample, kOne);
  const std::vector<float> out = mix(8);
  const float expected[] = {100, -200, 300, -400, 500, 0, 0, 0};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(out[2 * k], expected[k] * kUnity) << k;
    EXPECT_EQ(out[2 * k + 1], expected[k] * kUnity) << k;
  }
  EXPECT_EQ(v.sample, nullptr);
  EXPECT_EQ(v.position, 0u);
  EXPECT_EQ(v.positionFraction, 0u);
}

TEST_F(Mixer, StepOneHalfInterpolatesIntoThePadding) {
  TestSample t({100, 200, 300}, kLoopNone, 0, 3);
  steadyVoice(0, t.sample, kOne / 2);
  const std::vector<float> out = mix(7);
  const float expected[] = {100, 150, 200, 250, 300, 150, 0};  // the last half-way to d[3] = 0
  for (int k = 0; k < 7; ++k) EXPECT_EQ(out[2 * k], expected[k]) << k;
  EXPECT_EQ(player->mixer.voices[0].sample, nullptr);
}

TEST_F(Mixer, NewNoteRampsFromZeroOverTheRampLength) {
  TestSample t(std::vector<int16_t>(400, 1000), kLoopNone, 0, 400);
  Voice& v = steadyVoice(0, t.sample, kOne);
  v.gainA = v.gainB = 0;  // as a trigger leaves it
  v.rampFramesLeft = 0;
  std::vector<float> out = mix(64);
  EXPECT_EQ(v.gainA, 32640u);
  EXPECT_EQ(v.gainB, 32640u);
  EXPECT_EQ(v.rampFramesLeft, 64);
  EXPECT_EQ(v.rampStepA, 0.0078125f);
  for (int k = 0; k < 64; ++k) ASSERT_EQ(out[2 * k], 1000.0f * 0.0078125f * k) << k;
  out = mix(70);
  EXPECT_EQ(v.gainA, 65280u);
  EXPECT_EQ(v.rampFramesLeft, 0);
  EXPECT_EQ(v.rampStepA, 0.0f);
  EXPECT_EQ(out[2 * 63], 1000.0f * 0.0078125f * 127);
  EXPECT_EQ(out[2 * 64], 1000.0f);  // steady after the ramp
  EXPECT_EQ(out[2 * 69], 1000.0f);
}

TEST_F(Mixer, TargetChangeInsideARampStartsAFullRampFromWhereItStands) {
  TestSample t(std::vector<int16_t>(1000, 500), kLoopNone, 0, 1000);
  Voice& v = steadyVoice(0, t.sample, kOne);
  v.gainA = v.gainB = 0;
  mix(64);              // half way: both at 127.5
  v.targetGainA = 127;  // side A has arrived at its new target's integer part
  mix(10);
  EXPECT_EQ(v.rampFramesLeft, 128 - 10);
  EXPECT_EQ(v.rampFromTargetA, 127);
  EXPECT_EQ(v.rampStepA, 0.0f);
  EXPECT_EQ(v.rampStepB, static_cast<float>(128.0 * 0.003921568859368563f * 0.0078125f));
  EXPECT_EQ(v.gainA, 32640u);  // side A holds
  EXPECT_GT(v.gainB, 32640u);
  mix(118);
  EXPECT_EQ(v.gainA, 127u * 256);
  EXPECT_EQ(v.gainB, 255u * 256);
}

TEST_F(Mixer, TargetsAtTheGainsIntegerPartsDropARampInProgress) {
  TestSample t(std::vector<int16_t>(1000, 512), kLoopNone, 0, 1000);
  Voice& v = steadyVoice(0, t.sample, kOne);
  v.gainA = v.gainB = 0;
  mix(64);
  v.targetGainA = 127;
  v.targetGainB = 127;
  const std::vector<float> out = mix(5);
  EXPECT_EQ(v.rampFramesLeft, 0);
  EXPECT_EQ(v.rampStepA, 0.0f);
  EXPECT_EQ(v.rampStepB, 0.0f);
  EXPECT_EQ(v.gainA, 32640u);  // left as the broken-off ramp reached it
  // Pairs use the targets; the odd last frame uses the 24.8 gains.
  const float target = static_cast<float>(127 * double{0.003921568859368563f});
  const float current = static_cast<float>(32640 * 0.00390625 * double{0.003921568859368563f});
  EXPECT_EQ(out[0], static_cast<float>(512 * double{target}));
  EXPECT_EQ(out[6], static_cast<float>(512 * double{target}));
  EXPECT_EQ(out[8], static_cast<float>(512 * double{current}));
  EXPECT_NE(target, current);
}

TEST_F(Mixer, LoopsAgainstAPerFrameModel) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint32_t loopStart, loopLength;
    uint64_t step;
    uint64_t startPosition;
  };
  const Case cases[] = {
      {"forward, step below 1", kLoopForward, 10, 20, kOne * 3 / 4, 0},
      {"forward, step larger than the loop", kLoopForward, 30, 3, kOne * 7 + kOne / 4, 0},
      {"forward loop from frame 0", kLoopForward, 0, 5, kOne * 2 + kOne / 8, kOne * 4},
      {"ping-pong, step below 1", kLoopPingPong, 10, 20, kOne * 5 / 8, 0},
      {"ping-pong, step larger than the loop", kLoopPingPong, 30, 3, kOne * 7 + kOne / 4, 0},
      {"ping-pong, step several loops long", kLoopPingPong, 20, 2, kOne * 11 + kOne / 2, 0},
      {"ping-pong from frame 0", kLoopPingPong, 0, 6, kOne + kOne / 2, 0},
      {"no loop, step 2.5", kLoopNone, 0, 40, kOne * 5 / 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configureOutput(44100);
    TestSample t(ramp(40), c.mode, c.loopStart, c.loopLength);
    steadyVoice(0, t.sample, c.step, 255, 255, c.startPosition);
    std::vector<float> out = mix(300);
    const std::vector<float> model =
        modelVoice(t.sample, c.startPosition, c.step, kUnity, 300, std::vector<float>(600, 0.0f));
    for (int k = 0; k < 600; ++k) ASSERT_EQ(out[k], model[k]) << "float " << k;
    // The same voice mixed in runs of odd sizes gives the same frames.
    configureOutput(44100);
    steadyVoice(0, t.sample, c.step, 255, 255, c.startPosition);
    std::vector<float> pieces(600, 0.0f);
    for (int at = 0, run = 1; at < 300; at += run, run = run % 7 + 1) {
      const int n = std::min(run, 300 - at);
      mixVoices(player->mixer, pieces.data() + 2 * at, n, false);
    }
    EXPECT_EQ(pieces, out);
  }
}

// A short forward loop plays through its copies in one run where it would wrap every few
// frames: the frames are those of the wrapping runs, bit for bit, at steps whose wraps the
// boundary count finds early or late too, in runs of any size, with ramps starting and ending
// inside them, and with no output (a seek) leaving the voice where mixing would.
TEST_F(Mixer, AShortLoopsCopiesPlayAsTheWrappingRunsWould) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // Trial 0: a step at which the count finds the loop's end a frame late, from this start
    // (the frame read then lies past the loop, where the copies hold the loop's start again).
    const bool late = trial == 0;
    const uint32_t loopStart = static_cast<uint32_t>(random() % 40);
    const uint32_t loopLength = late ? 60 : 1 + static_cast<uint32_t>(random() % 90);
    std::vector<int16_t> frames(loopStart + loopLength + (late ? 3 : random() % 5));
    for (int16_t& f : frames) f = static_cast<int16_t>(static_cast<int32_t>(random() % 60000) - 30000);
    TestSample wrapping(frames, kLoopForward, loopStart, loopLength);
    TestSample copied(frames, kLoopForward, loopStart, loopLength);
    copyShortLoop(copied.sample);
    ASSERT_NE(copied.sample.loopCopies, nullptr);
    // Steps near whole fractions of the loop put positions within a hair of its end.
    uint64_t step = (random() % 4 == 0)
                        ? (uint64_t{loopLength} << 32) / (1 + random() % 9) + random() % 3 - 1
                        : random() % (kOne * 3) + 1;
    step = std::min<uint64_t>(step, (uint64_t{loopLength} << 32) + kOne);
    uint64_t start = random() % (uint64_t{loopStart + loopLength} << 32);
    if (late) {
      step = 274524828;
      start = (uint64_t{loopStart} << 32) + 82276714677;
    }
    std::vector<float> outs[2];
    Voice ends[2];
    for (int which = 0; which < 2; ++which) {
      configureOutput(44100);
      Sample& s = which == 0 ? wrapping.sample : copied.sample;
      steadyVoice(0, s, step, 200, 90, start);
      std::mt19937_64 cuts(trial);
      outs[which].assign(2 * 3000, 0.0f);
      for (int at = 0; at < 3000;) {
        const int n = std::min<int>(1 + static_cast<int>(cuts() % 700), 3000 - at);
        Voice& v = player->mixer.voices[0];
        if (cuts() % 5 == 0) v.targetGainA = static_cast<int32_t>(cuts() % 256);  // a ramp
        const bool seek = cuts() % 4 == 0;
        mixVoices(player->mixer, seek ? nullptr : outs[which].data() + 2 * at, n, false);
        at += n;
      }
      ends[which] = player->mixer.voices[0];
    }
    ASSERT_EQ(outs[0], outs[1]);
    EXPECT_EQ(ends[0].position, ends[1].position);
    EXPECT_EQ(ends[0].positionFraction, ends[1].positionFraction);
    releaseSampleData(const_cast<int16_t*>(copied.sample.loopCopies));
  }
}

// The sinc reads a forward loop's seams as the loop played on: a voice in a loop sounds, bit for
// bit, as the same voice in a sample that holds the loop written out again and again, at steps
// across the filter's cutoffs, for loops shorter than the taps and longer, in runs of any size.
TEST_F(Mixer, SincPlaysAForwardLoopAsTheLoopWrittenOutWouldSound) {
  struct Case {
    uint32_t loopStart, loopLength;
    uint64_t step;
  };
  const Case cases[] = {{10, 64, kOne * 37 / 100}, {0, 64, kOne},          {7, 64, kOne * 143 / 100},
                        {3, 29, kOne * 19 / 10},   {20, 5, kOne * 26 / 10}, {0, 3, kOne * 51 / 10},
                        {4, 1, kOne * 3 / 4},      {9, 200, kOne * 33 / 10}};
  std::mt19937_64 random(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loopStart << "+" << c.loopLength << " at " << c.step);
    std::vector<int16_t> looped(c.loopStart + c.loopLength), written;
    for (int16_t& f : looped) f = static_cast<int16_t>(static_cast<int32_t>(random() % 60000) - 30000);
    // The loop written out from its start, a few passes ahead of where the voice starts (the
    // frames before the loop's start read its end, as once the voice has wrapped).
    constexpr int32_t kFrames = 3000;
    const uint32_t ahead = (4 + c.loopLength - 1) / c.loopLength * c.loopLength;
    const uint64_t reach = (c.step * kFrames >> 32) + ahead + c.loopLength + 16;
    for (uint64_t i = 0; i < reach; ++i) written.push_back(looped[c.loopStart + i % c.loopLength]);
    TestSample loop(looped, kLoopForward, c.loopStart, c.loopLength);
    TestSample plain(written, kLoopNone, 0, static_cast<uint32_t>(written.size()));
    const uint64_t into = random() % (uint64_t{c.loopLength} << 32);
    const uint64_t starts[2] = {(uint64_t{c.loopStart} << 32) + into, (uint64_t{ahead} << 32) + into};
    std::vector<float> outs[2];
    for (int which = 0; which < 2; ++which) {
      configureOutput(44100);
      player->mixer.interpolation = Interpolation::sinc;
      steadyVoice(0, which == 0 ? loop.sample : plain.sample, c.step, 201, 77, starts[which]);
      outs[which].assign(2 * kFrames, 0.0f);
      std::mt19937_64 cuts(c.step);
      for (int32_t at = 0; at < kFrames;) {
        const int32_t n = std::min<int32_t>(1 + static_cast<int32_t>(cuts() % 300), kFrames - at);
        mixVoices(player->mixer, outs[which].data() + 2 * at, n, false);
        at += n;
      }
    }
    bool loud = false;
    for (int32_t k = 0; k < 2 * kFrames; ++k) {
      ASSERT_EQ(outs[0][k], outs[1][k]) << "float " << k;
      loud |= outs[0][k] != 0.0f;
    }
    EXPECT_TRUE(loud);
  }
}

// On whole frames at a step of one the sinc plays the frames themselves; at any step it keeps
// a constant constant (its taps sum to one).
TEST_F(Mixer, SincPlaysWholeFramesAsTheyAreAndKeepsAConstant) {
  const std::vector<int16_t> pcm = ramp(400, 100, 77);
  TestSample t(pcm, kLoopNone, 0, 400);
  player->mixer.interpolation = Interpolation::sinc;
  steadyVoice(0, t.sample, kOne, 255, 255, kOne * 5);
  const std::vector<float> out = mix(300);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(out[2 * k], static_cast<float>(pcm[5 + k] * double{kUnity})) << k;

  TestSample flat(std::vector<int16_t>(4000, 12345), kLoopNone, 0, 4000);
  for (const uint64_t step : {kOne / 3, kOne + 12345, kOne * 3 / 2 + 1, kOne * 2 + 7,
                              kOne * 29 / 10, kOne * 39 / 10, kOne * 6}) {
    SCOPED_TRACE(step);
    configureOutput(44100);
    player->mixer.interpolation = Interpolation::sinc;
    steadyVoice(0, flat.sample, step, 255, 255, kOne * 8);
    const std::vector<float> level = mix(500);
    for (int k = 0; k < 500; ++k) ASSERT_NEAR(level[2 * k], 12345.0f, 0.01f) << k;
  }
}

TEST_F(Mixer, VoicesAddInAscendingOrderAsFloats) {
  TestSample a({30001, 30001, 30001, 30001}, kLoopNone, 0, 4);
  TestSample b({3, 3, 3, 3}, kLoopNone, 0, 4);
  steadyVoice(0, a.sample, kOne, 199, 13);
  steadyVoice(40, b.sample, kOne, 7, 255);
  const float gA0 = static_cast<float>(199 * double{0.003921568859368563f});
  const float gB0 = static_cast<float>(13 * double{0.003921568859368563f});
  const float gA1 = static_cast<float>(7 * double{0.003921568859368563f});
  const std::vector<float> out = mix(4);
  const float left = static_cast<float>(static_cast<float>(30001 * double{gA0}) + 3 * double{gA1});
  const float right = static_cast<float>(static_cast<float>(30001 * double{gB0}) + 3.0);
  EXPECT_EQ(out[0], left);
  EXPECT_EQ(out[1], right);
  EXPECT_EQ(out[6], left);
}

TEST_F(Mixer, ZeroFrameRunHandlesTheBoundaryAtOnce) {
  TestSample t({1, 2, 3, 4}, kLoopNone, 0, 4);
  Voice& v = steadyVoice(0, t.sample, kOne, 200, 100, (uint64_t{3} << 32) | 0xFFFFFF80u);
  v.gainA = v.gainB = 0;
  const std::vector<float> out = mix(10);
  EXPECT_EQ(v.sample, nullptr);
  EXPECT_EQ(v.rampFramesLeft, 128);  // set up by the segment, untouched by its empty run
  EXPECT_EQ(v.gainA, 0u);
  for (float f : out) EXPECT_EQ(f, 0.0f);
}

TEST_F(Mixer, SampleWithoutDataStopsWithoutReading) {
  Sample empty{};
  Voice& v = steadyVoice(0, empty, kOne);
  const std::vector<float> out = mix(16);
  EXPECT_EQ(v.sample, nullptr);
  for (float f : out) EXPECT_EQ(f, 0.0f);
}

TEST_F(Mixer, ForwardWrapJustBeforeTheEndOfALoopFromZeroGoesJustBelowZero) {
  // Less than 2^-24 frame before the end of a loop that starts at 0 counts as at the end: the
  // wrap goes just below 0 (frame -1, whose neighbour is frame 0), never to an arbitrary frame
  // of the loop, and for a power-of-two length not back where it was, for ever.
  for (uint32_t length : {10u, 16u, 2u}) {
    SCOPED_TRACE(length);
    TestSample t(ramp(length), kLoopForward, 0, length);
    Voice& v = steadyVoice(0, t.sample, kOne, 255, 255, (uint64_t{length - 1} << 32) | 0xFFFFFFC0u);
    v.gainA = v.gainB = 255u * 256u;
    mixVoice(v, std::vector<float>(2).data(), 0, player->mixer.rampLength,
             player->mixer.rampReciprocal);  // nothing for an empty call
    std::vector<float> out(2, 0.0f);
    mixVoice(v, out.data(), 1, player->mixer.rampLength, player->mixer.rampReciprocal);
    // One frame at -1 + (1 - 2^-26): silence before the data, interpolated toward frame 0.
    EXPECT_EQ(v.position, 0u);
    EXPECT_EQ(v.positionFraction, 0xFFFFFFC0u);
    EXPECT_EQ(out[0], static_cast<float>(0.0 + (0xFFFFFFC0u >> 1) * 4.656612873077393e-10 *
                                                   t.sample.data[0]));
  }
}

TEST_F(Mixer, DegenerateLoopsAndStepsStayInsideTheSample) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint32_t loopStart, loopLength;
    uint64_t step;
    uint64_t position;
  };
  const Case cases[] = {
      {"forward loop of no frames plays as no loop", kLoopForward, 5, 0, kOne, 0},
      {"ping-pong loop of no frames plays as no loop", kLoopPingPong, 5, 0, kOne, 0},
      {"reflection at a loop starting on frame 0", kLoopPingPong, 0, 3, kOne / 3, kOne * 2},
      {"step of 256 frames with a tiny fraction", kLoopNone, 0, 20, kOne * 256 + 17, 0},
      {"step of 300 frames, forward loop", kLoopForward, 4, 8, kOne * 300, 0},
      {"step of 100000 frames, ping-pong", kLoopPingPong, 4, 8, kOne * 100000 + 5, 0},
      {"step below 2^-24 frame", kLoopForward, 0, 20, 200, kOne * 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configureOutput(44100);
    TestSample t(ramp(20), c.mode, c.loopStart, c.loopLength);
    Voice& v = steadyVoice(0, t.sample, c.step, 255, 255, c.position);
    std::vector<float> out = mix(2000);
    if (c.loopLength == 0) {
      EXPECT_EQ(v.sample, nullptr);
    } else if (v.sample != nullptr) {
      EXPECT_LE(v.position, 20u + 1);
    }
  }
}

TEST_F(Mixer, ReflectionAtFrameZeroReadsSilenceBeforeTheData) {
  TestSample t({1000, 2000, 3000}, kLoopPingPong, 0, 3);
  // Backward, exactly at the loop start: reflects to just below frame 0.
  Voice& v = steadyVoice(0, t.sample, kOne, 255, 255, 0);
  v.direction = 2;
  const std::vector<float> out = mix(1);
  // Position -2^-32 frame: d[-1] = 0 weighted by w = (2^31 - 1) / 2^31 toward d[0].
  EXPECT_EQ(out[0], static_cast<float>(0 + 2147483647 * 4.656612873077393e-10 * 1000));
  EXPECT_EQ(v.direction, 1);
}

// The position after `frames` frames, one add at a time as the mixer defines it.
uint64_t steppedPosition(uint64_t p, uint64_t step, int direction, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) p = (p & ~uint64_t{1}) + (direction == 1 ? step : ~step + 1);
  return p;
}

TEST_F(Mixer, OutsideTheBufferAVoiceIsSilentAndMovesOn) {
  // Positions from which no boundary is within reach: the voice runs on outside its buffer.
  struct Case {
    const char* what;
    uint8_t mode;
    uint32_t loopStart, loopLength;
    int direction;
    uint64_t position, step;
  };
  const Case cases[] = {
      {"backward from frame 0 of a ping-pong loop that starts later", kLoopPingPong, 142, 36, 2, 0,
       kOne * 96 / 100},
      {"backward far below the buffer", kLoopPingPong, 142, 36, 2, uint64_t{0xFFFF0000} << 32,
       kOne + 7},
      {"forward past the padding", kLoopNone, 0, 403, 1, kOne * 1000, kOne / 3},
      {"forward from far below the buffer, 300 frames a step", kLoopNone, 0, 403, 1,
       uint64_t{0} - kOne * 1'000'000, kOne * 300 + 1},
      {"backward from far above the buffer, 256 frames a step", kLoopPingPong, 142, 36, 2,
       kOne * 0x70000000, kOne * 256 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSample t(ramp(403, 3000, 41), c.mode, c.loopStart, c.loopLength);
    Voice& v = steadyVoice(0, t.sample, c.step, 255, 128, c.position);
    v.direction = c.direction;
    constexpr int32_t kFrames = 1500;
    const std::vector<float> out = mix(kFrames);
    int32_t loud = 0;
    for (float f : out) loud += f != 0.0f;
    if (c.position == 0) {
      // Frame 0 is read at 0 and, weighted, from just below it; below that is silence.
      EXPECT_LE(loud, 4);
    } else {
      EXPECT_EQ(loud, 0);
    }
    EXPECT_EQ(uint64_t{v.position} << 32 | v.positionFraction,
              steppedPosition(c.position, c.step, c.direction, kFrames));
    EXPECT_EQ(v.sample, &t.sample);
  }
}

TEST_F(Mixer, RunsEnteringAndLeavingTheBufferMixOnlyTheFramesInside) {
  // Forward from 20 frames before the data, at step 1 and ramping up from 0: the frames
  // before the data are silent, the ramp's gains advance through them all the same, and the
  // sample plays out at its end.
  const std::vector<int16_t> pcm = {1000,  -2000, 3000,  -4000, 5000,
                                    -6000, 7000,  -8000, 9000,  -10000};
  TestSample t(pcm, kLoopNone, 0, 10);
  Voice& v = steadyVoice(0, t.sample, kOne, 255, 255, uint64_t{0} - 20 * kOne);
  v.gainA = v.gainB = 0;  // a fresh note: ramps from 0
  const std::vector<float> out = mix(40);
  const double step = static_cast<float>(255 * double{0.003921568859368563f} *
                                         double{player->mixer.rampReciprocal});
  double gain = 0.0;
  for (int k = 0; k < 40; ++k) {
    const double x = k >= 20 && k < 30 ? pcm[k - 20] : 0.0;
    EXPECT_EQ(out[2 * k], static_cast<float>(x * gain)) << k;
    gain += step;
  }
  EXPECT_EQ(v.sample, nullptr);

  // Backward from frame 5 with no boundary in reach: frames 5..0 play, then the zeros before
  // the data, then silence outside it.
  TestSample u(pcm, kLoopPingPong, 8, 2);
  Voice& w = steadyVoice(1, u.sample, kOne, 255, 255, kOne * 5);
  w.direction = 2;
  const std::vector<float> back = mix(30);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(back[2 * k], k <= 5 ? pcm[5 - k] : 0.0f) << k;
  EXPECT_EQ(w.position, static_cast<uint32_t>(5 - 30));
}

TEST_F(Mixer, RampTowardZeroClosedAfterEveryFrameNeverWrapsTheGain) {
  // At 48000 Hz the ramp step is inexact; a ping-pong loop of one frame played faster than
  // one frame per output frame closes the ramp after every frame, and the rounding adds up.
  // The gain must stop at 0 instead of wrapping to a huge unsigned value.
  configureOutput(48000);
  std::vector<int16_t> loud(16, 32767);
  TestSample t(loud, kLoopPingPong, 7, 1);
  Voice& v = steadyVoice(0, t.sample, kOne * 3 / 2, 3, 3, kOne * 7);
  v.targetGainA = v.targetGainB = 0;
  const std::vector<float> out = mix(2 * player->mixer.rampLength);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), 32767.0f * 3 / 255 + 1) << i;
  EXPECT_EQ(v.gainA, 0u);
  EXPECT_EQ(v.rampFramesLeft, 0);
}

TEST_F(Mixer, NothingForEmptyRuns) {
  TestSample t({5, 5}, kLoopNone, 0, 2);
  Voice& v = steadyVoice(0, t.sample, kOne);
  float out[2] = {1, 1};
  mixVoices(player->mixer, out, 0, false);
  mixVoices(player->mixer, out, -5, false);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(v.position, 0u);
}

}  // namespace
}  // namespace capsule
