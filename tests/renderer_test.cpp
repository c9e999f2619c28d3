/*
 * Checks the player and output state without opening a sound device: buffer sizes per rate, tick
 * lengths, conversion to 16 bits, and how ticks are cut into the blocks of the ring. The fixture
 * tests load a song, start playback and pre-render six blocks of 884 frames, then compare tick
 * counts, leftover samples and position records with values worked out by hand. Some replace the
 * sequencer's tick handler with one of fixed length, so tick edges fall at chosen frames. The last
 * test calls the host functions with no output open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capsule/capsule.h"
#include "output/output_state.h"
#include "output/playback.h"
#include "player/block_renderer.h"
#include "player/player.h"
#include "replayer/sequencer_clock.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

TEST(OutputSizes, FollowTheRate) {
  struct Case {
    int32_t rate, blockFrames, ringFrames, blocks, rampLength;
  };
  // Blocks are 20 ms rounded up to a multiple of four frames: 44100 Hz gives 882, hence 884, and
  // 22050 Hz gives 441, hence 444. The ring is six of them. The ramp is 128 frames at 44100 Hz and
  // scales with the rate: 48000 gives 139.3, hence 139.
  const Case cases[] = {
      {8000, 160, 960, 6, 23},
      {22050, 444, 2664, 6, 64},
      {44100, 884, 5304, 6, 128},
      {48000, 960, 5760, 6, 139},
  };
  const Song noSong{};
  for (const Case& c : cases) {
    OutputState output;
    configureOutput(output, c.rate, kDefaultLatencyMs);
    EXPECT_EQ(output.blockFrames, c.blockFrames) << c.rate;
    EXPECT_EQ(output.ringFrames, c.ringFrames) << c.rate;
    EXPECT_EQ(blockCount(output), c.blocks) << c.rate;
    PlayerState* player = createPlayer(&noSong, c.rate);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->mixer.rampLength, c.rampLength) << c.rate;
    EXPECT_EQ(player->blockFrames, c.blockFrames) << c.rate;
    freePlayer(player);
  }
  PlayerState* player = createPlayer(&noSong, 44100);
  ASSERT_NE(player, nullptr);
  // Compared exactly, so the division must be done in double and narrowed to float once. The
  // ramp's reciprocal, 1/128, has an exact float value.
  EXPECT_EQ(player->inverseRate, static_cast<float>(1.0 / 44100));
  EXPECT_EQ(player->mixer.rampReciprocal, 0.0078125f);
  for (int i = 0; i < kVoiceCount; ++i) {
    ASSERT_EQ(player->mixer.voices[i].index, i);
    ASSERT_EQ(player->mixer.voices[i].stepInteger, 1u);
    ASSERT_EQ(player->mixer.voices[i].sample, nullptr);
  }
  freePlayer(player);
}

TEST(SetTempo, FramesPerTickAt44100) {
  Sequencer song{};
  song.outputRate = 44100;
  // A tick lasts 2.5 / bpm seconds, so 110250 / bpm frames here, rounded to nearest: 64 gives
  // 1722.66, hence 1723, and 165 gives 668.18, hence 668.
  const std::pair<int, int> cases[] = {{32, 3445}, {64, 1723}, {125, 882}, {128, 861},
                                       {150, 735}, {165, 668}, {255, 432}};
  for (auto [bpm, frames] : cases) {
    setTempo(song, bpm);
    EXPECT_EQ(song.samplesPerTick, frames) << "bpm " << bpm;
  }
  setTempo(song, 0);  // no tick length of its own: played as the slowest tempo
  EXPECT_EQ(song.samplesPerTick, 110250);
  song.outputRate = 1000;
  setTempo(song, 255);
  EXPECT_GE(song.samplesPerTick, 1);
}

TEST(ConvertToPcm16, RoundsTiesToEvenAndClips) {
  // 32767.5 would round to 32768, outside the range, so it must clip to 32767; -32768.5 rounds to
  // the even -32768. The count passed below is in stereo frames: 5 for these 10 values.
  const float in[] = {32767.5f, -32768.5f, 0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 40000.0f, -1e9f, 123.4f};
  const int16_t expected[] = {32767, -32768, 0, 2, 2, 0, -2, 32767, -32768, 123};
  int16_t out[10] = {};
  convertToPcm16(out, in, 5);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << in[i];
  int16_t untouched[2] = {7, 7};
  convertToPcm16(untouched, in, 0);
  convertToPcm16(untouched, nullptr, 1);
  convertToPcm16(nullptr, in, 1);
  EXPECT_EQ(untouched[0], 7);
}

// A tick handler that counts its calls and gives every tick the same length.
struct TickLog {
  int32_t length = 0;
  size_t ticks = 0;
};
// The handler is given only the sequencer, so it reaches the running test's log through this
// pointer, which SetUp sets and TearDown clears.
TickLog* activeLog = nullptr;

void loggingTick(Sequencer& sequencer) {
  ++activeLog->ticks;
  sequencer.samplesPerTick = activeLog->length;  // as rounded ticks last
  // The exact length is 32.32 fixed point; the cast comes before the shift because shifting a
  // 32-bit value by 32 is undefined.
  sequencer.tickLengthFx = static_cast<uint64_t>(activeLog->length) << 32;  // and exact ones
}

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    configureOutput(output, 44100, kDefaultLatencyMs);
    image = buildSongImage(SongSpec{});
    song = loadSong(image.data());
    activeLog = &log;
  }
  void TearDown() override {
    // The player was created on this song, so playback is released before it.
    releasePlayback(output);
    releaseSong(song);
    activeLog = nullptr;
  }
  // The pre-render, with `tick` as the player's tick handler when given.
  void prepare(TickHandler tick = nullptr) {
    ASSERT_EQ(beginPlayback(output, song, 100), Error::none);
    // Must come between the two calls: beginPlayback makes the player, and prerenderRing already
    // runs the tick at frame 0.
    if (tick != nullptr) player().sequencer.tickHandler = tick;
    prerenderRing(output);
  }
  // Valid only after prepare(), since it dereferences the player that beginPlayback stores.
  PlayerState& player() { return *output.player.load(); }
  PositionRecord record(int32_t block) const { return output.positionRecords[block].read(); }
  OutputState output;
  std::vector<uint8_t> image;
  Song* song = nullptr;
  TickLog log;
};

TEST_F(Renderer, TicksCarryAcrossBlocksAndTimeIsRoundedPerRun) {
  log.length = 668;
  prepare(loggingTick);
  // Six blocks of 884 frames with ticks of 668: tick starts at 0, 668, 1336, ...
  const int ticks = 6 * 884 / 668 + 1;
  EXPECT_EQ(static_cast<int>(log.ticks), ticks);
  // The eighth tick starts at frame 4676 and would end at 5344, so 40 of its frames remain after
  // 5304.
  EXPECT_EQ(player().tickSamplesLeft, 668 - (6 * 884) % 668);
  // Block 0 is two runs, 668 (15 ms) and 216 (5 ms).
  EXPECT_EQ(record(0).timeMs, 20u);
  uint32_t expectedMs = 0;
  int64_t frame = 0, tickEnd = 0;
  // Replays the renderer's cuts: a run ends at the tick's end or the block's, whichever is first,
  // and each run is rounded to whole milliseconds before summing. Block 1 is runs of 452 and 432
  // frames, 10 ms each.
  for (int b = 0; b < 6; ++b) {
    const int64_t blockEnd = frame + 884;
    while (frame < blockEnd) {
      if (frame == tickEnd) tickEnd += 668;
      const int64_t run = std::min(tickEnd, blockEnd) - frame;
      expectedMs +=
          static_cast<uint32_t>(std::nearbyint(run * double{player().inverseRate} * 1000.0));
      frame += run;
    }
    EXPECT_EQ(record(b).timeMs, expectedMs) << "block " << b;
  }
  EXPECT_EQ(static_cast<uint32_t>(player().playTimeMs), expectedMs);
  EXPECT_EQ(output.fillBlock.load(), 0);
  EXPECT_EQ(output.playBlock.load(), 0);
}

TEST_F(Renderer, TickEndingWithTheBlockRunsTheNextTickFirstInTheNextBlock) {
  log.length = 442;  // two ticks a block exactly
  prepare(loggingTick);
  EXPECT_EQ(log.ticks, 12u);
  // The tick due at the block's edge is not run early: the count stays at 12 until block 0 is
  // rendered again as the seventh block.
  EXPECT_EQ(player().tickSamplesLeft, 0);
  renderRingBlock(output, 0);
  EXPECT_EQ(log.ticks, 14u);
  EXPECT_EQ(record(0).timeMs, 7u * 20u);  // two runs of 442: 10 ms each
}

TEST_F(Renderer, TickLongerThanABlockLeavesTheRestForTheNext) {
  log.length = 2000;
  prepare(loggingTick);
  // Ticks at 0, 2000, 4000 within 5304 frames.
  EXPECT_EQ(log.ticks, 3u);
  EXPECT_EQ(player().tickSamplesLeft, 6000 - 5304);
}

TEST_F(Renderer, RecordsAfterThePreRender) {
  prepare();  // the real clock: one empty row of one pattern
  EXPECT_EQ(player().sequencer.globalVolume, 100);
  EXPECT_EQ(player().sequencer.speed, 6);
  EXPECT_EQ(player().sequencer.samplesPerTick, 882);
  // Block 5 is rendered last, so its record holds the player's present time.
  EXPECT_EQ(record(5).timeMs, static_cast<uint32_t>(player().playTimeMs));
  // The exact clock beside the summed one: whole frames, never rounded.
  for (int32_t b = 0; b < 6; ++b)
    EXPECT_EQ(record(b).frame, 884u * static_cast<uint64_t>(b + 1)) << b;
  EXPECT_EQ(player().songFrames, 6u * 884);
}

// The host interface answers 0 with no output open, and plays nothing before openOutput.
TEST(HostInterface, CallsOutOfOrderDoNothing) {
  EXPECT_EQ(currentOrder(1), 0u);
  EXPECT_EQ(currentRow(1), 0u);
  EXPECT_EQ(currentTimeMs(1), 0u);
  const std::vector<uint8_t> image = buildSongImage(SongSpec{});
  Song* song = loadSong(image.data());
  startPlayback(song, 100);
  startPlayback(nullptr, 100);
  EXPECT_EQ(currentTimeMs(1), 0u);
  closeOutput();
  closeOutput();
  freeSong(song);
  freeSong(nullptr);
  EXPECT_FALSE(validateSongImage(nullptr, 10, nullptr, 0));
  char reason[64] = "";
  // Half an image must be refused with a reason written; the call above passes no reason buffer at
  // all.
  EXPECT_FALSE(validateSongImage(image.data(), image.size() / 2, reason, sizeof reason));
  EXPECT_NE(std::string(reason), "");
}

}  // namespace
}  // namespace capsule
