// Transitions: jumps that land on a row, a beat or a pattern's end, and the master fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

constexpr int32_t kRate = 44100;

// Three orders of a 16-row pattern, a note on every row, one looped sample.
std::vector<uint8_t> threeOrders() {
  SongSpec spec;
  spec.orders = {0, 0, 0};
  std::vector<std::vector<PatternCell>> rows(16, row({PatternCell{49, 1, 0, 0, 0}}));
  spec.patterns = {pattern(rows)};
  SampleSpec s;
  s.pcm = sweepWithNoise(6000);
  s.loopType = 1;
  s.loopEnd = 6000;
  spec.instruments = {singleSampleInstrument(s)};
  return buildSongImage(spec);
}

// The (order, row) of each block, after asking for the jump once row `askAt` is reached.
std::vector<std::pair<uint32_t, uint32_t>> positions(const Song* song, uint32_t askAt, JumpAt at) {
  PlayerState* player = createPlayer(song, kRate);
  std::vector<int16_t> block(2 * 884);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  bool asked = false;
  for (int i = 0; i < 200; ++i) {
    renderS16(*player, block.data(), 884);
    const PlaybackStatus s = playerStatus(*player);
    if (seen.empty() || seen.back() != std::make_pair(s.order, s.row))
      seen.emplace_back(s.order, s.row);
    if (!asked && s.row == askAt) {
      jumpToRow(*player, 2, 0, at, 4);
      asked = true;
    }
  }
  freePlayer(player);
  return seen;
}

// Where the song went after (0, askAt): the rows until it left order 0's sequence.
std::pair<uint32_t, uint32_t> landedAfter(const std::vector<std::pair<uint32_t, uint32_t>>& seen,
                                          uint32_t& lastRow) {
  for (size_t i = 1; i < seen.size(); ++i)
    if (seen[i].first != 0) {
      lastRow = seen[i - 1].second;
      return seen[i];
    }
  return {0, 0};
}

TEST(Transitions, AJumpLandsOnTheNextRowBeatOrPatternEnd) {
  const std::vector<uint8_t> image = threeOrders();
  Song* song = loadSong(image.data());
  struct Case {
    JumpAt at;
    uint32_t askAt;
    uint32_t lastRowBefore;  // the last row of order 0 played
  };
  const Case cases[] = {{JumpAt::nextRow, 1, 1},
                        {JumpAt::nextBeat, 1, 3},
                        {JumpAt::nextBeat, 5, 7},
                        {JumpAt::patternEnd, 1, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << static_cast<int>(c.at) << " asked at row " << c.askAt);
    uint32_t lastRow = 99;
    const auto landed = landedAfter(positions(song, c.askAt, c.at), lastRow);
    EXPECT_EQ(landed, std::make_pair(2u, 0u));  // order 2, never order 1
    EXPECT_EQ(lastRow, c.lastRowBefore);
  }
  releaseSong(song);
}

// A fade-out reaches silence in the time asked, a frame at a time; a fade-in comes back the
// same way; at 1 with no fade, the stream is exactly the song's.
TEST(Transitions, TheMasterFadeMovesEveryFrameWithoutAClick) {
  const std::vector<uint8_t> image = threeOrders();
  Song* song = loadSong(image.data());
  PlayerState* plain = createPlayer(song, kRate);
  PlayerState* player = createPlayer(song, kRate);
  std::vector<int16_t> a(2 * 44100), b(2 * 44100);
  renderS16(*plain, a.data(), 8840);
  renderS16(*player, b.data(), 8840);
  EXPECT_EQ(a, b);
  fadeTo(*player, 0.0f, 100);  // 4410 frames
  renderS16(*plain, a.data(), 8840);
  renderS16(*player, b.data(), 8840);
  int peakBefore = 0, peakAfter = 0;
  for (size_t i = 0; i < 2 * 4410; ++i) {
    const double gain = 1.0 - static_cast<double>(i / 2 + 1) / 4410.0;
    EXPECT_NEAR(b[i], a[i] * gain, 1.5) << "frame " << i / 2;  // the song, scaled frame by frame
    if (i < 400) peakBefore = std::max(peakBefore, std::abs(int{a[i]}));
  }
  EXPECT_GT(peakBefore, 1000);
  for (size_t i = 2 * 4410; i < 2 * 8840; ++i) peakAfter = std::max(peakAfter, std::abs(int{b[i]}));
  EXPECT_EQ(peakAfter, 0) << "silent once the fade is done";
  fadeTo(*player, 1.0f, 50);
  renderS16(*plain, a.data(), 8840);
  renderS16(*player, b.data(), 8840);
  for (size_t i = 2 * 2205; i < 2 * 8840; ++i)
    ASSERT_EQ(b[i], a[i]) << "back to the song at frame " << i / 2;
  EXPECT_LT(std::abs(int{b[0]}), 50) << "the fade-in starts from silence";
  freePlayer(plain);
  freePlayer(player);
  releaseSong(song);
}

}  // namespace
}  // namespace capsule
