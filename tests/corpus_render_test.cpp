// Real music through the whole player: every song of Debian's heroes-sound-tracks, three minutes
// each, rendered twice, audible, and following its own order table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "tests/corpus_songs.h"
#include "tools/library/offline_render.h"

namespace capsule {
namespace {

// The parameter is a file stem such as "heroes01", without directory or extension.
std::vector<uint8_t> packedCorpusSong(const std::string& name) { return corpus::packedImage(name); }

// Answered at compile time from the macro GCC defines under -fsanitize=thread, so the test is
// still built and listed there but skips itself when run.
bool threadSanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

class CorpusSong : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusSong, RendersThreeMinutesTwiceAlikeAndAudible) {
  if (!corpus::installed()) GTEST_SKIP() << "heroes-sound-tracks is not installed";
  if (threadSanitizer()) GTEST_SKIP() << "one thread only: the address sanitizer run covers it";
  const std::vector<uint8_t> image = packedCorpusSong(GetParam());
  tools::RenderRequest request;
  request.blocks = tools::blocksForSeconds(180, 44100);
  const tools::RenderedSong first = tools::renderSongImage(image.data(), request);
  const tools::RenderedSong second = tools::renderSongImage(image.data(), request);
  // Both renders start from the same bytes and the same request, so they must match sample for
  // sample, with no tolerance. The figures below therefore need only the first.
  ASSERT_EQ(first.pcm, second.pcm);
  double sum = 0;
  int peak = 0;
  size_t clipped = 0;
  for (int16_t v : first.pcm) {
    sum += static_cast<double>(v) * v;
    peak = std::max(peak, std::abs(int{v}));
    // Counts samples that sit on either rail, whether or not they were cut off there.
    clipped += v == 32767 || v == -32768;
  }
  const double rms = std::sqrt(sum / static_cast<double>(first.pcm.size()));
  std::printf("  %s: peak %.1f dBFS, RMS %.1f dBFS, %.3f %% of samples at full scale\n",
              GetParam().c_str(), 20 * std::log10(peak / 32768.0), 20 * std::log10(rms / 32768.0),
              100.0 * static_cast<double>(clipped) / static_cast<double>(first.pcm.size()));
  // An RMS of 300 is about -40.8 dBFS: 20 * log10(300 / 32768).
  EXPECT_GT(rms, 300.0) << "silent";
  // The limit is one sample in a hundred.
  EXPECT_LT(clipped, first.pcm.size() / 100) << "clipping most of the time";
}

// The names are fixed here rather than read from the directory, so the cases exist, and report a
// skip, where the songs are not installed.
INSTANTIATE_TEST_SUITE_P(Heroes, CorpusSong,
                         ::testing::Values("endscroll", "heroes01", "heroes02", "heroes03",
                                           "heroes04", "heroes05", "heroes06", "heroes07",
                                           "heroes08", "heroes09", "heroes10", "intro", "menu"));

// Takes a position in the order table, not a pattern number. It tells only that the effect stands
// somewhere in the pattern, in any row or channel, not that playback reached it.
bool patternHas(const Song& song, int order, uint8_t effect) {
  const PatternSlot& p = song.patterns[song.orderTable[order]];
  for (uint32_t i = 0; i < p.rowCount * song.channelCount; ++i)
    if (p.cells[i].effect == effect) return true;
  return false;
}

bool patternHasLoop(const Song& song, int order) {
  const PatternSlot& p = song.patterns[song.orderTable[order]];
  for (uint32_t i = 0; i < p.rowCount * song.channelCount; ++i)
    if (p.cells[i].effect == 14 && (p.cells[i].effectParam >> 4) == 6) return true;
  return false;
}

// Rows and orders as the records report them follow the order table, with a jump only where a
// pattern break, position jump or pattern loop stands.
TEST(CorpusRecords, FollowTheOrderTableBreaksAndLoops) {
  if (!corpus::installed()) GTEST_SKIP() << "heroes-sound-tracks is not installed";
  for (const std::string name : {"heroes01", "menu"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> image = packedCorpusSong(name);
    // Loaded apart from the render, only to look up the order table and patterns. The checks below
    // are EXPECTs, which do not return on failure, so the release at the end is reached.
    Song* song = loadSong(image.data());
    tools::RenderRequest request;
    request.blocks = tools::blocksForSeconds(240, 44100);
    const tools::RenderedSong r = tools::renderSongImage(image.data(), request);
    int orderSteps = 0;
    for (size_t b = 1; b < r.records.size(); ++b) {
      const PositionRecord& was = r.records[b - 1];
      const PositionRecord& now = r.records[b];
      if (now.order != was.order) {
        ++orderSteps;
        const bool next = now.order == was.order + 1;
        const bool restart =
            was.order == song->songLength - 1 && now.order == song->restartPosition;
        // Effect 11 is the position jump and 13 the pattern break. They are sought in the order
        // being left, and either one excuses any target order and row.
        const bool jumped = patternHas(*song, was.order, 11) || patternHas(*song, was.order, 13);
        EXPECT_TRUE(next || restart || jumped)
            << "block " << b << ": order " << int(was.order) << " to " << int(now.order);
        EXPECT_TRUE(now.row < 8 || jumped) << "a new order entry starts near its first row";
      } else if (now.row < was.row) {
        EXPECT_TRUE(patternHasLoop(*song, now.order))
            << "block " << b << ": row " << int(was.row) << " back to " << int(now.row)
            << " without a pattern loop";
      }
    }
    // Without this, a song stuck in its first order would pass, as would an empty list of records.
    EXPECT_GT(orderSteps, 5);
    releaseSong(song);
  }
}

}  // namespace
}  // namespace capsule
