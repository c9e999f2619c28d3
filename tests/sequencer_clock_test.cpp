/*
 * Builds small songs in memory, runs the sequencer on them without rendering audio, and checks
 * which order, row and tick each step plays. Most tests go through one helper that turns a song
 * description into an image, loads it, makes a player and records a position per tick. The last
 * test instead inspects the sequencer's state right after a restart, before a tick has run.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "replayer/sequencer_clock.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

struct Position {
  int32_t order, row, tick;
  bool operator==(const Position&) const = default;
};

// Lets gtest print readable positions when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << "(order " << p.order << ", row " << p.row << ", tick " << p.tick << ")";
}

PatternSpec emptyRows(int rows) {
  PatternSpec p;
  p.rows.resize(rows);
  return p;
}

// Runs `ticks` ticks and reports the position each one played.
std::vector<Position> trace(SongSpec spec, int ticks) {
  const std::vector<uint8_t> image = buildSongImage(spec);
  Song* song = loadSong(image.data());
  PlayerState* player = createPlayer(song, 44100);
  std::vector<Position> out;
  for (int i = 0; i < ticks; ++i) {
    // Read before the call, which moves the counter on to the next tick; order and row are read
    // after it, because the call itself steps to a new row when this is 0.
    const int32_t tick = player->sequencer.tick;
    sequencerTick(player->sequencer);
    out.push_back({player->sequencer.orderPosition, player->sequencer.row, tick});
  }
  // The player was created from the song, so it is freed first.
  freePlayer(player);
  releaseSong(song);
  return out;
}

TEST(SequencerClock, AdvancesRowsAndOrdersAndRestarts) {
  SongSpec spec;
  spec.initialSpeed = 2;
  spec.patterns = {emptyRows(2), emptyRows(3)};
  spec.orders = {0, 1, 0};
  spec.restartPosition = 1;
  const std::vector<Position> expected = {
      {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1},
      {1, 1, 0}, {1, 1, 1}, {1, 2, 0}, {1, 2, 1}, {2, 0, 0}, {2, 0, 1},
      {2, 1, 0}, {2, 1, 1}, {1, 0, 0}, {1, 0, 1},  // past the last order entry: the restart
                                                   // position
  };
  // The orders hold 2 + 3 + 2 rows of two ticks, 14 in all, so the last two ticks show the
  // restart.
  EXPECT_EQ(trace(spec, static_cast<int>(expected.size())), expected);
}

TEST(SequencerClock, SpeedZeroAndOneMakeEveryTickARow) {
  for (uint8_t speed : {0, 1}) {
    SongSpec spec;
    spec.initialSpeed = speed;
    spec.patterns = {emptyRows(3)};
    const std::vector<Position> expected = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 0}};
    EXPECT_EQ(trace(spec, 4), expected) << "speed " << int(speed);
  }
}

TEST(SequencerClock, OrderEntryWithoutItsPatternPlaysSixtyFourEmptyRows) {
  SongSpec spec;
  spec.initialSpeed = 1;
  spec.patterns = {emptyRows(1)};
  spec.orders = {0, 7};
  // One tick for pattern 0's row, 64 for the absent pattern 7, and one to see the wrap to order 0.
  const std::vector<Position> got = trace(spec, 66);
  EXPECT_EQ(got[1], (Position{1, 0, 0}));
  EXPECT_EQ(got[64], (Position{1, 63, 0}));
  EXPECT_EQ(got[65], (Position{0, 0, 0}));
}

TEST(SequencerClock, StartsAtTheSongsSpeedAndTempo) {
  SongSpec spec;
  spec.initialSpeed = 3;
  spec.initialTempo = 165;
  spec.patterns = {emptyRows(1)};
  const std::vector<uint8_t> image = buildSongImage(spec);
  Song* song = loadSong(image.data());
  PlayerState* player = createPlayer(song, 44100);
  restartPlayer(*player, 77);
  EXPECT_EQ(player->sequencer.speed, 3);
  // 44100 * 2.5 / 165 is 668.18, held as 668 whole samples.
  EXPECT_EQ(player->sequencer.samplesPerTick, 668);
  EXPECT_EQ(player->sequencer.globalVolume, 77);
  EXPECT_EQ(player->sequencer.nextRow, -1);
  EXPECT_EQ(player->sequencer.nextOrder, -1);
  freePlayer(player);
  releaseSong(song);
}

}  // namespace
}  // namespace capsule
