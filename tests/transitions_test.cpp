// Transitions: jumps that land on a row, a beat or a pattern's end, and the master fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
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
std::vector<uint8_t> threeOrders() { return buildSongImage(noteOnEveryRow(16, 49, 3, 6000)); }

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


// The frames of `song` from a new player, cut as `cut` gives, with `between(player, frame)`
// called before each call, and the frames each row started at.
struct Rendered {
  std::vector<int16_t> pcm;
  std::vector<std::pair<uint64_t, std::pair<uint32_t, uint32_t>>> rows;  // frame, (order, row)
};
template <typename Cut, typename Between>
Rendered renderCut(const Song* song, size_t frames, Cut cut, Between between) {
  PlayerState* player = createPlayer(song, kRate);
  Rendered out;
  const auto onRow = [](void* user, const capsule_event* e) {
    static_cast<Rendered*>(user)->rows.push_back({e->frame, {e->order, e->row}});
  };
  setEvents(*player, 1u << static_cast<int>(SongEventKind::row), 4, onRow, &out);
  out.pcm.resize(2 * frames);
  for (size_t at = 0; at < frames;) {
    between(*player, at);
    const auto n = static_cast<uint32_t>(std::min<size_t>(cut(at), frames - at));
    EXPECT_EQ(renderS16(*player, out.pcm.data() + 2 * at, n), n);
    at += n;
  }
  freePlayer(player);
  return out;
}

// The first row to start at or after `frame`.
std::pair<uint64_t, std::pair<uint32_t, uint32_t>> rowFrom(const Rendered& r, uint64_t frame) {
  for (const auto& row : r.rows)
    if (row.first >= frame) return row;
  return {};
}

// A control called between two render calls acts from the next call's first frame: a fade
// there, a jump at the first row boundary at or after it; not from the next block.
TEST(Transitions, AControlBetweenTwoRenderCallsActsFromTheNextCallsFirstFrame) {
  const std::vector<uint8_t> image = threeOrders();
  Song* song = loadSong(image.data());
  const size_t block = static_cast<size_t>(blockFramesFor(kRate));
  const Rendered plain =
      renderCut(song, 3 * kRate, [](size_t) { return 1000; }, [](PlayerState&, size_t) {});
  for (const size_t p : {size_t{1}, block - 1, block + 7, size_t{20000}, size_t{33333}}) {
    SCOPED_TRACE("between the calls at frame " + std::to_string(p));
    const auto cut = [&](size_t at) { return at == 0 ? p : size_t{37}; };  // a call ends at p
    const Rendered faded = renderCut(song, 3 * kRate, cut, [&](PlayerState& player, size_t at) {
      if (at == p) fadeTo(player, 0.0f, 0);
    });
    EXPECT_TRUE(std::equal(faded.pcm.begin(), faded.pcm.begin() + 2 * p, plain.pcm.begin()));
    EXPECT_TRUE(std::all_of(faded.pcm.begin() + 2 * p, faded.pcm.end(), [](int16_t v) { return v == 0; }));
    const Rendered jumped = renderCut(song, 3 * kRate, cut, [&](PlayerState& player, size_t at) {
      if (at == p) jumpToRow(player, 2, 0);
    });
    const auto landed = rowFrom(jumped, p);
    EXPECT_EQ(landed.first, rowFrom(plain, p).first);
    EXPECT_EQ(landed.second, std::make_pair(2u, 0u));
  }
  releaseSong(song);
}

// A control scheduled for a frame acts there exactly, the same however the render is cut and
// whenever it was given before that frame: a fade from that frame, a jump at the first row at or
// after it, a sound at the first tick at or after it; a seek drops what waits, and no more than
// kTimedRequests wait.
TEST(Transitions, AScheduledControlActsAtItsFrameHoweverTheRenderIsCut) {
  const std::vector<uint8_t> image = threeOrders();
  Song* song = loadSong(image.data());
  constexpr uint64_t kFade = 30001, kJump = 12345, kSound = 7777;
  const auto schedule = [](PlayerState& player) {
    EXPECT_EQ(fadeTo(player, 0.0f, 100, kFade), Error::none);
    EXPECT_EQ(jumpToRow(player, 2, 0, JumpAt::nextRow, 4, kJump), Error::none);
    EXPECT_EQ(playSound(player, 1, 61, 64, 0, 200, nullptr, kSound), Error::none);
  };
  const Rendered plain =
      renderCut(song, 2 * kRate, [](size_t) { return 4096; }, [](PlayerState&, size_t) {});
  std::mt19937 random(4);
  const std::vector<std::pair<const char*, std::function<size_t()>>> cuts = {
      {"whole", [] { return size_t{2 * kRate}; }},
      {"1 frame", [] { return size_t{1}; }},
      {"441", [] { return size_t{441}; }},
      {"random", [&] { return size_t{1 + random() % 3000}; }}};
  constexpr uint64_t kLate = kSound - 1;  // a call ends just before the first of them
  std::vector<int16_t> first;
  for (const auto& [name, cut] : cuts) {
    for (const uint64_t givenAt : {uint64_t{0}, kLate}) {  // given early, or late
      SCOPED_TRACE(std::string(name) + ", given at frame " + std::to_string(givenAt));
      const auto cutThere = [&](size_t at) {
        const size_t n = cut();
        return at < givenAt && givenAt < at + n ? givenAt - at : n;
      };
      const Rendered r = renderCut(song, 2 * kRate, cutThere, [&](PlayerState& player, size_t at) {
        if (at == givenAt) schedule(player);
      });
      if (first.empty()) first = r.pcm;
      EXPECT_EQ(r.pcm, first);
      // Until the sound's frame, the song as it is.
      size_t same = 0;
      while (same < 2 * kSound && r.pcm[same] == plain.pcm[same]) ++same;
      EXPECT_GE(same, 2 * kSound);
      EXPECT_FALSE(std::equal(r.pcm.begin() + 2 * kSound, r.pcm.begin() + 2 * kJump,
                              plain.pcm.begin() + 2 * kSound))
          << "the sound is heard";
      const auto landed = rowFrom(r, kJump);
      EXPECT_EQ(landed.first, rowFrom(plain, kJump).first);
      EXPECT_EQ(landed.second, std::make_pair(2u, 0u));
    }
  }
  // The fade's first frame is kFade: before it the stream is as without it.
  const Rendered noFade = renderCut(song, 2 * kRate, [](size_t) { return 4096; }, [](PlayerState& player, size_t at) {
    if (at == 0) {
      jumpToRow(player, 2, 0, JumpAt::nextRow, 4, kJump);
      playSound(player, 1, 61, 64, 0, 200, nullptr, kSound);
    }
  });
  EXPECT_TRUE(std::equal(noFade.pcm.begin(), noFade.pcm.begin() + 2 * kFade, first.begin()));
  EXPECT_NE(noFade.pcm[2 * kFade + 100], first[2 * kFade + 100]);
  // A seek drops what waits; the queue has room for kTimedRequests.
  PlayerState* player = createPlayer(song, kRate);
  for (uint32_t i = 0; i < kTimedRequests; ++i)
    ASSERT_EQ(changeGlobalVolume(*player, -1, 1000 + i), Error::none);
  EXPECT_EQ(changeGlobalVolume(*player, -1, 5000), Error::busy);
  EXPECT_EQ(fadeTo(*player, 0.5f, 10, 5000), Error::busy);
  ASSERT_EQ(seekToFrame(*player, 0), Error::none);
  EXPECT_EQ(fadeTo(*player, 0.0f, 0, 10), Error::none);
  freePlayer(player);
  releaseSong(song);
}

}  // namespace
}  // namespace capsule
