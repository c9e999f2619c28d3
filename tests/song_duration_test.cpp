// One pass of a song, measured without rendering, and players that play a number of passes.
#include <gtest/gtest.h>

#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "tools/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

constexpr int32_t kRate = 44100;
constexpr uint64_t kTick = 882;  // at 125 BPM and 44100 Hz
constexpr uint64_t kRow = 6 * kTick;

PatternCell effect(uint8_t command, uint8_t parameter) {
  return PatternCell{0, 0, 0, command, parameter};
}

// A song of `rows` rows per pattern, its cells set by (order of pattern, row, channel, cell).
SongSpec songOf(std::vector<uint8_t> orders,
                std::vector<std::vector<std::vector<PatternCell>>> patterns) {
  SongSpec spec;
  spec.channelCount = 2;
  spec.orders = std::move(orders);
  for (auto& rows : patterns) spec.patterns.push_back(pattern(rows));
  SampleSpec s;
  s.pcm = sweepWithNoise(4000);
  s.loopType = 1;
  s.loopEnd = 4000;
  spec.instruments.push_back(singleSampleInstrument(s));
  return spec;
}

std::vector<std::vector<PatternCell>> plainRows(int count) {
  std::vector<std::vector<PatternCell>> rows(static_cast<size_t>(count));
  rows[0] = row({PatternCell{49, 1, 0, 0, 0}});  // a note, so that the song sounds
  return rows;
}

struct DurationCase {
  const char* what;
  SongSpec spec;
  uint64_t frames;
  bool endless;
  std::vector<uint32_t> orderMs;  // per order entry
  uint64_t laterPass =
      0;  // frames of each pass after the first, when the first leaves a change (0: the same)
};

std::vector<DurationCase> durationCases() {
  std::vector<DurationCase> cases;
  {  // B00 on the last row of the second order entry: back to the start, 8 rows
    auto second = plainRows(4);
    second[3] = row({effect(0xB, 0)});
    cases.push_back(
        {"a jump back", songOf({0, 1}, {plainRows(4), second}), 8 * kRow, false, {0, 480}});
  }
  {  // E60 on row 0, E62 on row 1: rows 0-1 three times, then 2-3
    auto rows = plainRows(4);
    rows[0] = row({PatternCell{49, 1, 0, 0xE, 0x60}});
    rows[1] = row({effect(0xE, 0x62)});
    cases.push_back({"a pattern loop", songOf({0}, {rows}), 8 * kRow, false, {0}});
  }
  {  // B02 with D02 on row 1 of order 0: order 1 is never played, order 2 from row 2
    auto first = plainRows(4);
    first[1] = row({effect(0xB, 2), effect(0xD, 0x02)});
    cases.push_back({"a break into a later order",
                     songOf({0, 1, 1}, {first, plainRows(4)}),
                     4 * kRow,
                     false,
                     {0, kNeverReached, 240}});
  }
  {  // F96 (150 BPM: 735 frames a tick) on row 2, F03 (3 ticks a row) on row 3
    auto rows = plainRows(4);
    rows[2] = row({effect(0xF, 150)});
    rows[3] = row({effect(0xF, 3)});
    // The next pass begins at 150 BPM and 3 ticks a row: 4 rows of 3 ticks of 735 frames.
    cases.push_back({"a tempo and a speed change",
                     songOf({0}, {rows}),
                     2 * kRow + 6 * 735 + 3 * 735,
                     false,
                     {0},
                     4 * 3 * 735});
  }
  {  // EE2 on row 1: the row lasts three times as long
    auto rows = plainRows(4);
    rows[1] = row({effect(0xE, 0xE2)});
    cases.push_back({"a pattern delay", songOf({0}, {rows}), 6 * kRow, false, {0}});
  }
  {  // E61 with B01 on row 1: the loop never closes, and order 1 repeats for ever (restart 1)
    auto first = plainRows(2);
    first[1] = row({effect(0xE, 0x61), effect(0xB, 1)});
    SongSpec spec = songOf({0, 1}, {first, plainRows(1)});
    spec.restartPosition = 1;
    cases.push_back(
        {"a song that never ends", spec, uint64_t{kLongestPassMs} * kRate / 1000, true, {0, 240}});
  }
  return cases;
}

TEST(SongDuration, FollowsJumpsLoopsBreaksDelaysAndTempo) {
  for (const DurationCase& c : durationCases()) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = buildSongImage(c.spec);
    Song* song = loadSong(image.data());
    SongDuration d{};
    ASSERT_TRUE(songDuration(song, kRate, d));
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(d.ms, static_cast<uint32_t>(c.frames * 1000 / kRate));
    EXPECT_EQ(d.endless, c.endless);
    for (size_t o = 0; o < c.orderMs.size(); ++o)
      EXPECT_EQ(d.orderMs[o], c.orderMs[o]) << "order " << o;
    EXPECT_EQ(d.orderMs[c.orderMs.size()], kNeverReached);
    releaseSong(song);
  }
  SongDuration d{};
  EXPECT_FALSE(songDuration(nullptr, kRate, d));
}

// N passes end where the duration says, N times over; the frames before are the endless
// stream's, and the end is reported.
TEST(PlayerPasses, EndWhereTheDurationSaysAndReportIt) {
  for (const DurationCase& c : durationCases()) {
    if (c.endless) continue;
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = buildSongImage(c.spec);
    Song* song = loadSong(image.data());
    PlayerState* forever = createPlayer(song, kRate);
    std::vector<int16_t> endless(2 * 4 * c.frames);
    ASSERT_EQ(renderFrames(*forever, endless.data(), static_cast<uint32_t>(4 * c.frames)),
              4 * c.frames);
    for (uint32_t passes : {1u, 2u, 3u}) {
      PlayerState* player = createPlayer(song, kRate);
      setPasses(*player, passes);
      std::vector<int16_t> out(endless.size(), 7);
      uint64_t got = 0;
      for (uint32_t n; (n = renderFrames(*player, out.data() + 2 * got, 1000)) != 0;) got += n;
      EXPECT_EQ(got, c.frames + (passes - 1) * (c.laterPass != 0 ? c.laterPass : c.frames));
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * got),
                             endless.begin()));
      EXPECT_TRUE(playerStatus(*player).ended);
      EXPECT_EQ(renderFrames(*player, out.data(), 10), 0u);
      seekToFrame(*player, ~uint64_t{0} / 2);  // far past the end: at once, and ended
      EXPECT_TRUE(playerStatus(*player).ended);
      EXPECT_EQ(renderFrames(*player, out.data(), 10), 0u);
      seekToFrame(*player, 0);  // a seek goes back before the end
      EXPECT_EQ(renderFrames(*player, out.data(), 10), 10u);
      EXPECT_FALSE(playerStatus(*player).ended);
      freePlayer(player);
    }
    freePlayer(forever);
    releaseSong(song);
  }
}

}  // namespace
}  // namespace capsule
