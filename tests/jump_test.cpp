// Jumps, volume changes and the status query: a jump asked for between two blocks plays as a
// position jump effect on the row then being rendered, and requests from other threads while
// the feeder renders are safe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "capsule/capsule.h"
#include "output/output.h"
#include "output/output_state.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "tests/fake_device.h"
#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

constexpr uint8_t kPositionJump = 11;
constexpr int kRows = 8;

// Three orders of 8-row patterns, each pattern its own notes on two channels, so every order
// sounds different. `jumpAt` puts a position jump to `jumpTo` on that row of pattern 0, which
// plays once: the song restarts at order 1.
std::vector<uint8_t> threeOrderSong(uint8_t speed, int jumpAt = -1, uint8_t jumpTo = 0) {
  SongSpec spec;
  spec.channelCount = 2;
  spec.initialSpeed = speed;
  spec.orders = {0, 1, 2};
  spec.restartPosition = 1;
  for (int p = 0; p < 3; ++p) {
    std::vector<std::vector<PatternCell>> rows;
    for (int r = 0; r < kRows; ++r) {
      const auto note = static_cast<uint8_t>(30 + 12 * p + r);
      PatternCell second{static_cast<uint8_t>(note + 7), 1, 0, 0, 0};
      if (p == 0 && r == jumpAt) second = {second.note, 1, 0, kPositionJump, jumpTo};
      rows.push_back(row({{note, 1, 0, 0, 0}, second}));
    }
    spec.patterns.push_back(pattern(rows));
  }
  SampleSpec s;
  s.pcm = sweepWithNoise(4000);
  s.loopType = 1;
  s.loopStart = 1000;
  s.loopEnd = 4000;
  spec.instruments.push_back(singleSampleInstrument(s));
  return buildSongImage(spec);
}

TEST(JumpToOrder, PlaysAsAPositionJumpOnTheRowBeingRendered) {
  struct Case {
    const char* what;
    uint8_t speed;
    int64_t block;  // jump asked for just before this block
    uint32_t order;
    int effectRow;  // the row whose position jump sounds the same
    uint8_t effectParam;
    int64_t blocks;  // compared: before the effect's row could play again
  };
  // Speed 3 at 125 bpm: rows of 2646 frames, blocks of 884. Block 10 starts at frame 8840,
  // in row 3; speed 1: rows of 882 frames, block 7 starts at 6188, in row 7 (the last).
  const Case cases[] = {
      {"mid-row, in the feeder's part", 3, 10, 2, 3, 2, 80},
      {"one tick a row, on the pattern's last row", 1, 7, 2, 7, 2, 80},
      {"within the pre-rendered ring", 3, 2, 1, 0, 1, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::RenderRequest request;
    request.blocks = c.blocks;
    const tools::RenderedSong plain =
        tools::renderSongImage(threeOrderSong(c.speed).data(), request);
    const tools::RenderedSong byEffect =
        tools::renderSongImage(threeOrderSong(c.speed, c.effectRow, c.effectParam).data(), request);
    request.jumps = {{c.block, c.order}};
    const tools::RenderedSong jumped =
        tools::renderSongImage(threeOrderSong(c.speed).data(), request);
    ASSERT_NE(byEffect.pcm, plain.pcm) << "the fixture's jump must change the sound";
    EXPECT_EQ(jumped.pcm, byEffect.pcm);
    for (size_t b = 0; b < jumped.records.size(); ++b) {
      EXPECT_EQ(jumped.records[b].order, byEffect.records[b].order) << "block " << b;
      EXPECT_EQ(jumped.records[b].row, byEffect.records[b].row) << "block " << b;
    }
  }
}

// A jump the song cannot take is refused, and the song plays on as it would have.
TEST(JumpToOrder, OutOfRangeIsRefusedAndChangesNothing) {
  const std::vector<uint8_t> image = threeOrderSong(3);
  Song* song = loadSong(image.data());
  PlayerState* player = createPlayer(song, 44100);
  struct Case {
    const char* what;
    uint32_t order, row;
    JumpAt at;
    uint32_t rowsPerBeat;
  };
  const Case cases[] = {
      {"order past the song's end", 3, 0, JumpAt::nextRow, 4},
      {"order 9999", 9999, 0, JumpAt::nextRow, 4},
      {"row past the pattern's end", 1, 8, JumpAt::nextRow, 4},
      {"row 200", 1, 200, JumpAt::nextRow, 4},
      {"mode 77", 1, 0, static_cast<JumpAt>(77), 4},
      {"beat of 0 rows", 1, 0, JumpAt::nextBeat, 0},
      {"beat of 256 rows", 1, 0, JumpAt::nextBeat, 256},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jumpToRow(*player, c.order, c.row, c.at, c.rowsPerBeat), Error::argument) << c.what;
  EXPECT_EQ(jumpToRow(*player, 2, 7, JumpAt::nextBeat, 255), Error::none);
  freePlayer(player);
  releaseSong(song);

  tools::RenderRequest request;
  request.blocks = 40;
  const tools::RenderedSong plain = tools::renderSongImage(image.data(), request);
  request.jumps = {{10, 1, 200}, {12, 3, 0}};
  EXPECT_EQ(tools::renderSongImage(image.data(), request).pcm, plain.pcm);
}

TEST(JumpToOrder, TheLastRequestBeforeTheRowBoundaryWins) {
  tools::RenderRequest request;
  request.blocks = 30;
  request.jumps = {{10, 1}, {10, 2}};
  const tools::RenderedSong twice = tools::renderSongImage(threeOrderSong(3).data(), request);
  request.jumps = {{10, 2}};
  const tools::RenderedSong once = tools::renderSongImage(threeOrderSong(3).data(), request);
  EXPECT_EQ(twice.pcm, once.pcm);
}

TEST(ChangeGlobalVolume, TakenAtTheNextTickWithinItsBounds) {
  struct Case {
    int32_t start;
    std::vector<int32_t> deltas;  // all asked for before block 10
    uint32_t expected;
  };
  const Case cases[] = {
      {100, {4, 4}, 108},  // requests add up
      {100, {100}, 128},   // held at the ceiling
      {200, {8}, 200},     // a higher start is never raised, nor lowered by the ceiling
      {200, {-8}, 192},
      {20, {-40}, 0},                      // held at 0
      {100, {INT32_MAX, INT32_MAX}, 128},  // never wraps
      {100, {INT32_MIN, -1}, 0},
      {255, {INT32_MAX}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    tools::RenderRequest request;
    request.blocks = 14;
    request.globalVolume = c.start;
    for (int32_t delta : c.deltas) request.volumeChanges.push_back({10, delta});
    const tools::RenderedSong song = tools::renderSongImage(threeOrderSong(3).data(), request);
    EXPECT_EQ(song.records[9].globalVolume, c.start);
    EXPECT_EQ(song.records[13].globalVolume, c.expected);
  }
}

TEST(JumpToOrder, RequestsFromOtherThreadsWhileTheFeederRenders) {
  constexpr uint32_t kBlockBytes = 884 * 4;
  const std::vector<uint8_t> image = threeOrderSong(1);
  FakeDevice device;
  OutputState* output = createOutputOn(device.device(), 44100, kDefaultLatencyMs);
  ASSERT_NE(output, nullptr);
  Song* song = loadSong(image.data());
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  const auto advance = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      device.bytes.fetch_add(kBlockBytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(6));  // the feeder polls every 5 ms
    }
  };

  std::atomic<bool> done{false};
  std::atomic<int> badStatus{0};
  std::thread jumper([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      EXPECT_EQ(jumpOutput(*output, i % 3, 0, JumpAt::nextRow, 4), Error::none);
      EXPECT_EQ(changeOutputGlobalVolume(*output, i % 2 == 0 ? 4 : -4), Error::none);
      EXPECT_EQ(pauseOutput(*output, false), Error::none);
      std::this_thread::yield();
    }
  });
  std::thread viewer([&] {
    while (!done.load()) {
      const PlaybackStatus s = outputStatus(*output);
      if (!s.playing || s.order >= 3 || s.row >= kRows || s.voicesSounding > 64 ||
          s.channelCount != 2 || s.songLength != 3 || s.pattern != s.order ||
          s.globalVolume > 128 || s.peakLeft > 32768)
        badStatus++;
    }
  });
  advance(40);
  done = true;
  jumper.join();
  viewer.join();
  EXPECT_EQ(badStatus.load(), 0);
  EXPECT_GT(device.pauses.load(), 0);

  // Once the requests stop, the last jump is heard within the ring and a row: a block of
  // order 2 from its row 0 on, where no natural advance reaches row 0 of order 2 that soon.
  EXPECT_EQ(jumpOutput(*output, 2, 0, JumpAt::nextRow, 4), Error::none);
  bool heard = false;
  for (int i = 0; i < 12 && !heard; ++i) {
    advance(1);
    const PlaybackStatus s = outputStatus(*output);
    heard = s.order == 2 && s.row <= 1;
  }
  EXPECT_TRUE(heard);
  freeOutput(output);
  releaseSong(song);
}

}  // namespace
}  // namespace capsule
