#include <gtest/gtest.h>

#include <vector>

#include "song/codec_formats.h"
#include "song/memory.h"
#include "song/sample_decoder.h"
#include "song/song.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

TEST(Amplification, ScalesClipsAndRoundsTiesToEven) {
  struct Case {
    uint32_t amplification;
    int16_t in, out;
  };
  const Case cases[] = {
      {8, 1, 2},           {8, 3, 4},           {8, -1, -2},
      {8, 30000, 32767},   {8, -30000, -32768}, {8, 5, 8},  // 7.5 goes to the even 8
      {8, 7, 10},                                           // 10.5 goes to the even 10
      {0, -32768, -32768}, {0, 32767, 32767},   {0, 123, 123},
      {255, 2000, 32767},  {255, 16, 271},  // gain 16.9375
      {1, 8, 8},                            // 8.5 goes to the even 8
  };
  for (const Case& c : cases) {
    int16_t v = c.in;
    amplifyFrames(&v, 1, c.amplification);
    EXPECT_EQ(v, c.out) << "amplification " << c.amplification << " of " << c.in;
  }
}

std::vector<int16_t> crossfaded(std::vector<int16_t> frames, uint32_t loopStart, uint32_t loopEnd,
                                uint32_t percent) {
  crossfadeLoop(frames.data(), static_cast<uint32_t>(frames.size()), loopStart, loopEnd, percent);
  return frames;
}

TEST(Crossfade, WholeLoopOfFourFrames) {
  // f0 stays; then 0.75 f1 + 0.25 f2, 0.5 f2 + 0.5 f1, 0.25 f3 + 0.75 f0, ties to even.
  EXPECT_EQ(crossfaded({100, 2, 4, 6}, 0, 4, 100), (std::vector<int16_t>{100, 2, 3, 76}));
  // 0.75*1 + 0.25*3 = 1.5 -> 2; 0.5*3 + 0.5*1 = 2; 0.25*5 + 0.75*0 = 1.25 -> 1.
  EXPECT_EQ(crossfaded({0, 1, 3, 5}, 0, 4, 100), (std::vector<int16_t>{0, 2, 2, 1}));
  // percent above 100 acts as 100
  EXPECT_EQ(crossfaded({0, 1, 3, 5}, 0, 4, 250), (std::vector<int16_t>{0, 2, 2, 1}));
}

TEST(Crossfade, TenPercentOfAHundredFrameLoopBlendsFramesNinetyToNinetyNine) {
  std::vector<int16_t> frames(120);
  for (int i = 0; i < 120; ++i) frames[i] = static_cast<int16_t>(1000 + i * 10);
  // i = 1: 0.9 * 0 + 0.1 * 5 is 0.5 exactly with the step 1/10 in double, a tie that goes
  // to 0; with the step rounded to a float it would come out just above 0.5, as 1.
  frames[91] = 0;
  frames[8] = 5;
  // i = 5: 0.5 * 3 + 0.5 * 0 = 1.5 goes to the even 2.
  frames[95] = 3;
  frames[4] = 0;
  const std::vector<int16_t> out = crossfaded(frames, 0, 100, 10);
  EXPECT_EQ(out[90], frames[90]);
  EXPECT_EQ(out[91], 0);
  EXPECT_EQ(out[95], 2);
  // The frame before the loop end is 1/10 of itself and 9/10 of the loop's first frame.
  EXPECT_EQ(out[99], 1099);  // 0.1 * 1990 + 0.9 * 1000
  for (int i = 0; i < 120; ++i) {
    if (i >= 90 && i <= 99) continue;
    EXPECT_EQ(out[i], frames[i]) << "frame " << i << " changed";
  }
}

TEST(Crossfade, BlendReadsTheLoopStartAsItWasBefore) {
  // Loop 0..6 at 100 %: the blended region overlaps the copied one.
  const std::vector<int16_t> in = {60, 50, 40, 30, 20, 10};
  // out[i] = (1 - i/6) * in[i] + (i/6) * in[5 - i], always with the frames from before the
  // blend: reading blended frames would give 33 at i = 3 and 37 at i = 4.
  const std::vector<int16_t> expected = {60, 45, 37, 35, 40, 52};
  EXPECT_EQ(crossfaded(in, 0, 6, 100), expected);
}

TEST(Crossfade, CasesThatChangeNothing) {
  const std::vector<int16_t> frames = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(crossfaded(frames, 3, 4, 50), frames);    // count 0
  EXPECT_EQ(crossfaded(frames, 2, 2, 100), frames);   // empty loop
  EXPECT_EQ(crossfaded(frames, 9, 20, 100), frames);  // loop start past the lowered end
}

TEST(Crossfade, LoopEndBeyondTheFramesIsLowered) {
  // Loop 0..8 lowered to 0..4, then as the four-frame example.
  EXPECT_EQ(crossfaded({0, 1, 3, 5}, 0, 8, 100), (std::vector<int16_t>{0, 2, 2, 1}));
}

struct Decoded {
  explicit Decoded(DecodeRequest r) : request(r) { decodeSample(request); }
  ~Decoded() { releaseSampleData(request.data); }
  DecodeRequest request;
};

DecodeRequest alawRequest(const std::vector<uint8_t>& codes, uint32_t decodedBytes) {
  DecodeRequest r{};
  r.source = codes.data();
  r.compressedBytes = static_cast<uint32_t>(codes.size());
  r.decodedBytes = decodedBytes;
  r.codecIndex = kCodecALaw;
  return r;
}

TEST(DecodeSample, OddDecodedBytesLeaveTheLastByteAlone) {
  const std::vector<uint8_t> codes = {0xD5, 0x55, 0xD5, 0x55};
  DecodeRequest r = alawRequest(codes, 5);
  r.amplification = 16;  // gain 2
  Decoded d(r);
  const auto* bytes = reinterpret_cast<const uint8_t*>(d.request.data);
  EXPECT_EQ(d.request.data[0], 16);
  EXPECT_EQ(d.request.data[1], -16);
  // The fifth byte belongs to no frame: the codec writes whole frames only, so it stays 0.
  for (uint32_t i = 4; i < 5 + kGuardPaddingBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
  for (uint32_t i = 1; i <= kLeadingGuardBytes; ++i)
    ASSERT_EQ(bytes[-static_cast<int>(i)], 0) << -int(i);
}

TEST(DecodeSample, AmplifiesThenCrossfadesTheDecodedFrames) {
  const std::vector<uint8_t> codes = {0xD5, 0xD5, 0xD5, 0x55};  // 8 8 8 -8
  DecodeRequest r = alawRequest(codes, 8);
  r.amplification = 16;  // 16 16 16 -16
  r.loopType = 1;
  r.loopStart = 0;
  r.loopEnd = 4;
  r.crossfadePercent = 100;
  Decoded d(r);
  // 16, 0.75*16 + 0.25*16, 0.5*16 + 0.5*16, 0.25*(-16) + 0.75*16
  const int16_t expected[] = {16, 16, 16, 8};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.request.data[i], expected[i]) << i;
}

TEST(DecodeSample, NoCrossfadeWithoutALoopOrAPercentage) {
  const std::vector<uint8_t> codes = {0xD5, 0xD5, 0xD5, 0x55};
  for (auto [loopType, percent] : {std::pair{0u, 100u}, std::pair{1u, 0u}}) {
    DecodeRequest r = alawRequest(codes, 8);
    r.loopType = loopType;
    r.loopEnd = 4;
    r.crossfadePercent = percent;
    Decoded d(r);
    EXPECT_EQ(d.request.data[3], -8);
  }
}

TEST(DecodeSample, UnopenableCodecGivesFullLengthSilence) {
  const std::vector<uint8_t> codes(64, 0x33);
  for (uint32_t codec : {6u, 200u}) {
    DecodeRequest r = alawRequest(codes, 100);
    r.codecIndex = codec;
    r.amplification = 255;
    Decoded d(r);
    ASSERT_NE(d.request.data, nullptr);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(d.request.data[i], 0) << "codec " << codec;
  }
}

TEST(DecodeSample, MoreDecodedBytesThanTheCodecDeliversLeavesZeros) {
  const std::vector<uint8_t> codes = {0xD5, 0x55};
  Decoded d(alawRequest(codes, 20));
  EXPECT_EQ(d.request.data[0], 8);
  EXPECT_EQ(d.request.data[1], -8);
  for (int i = 2; i < 10; ++i) EXPECT_EQ(d.request.data[i], 0) << i;
}

}  // namespace
}  // namespace capsule
