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
#include "tools/song_builder.h"
#include "tools/offline_render.h"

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
      {"an order past the song's end goes to 0", 3, 10, 7, 3, 7, 20},
      {"one tick a row, on the pattern's last row", 1, 7, 2, 7, 2, 80},
      {"within the pre-rendered ring", 3, 2, 1, 0, 1, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tools::RenderRequest request;
    request.blocks = c.blocks;
    const tools::RenderedSong plain = tools::renderSongImage(threeOrderSong(c.speed).data(), request);
    const tools::RenderedSong byEffect =
        tools::renderSongImage(threeOrderSong(c.speed, c.effectRow, c.effectParam).data(), request);
    request.jumps = {{c.block, c.order}};
    const tools::RenderedSong jumped = tools::renderSongImage(threeOrderSong(c.speed).data(), request);
    ASSERT_NE(byEffect.pcm, plain.pcm) << "the fixture's jump must change the sound";
    EXPECT_EQ(jumped.pcm, byEffect.pcm);
    for (size_t b = 0; b < jumped.records.size(); ++b) {
      EXPECT_EQ(jumped.records[b].order, byEffect.records[b].order) << "block " << b;
      EXPECT_EQ(jumped.records[b].row, byEffect.records[b].row) << "block " << b;
    }
  }
}

TEST(JumpToOrder, ARowPastThePatternsEndPlaysNothingAndMovesOn) {
  tools::RenderRequest request;
  request.blocks = 40;
  request.jumps = {{10, 1, 200}};  // pattern 1 has 8 rows
  const tools::RenderedSong song = tools::renderSongImage(threeOrderSong(3).data(), request);
  std::vector<std::pair<int, int>> positions;  // (order, row) as the blocks report them, each once
  for (const PositionRecord& r : song.records) {
    if (positions.empty() || positions.back() != std::make_pair(int{r.order}, int{r.row}))
      positions.emplace_back(r.order, r.row);
  }
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 200}, {2, 0}};
  ASSERT_GE(positions.size(), expected.size());
  const std::vector<std::pair<int, int>> heard(positions.begin(), positions.begin() + 6);
  EXPECT_EQ(heard, expected);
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
      {100, {4, 4}, 108},   // requests add up
      {100, {100}, 128},    // held at the ceiling
      {200, {8}, 200},      // a higher start is never raised, nor lowered by the ceiling
      {200, {-8}, 192},
      {20, {-40}, 0},       // held at 0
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

// A device whose position the test moves on, a block at a time.
struct SteppedDevice {
  std::atomic<uint32_t> bytes{0};
  std::atomic<int> pauses{0};
  AudioDevice device() {
    return {this, [](void*, const int16_t*, uint32_t, const RingSlots*) {},
            [](void* c) { return static_cast<SteppedDevice*>(c)->bytes.load(); },
            [](void*) {}, [](void*) {},
            [](void* c, bool) { static_cast<SteppedDevice*>(c)->pauses++; }};
  }
};

TEST(JumpToOrder, RequestsFromOtherThreadsWhileTheFeederRenders) {
  constexpr uint32_t kBlockBytes = 884 * 4;
  const std::vector<uint8_t> image = threeOrderSong(1);
  SteppedDevice device;
  ASSERT_TRUE(openOutputOn(device.device(), 44100));
  Song* song = loadSong(image.data());
  startPlayback(song, 100);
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
      jumpToOrder(i % 3);
      changeGlobalVolume(i % 2 == 0 ? 4 : -4);
      pausePlayback(false);
      std::this_thread::yield();
    }
  });
  std::thread viewer([&] {
    while (!done.load()) {
      const PlaybackStatus s = currentStatus();
      if (!s.playing || s.order >= 3 || s.row >= kRows || s.voicesSounding > 64 || s.channelCount != 2 ||
          s.songLength != 3 || s.pattern != s.order || s.globalVolume > 128 || s.peakLeft > 32768)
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
  jumpToOrder(2);
  bool heard = false;
  for (int i = 0; i < 12 && !heard; ++i) {
    advance(1);
    const PlaybackStatus s = currentStatus();
    heard = s.order == 2 && s.row <= 1;
  }
  EXPECT_TRUE(heard);
  freeSong(song);
  closeOutput();
}

}  // namespace
}  // namespace capsule
