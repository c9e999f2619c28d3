// One pass of a song, measured without rendering, and players that play a number of passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/module_loading.h"
#include "song/song_loader.h"
#include "tests/corpus_songs.h"
#include "songs/builder/song_builder.h"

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
  bool rendered = true;  // short enough for the players' test to render it
};

// Pattern loops nested `depth` deep, one channel each: channel k sets its loop at row k and
// closes it with E6x (x = `count`) at row 2 x depth - 1 - k. Each level plays its body count + 1
// times, so the song is (count + 1)^depth times longer than its rows.
SongSpec loopNest(int depth, uint8_t count, uint8_t speed, uint8_t bpm) {
  std::vector<std::vector<PatternCell>> rows(static_cast<size_t>(2 * depth));
  for (int k = 0; k < depth; ++k) {
    rows[k].resize(static_cast<size_t>(depth));
    rows[2 * depth - 1 - k].resize(static_cast<size_t>(depth));
    rows[k][k] = effect(0xE, 0x60);
    rows[2 * depth - 1 - k][k] = effect(0xE, static_cast<uint8_t>(0x60 | count));
  }
  rows[0][0].note = 49;
  rows[0][0].instrument = 1;
  SongSpec spec = songOf({0}, {rows});
  spec.channelCount = static_cast<uint8_t>(depth);
  spec.initialSpeed = speed;
  spec.initialTempo = bpm;
  return spec;
}

// Rows a loopNest plays in one pass.
uint64_t loopNestRows(int depth, uint64_t count) {
  uint64_t rows = 0;
  for (int k = 0; k < depth; ++k) rows = (count + 1) * (2 + rows);
  return rows;
}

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
  {  // loops three deep, each twice more: 78 rows
    cases.push_back({"nested loops", loopNest(3, 2, 6, 125), loopNestRows(3, 2) * kRow, false, {0}});
  }
  {  // four deep, each 15 times more, at a row a tick: 139808 rows, 47 minutes
    DurationCase c{"long nested loops", loopNest(4, 15, 1, 125), loopNestRows(4, 15) * kTick,
                   false, {0}};
    c.rendered = false;
    cases.push_back(c);
  }
  const uint64_t bound = uint64_t{kLongestSeekMs} * kRate / 1000;
  // 32 deep at a row a tick and 255 BPM: 16^32 or 2^32 passes of their rows, beyond the bound
  cases.push_back({"loops nested 32 deep", loopNest(32, 15, 1, 255), bound, true, {0}});
  cases.push_back({"loops nested 32 deep, each once more", loopNest(32, 1, 1, 255), bound, true,
                   {0}});
  {  // E61 with B01 on row 1: the loop never closes, and order 1 repeats for ever (restart 1)
    auto first = plainRows(2);
    first[1] = row({effect(0xE, 0x61), effect(0xB, 1)});
    SongSpec spec = songOf({0, 1}, {first, plainRows(1)});
    spec.restartPosition = 1;
    cases.push_back(
        {"a song that never ends", spec, uint64_t{kLongestSeekMs} * kRate / 1000, true, {0, 240}});
  }
  return cases;
}

TEST(SongDuration, FollowsJumpsLoopsBreaksDelaysAndTempo) {
  for (const DurationCase& c : durationCases()) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = buildSongImage(c.spec);
    Song* song = loadSong(image.data());
    SongDuration d{};
    std::vector<uint32_t> rowMs(256 * 256, 7);
    d.rowMs = rowMs.data();
    ASSERT_TRUE(songDuration(song, kRate, d));
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(d.ms, static_cast<uint32_t>(c.frames * 1000 / kRate));
    EXPECT_EQ(d.endless, c.endless);
    for (size_t o = 0; o < c.orderMs.size(); ++o)
      EXPECT_EQ(d.orderMs[o], c.orderMs[o]) << "order " << o;
    EXPECT_EQ(d.orderMs[c.orderMs.size()], kNeverReached);
    // Each order entry is first reached at the first of its rows reached.
    for (size_t o = 0; o < 256; ++o)
      EXPECT_EQ(*std::min_element(rowMs.begin() + 256 * o, rowMs.begin() + 256 * (o + 1)),
                d.orderMs[o])
          << "order " << o;
    releaseSong(song);
  }
  SongDuration d{};
  EXPECT_FALSE(songDuration(nullptr, kRate, d));
}

// A duration runs the rows' flow alone and counts the repeats of a loop that begin alike; asked
// for the notes too, it runs the whole replayer through every row. Both give the same answer,
// on every song of the corpus (as it reads) and the fixtures that end.
TEST(SongDuration, TheFlowAloneGivesWhatTheWholeReplayerGives) {
  std::vector<std::pair<std::string, Song*>> songs;
  std::vector<std::vector<uint8_t>> images;
  for (const DurationCase& c : durationCases()) {
    if (c.endless || !c.rendered) continue;
    images.push_back(buildSongImage(c.spec));
    songs.push_back({c.what, loadSong(images.back().data())});
  }
  for (const std::string& name : corpus::names()) {
    const std::vector<uint8_t> xm = corpus::module(name);
    Failure failure;
    songs.push_back({name, loadModuleFrom(xm.data(), xm.size(), failure)});
  }
  auto notes = std::make_unique<EventSink>();
  for (const auto& [name, song] : songs) {
    SCOPED_TRACE(name);
    ASSERT_NE(song, nullptr);
    for (double tempo : {1.0, 1.5}) {
      SongDuration flow{}, whole{};
      ASSERT_TRUE(songDuration(song, kRate, flow, nullptr, kLongestSeekMs, tempo));
      *notes = EventSink{};
      notes->kinds = 1u << static_cast<uint32_t>(SongEventKind::noteOn);
      notes->rowsPerBeat = 4;
      ASSERT_TRUE(songDuration(song, kRate, whole, nullptr, kLongestSeekMs, tempo, notes.get()));
      EXPECT_EQ(flow.frames, whole.frames);
      EXPECT_EQ(flow.endless, whole.endless);
      EXPECT_TRUE(std::equal(std::begin(flow.orderMs), std::end(flow.orderMs), whole.orderMs));
    }
    releaseSong(song);
  }
}

// N passes end where the duration says, N times over; the frames before are the endless
// stream's, and the end is reported.
TEST(PlayerPasses, EndWhereTheDurationSaysAndReportIt) {
  for (const DurationCase& c : durationCases()) {
    if (c.endless || !c.rendered) continue;
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = buildSongImage(c.spec);
    Song* song = loadSong(image.data());
    PlayerState* forever = createPlayer(song, kRate);
    std::vector<int16_t> endless(2 * 4 * c.frames);
    ASSERT_EQ(renderS16(*forever, endless.data(), static_cast<uint32_t>(4 * c.frames)),
              4 * c.frames);
    for (uint32_t passes : {1u, 2u, 3u}) {
      PlayerState* player = createPlayer(song, kRate);
      setPasses(*player, passes);
      std::vector<int16_t> out(endless.size(), 7);
      uint64_t got = 0;
      for (uint32_t n; (n = renderS16(*player, out.data() + 2 * got, 1000)) != 0;) got += n;
      EXPECT_EQ(got, c.frames + (passes - 1) * (c.laterPass != 0 ? c.laterPass : c.frames));
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * got),
                             endless.begin()));
      EXPECT_TRUE(playerStatus(*player).ended);
      EXPECT_EQ(renderS16(*player, out.data(), 10), 0u);
      seekToFrame(*player, ~uint64_t{0} / 2);  // far past the end: at once, and ended
      EXPECT_TRUE(playerStatus(*player).ended);
      EXPECT_EQ(renderS16(*player, out.data(), 10), 0u);
      seekToFrame(*player, 0);  // a seek goes back before the end
      EXPECT_EQ(renderS16(*player, out.data(), 10), 10u);
      EXPECT_FALSE(playerStatus(*player).ended);
      freePlayer(player);
    }
    freePlayer(forever);
    releaseSong(song);
  }
}

}  // namespace
}  // namespace capsule
