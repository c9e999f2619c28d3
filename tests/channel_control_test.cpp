// The listener's channel controls: mute, solo and gain through the voices' ramps, and the
// channels' status.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "capsule/capsule.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

constexpr int32_t kRate = 44100;
constexpr uint32_t kFrames = 44100;

// Two channels, each a looped sample of its own: channel 0 a sweep, channel 1 a constant.
SongSpec twoChannels(bool secondPlays) {
  SongSpec spec;
  spec.channelCount = 2;
  std::vector<std::vector<PatternCell>> rows(16);
  rows[0] = row({PatternCell{49, 1, 0, 0, 0},
                 PatternCell{secondPlays ? uint8_t{61} : uint8_t{0}, 2, 0, 0, 0}});
  rows[8] = row({PatternCell{53, 1, 0, 0, 0}});
  spec.patterns = {pattern(rows)};
  SampleSpec sweep;
  sweep.pcm = sweepWithNoise(6000);
  sweep.loopType = 1;
  sweep.loopEnd = 6000;
  SampleSpec flat;
  flat.pcm.assign(4000, 12000);
  flat.loopType = 1;
  flat.loopEnd = 4000;
  spec.instruments = {singleSampleInstrument(sweep), singleSampleInstrument(flat)};
  return spec;
}

std::vector<int16_t> render(const Song* song, void (*control)(PlayerState&),
                            uint32_t frames = kFrames) {
  PlayerState* player = createPlayer(song, kRate);
  if (control != nullptr) control(*player);
  std::vector<int16_t> out(2 * frames);
  renderS16(*player, out.data(), frames);
  freePlayer(player);
  return out;
}

struct Songs {
  Songs() : both(buildSongImage(twoChannels(true))), first(buildSongImage(twoChannels(false))) {
    bothSong = loadSong(both.data());
    firstSong = loadSong(first.data());
  }
  ~Songs() {
    releaseSong(bothSong);
    releaseSong(firstSong);
  }
  std::vector<uint8_t> both, first;
  Song* bothSong;
  Song* firstSong;
};

// A channel muted, or another solo, from the start: exactly the song without that channel's
// notes. Every channel muted: silence. Gain 1: exactly the song.
TEST(ChannelControl, MuteAndSoloLeaveTheOtherChannelsExactlyAsTheyWere) {
  Songs s;
  const std::vector<int16_t> firstAlone = render(s.firstSong, nullptr);
  EXPECT_EQ(render(s.bothSong, [](PlayerState& p) { muteChannel(p, 1, true); }), firstAlone);
  EXPECT_EQ(render(s.bothSong, [](PlayerState& p) { soloChannel(p, 0, true); }), firstAlone);
  // Solo wins over mute, as in trackers: a muted channel soloed sounds, alone.
  EXPECT_EQ(render(s.bothSong,
                   [](PlayerState& p) {
                     muteChannel(p, 0, true);
                     soloChannel(p, 0, true);
                   }),
            firstAlone);
  const std::vector<int16_t> silence(2 * kFrames, 0);
  EXPECT_EQ(render(s.bothSong,
                   [](PlayerState& p) {
                     muteChannel(p, 0, true);
                     muteChannel(p, 1, true);
                   }),
            silence);
  EXPECT_EQ(render(s.bothSong,
                   [](PlayerState& p) {
                     setChannelGain(p, 0, 0.0f);
                     setChannelGain(p, 1, 0.0f);
                   }),
            silence);
  const std::vector<int16_t> whole = render(s.bothSong, nullptr);
  EXPECT_EQ(render(s.bothSong,
                   [](PlayerState& p) {
                     setChannelGain(p, 1, 1.0f);
                     soloChannel(p, 5, false);
                   }),
            whole);
  EXPECT_NE(render(s.bothSong, [](PlayerState& p) { setChannelGain(p, 1, 0.5f); }), whole);
}

// Muted while it sounds, the channel fades over the ramp, never in one step; unmuted, it
// comes back the same way. Settings hold across a seek.
TEST(ChannelControl, ChangesRampInWithoutAClick) {
  Songs s;
  PlayerState* player = createPlayer(s.bothSong, kRate);
  muteChannel(*player, 0, true);  // leaves only the constant channel
  std::vector<int16_t> out(2 * kFrames);
  renderS16(*player, out.data(), 10000);
  const int16_t level = out[2 * 9999];
  ASSERT_GT(level, 1000);
  muteChannel(*player, 1, true);
  renderS16(*player, out.data(), 3000);
  // From the level to silence in steps no larger than a ramp's share of it.
  int maxStep = 0;
  size_t silentFrom = 3000;
  for (size_t i = 1; i < 3000; ++i) {
    maxStep = std::max(maxStep, std::abs(out[2 * i] - out[2 * (i - 1)]));
    if (out[2 * i] == 0 && silentFrom == 3000) silentFrom = i;
  }
  EXPECT_LE(maxStep, level / 100 + 2) << "the mute clicked";
  EXPECT_LT(silentFrom, 3000u) << "the mute never silenced the channel";
  EXPECT_TRUE(std::all_of(out.begin() + 2 * static_cast<std::ptrdiff_t>(silentFrom),
                          out.begin() + 6000, [](int16_t v) { return v == 0; }));
  muteChannel(*player, 1, false);
  renderS16(*player, out.data(), 3000);
  maxStep = 0;
  for (size_t i = 1; i < 3000; ++i)
    maxStep = std::max(maxStep, std::abs(out[2 * i] - out[2 * (i - 1)]));
  EXPECT_LE(maxStep, level / 100 + 2) << "the unmute clicked";
  EXPECT_EQ(out[2 * 2999], level);

  // Kept across a seek: the song from there, the first channel still muted.
  const std::vector<int16_t> reference =
      render(s.bothSong, [](PlayerState& p) { muteChannel(p, 0, true); });
  seekToFrame(*player, 20000);
  renderS16(*player, out.data(), 1000);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2000, reference.begin() + 40000));
  freePlayer(player);
}

TEST(ChannelControl, StatusTellsEachChannelsNoteInstrumentVolumeAndSettings) {
  Songs s;
  PlayerState* player = createPlayer(s.bothSong, kRate);
  EXPECT_EQ(setChannelGain(*player, 1, 0.25f), Error::none);
  EXPECT_EQ(soloChannel(*player, 1, true), Error::none);
  // What the song does not have, or no gain could be, is refused.
  EXPECT_EQ(soloChannel(*player, 2, true), Error::argument);
  EXPECT_EQ(muteChannel(*player, 999, true), Error::argument);
  EXPECT_EQ(setChannelGain(*player, 0, std::nanf("")), Error::argument);
  EXPECT_EQ(setChannelGain(*player, 0, -0.5f), Error::argument);
  EXPECT_EQ(setChannelGain(*player, 0, 1.5f), Error::argument);
  std::vector<int16_t> out(2 * 2000);
  renderS16(*player, out.data(), 2000);
  const ChannelPlaybackStatus first = channelStatus(*player, 0), second = channelStatus(*player, 1);
  EXPECT_EQ(first.note, 49u);
  EXPECT_EQ(first.instrument, 1u);
  EXPECT_EQ(first.volume, 64u);
  EXPECT_EQ(second.note, 61u);
  EXPECT_EQ(second.instrument, 2u);
  EXPECT_FLOAT_EQ(second.gain, 0.25f);
  EXPECT_TRUE(second.solo);
  EXPECT_FALSE(first.solo);
  EXPECT_EQ(first.level, 0u);  // another channel is solo
  EXPECT_EQ(channelStatus(*player, 2).note, 0u);
  EXPECT_EQ(channelStatus(*player, 99).note, 0u);
  freePlayer(player);
}

// Measured, each channel's peak is the peak of what it sounds alone, block by block, and the mix
// itself is unchanged.
TEST(ChannelControl, PeaksPerChannelAreWhatEachChannelSoundsAlone) {
  Songs s;
  const int32_t block = 884;
  const auto peaksOf = [&](void (*control)(PlayerState&), bool measure, std::vector<int16_t>& out,
                           std::vector<uint32_t>(&peaks)[2]) {
    PlayerState* player = createPlayer(s.bothSong, kRate);
    if (control != nullptr) control(*player);
    (void)changeSettings(*player, [&](ListenerSettings& s) { s.measureChannels = measure; });
    out.assign(2 * 40 * block, 0);
    for (int b = 0; b < 40; ++b) {
      renderS16(*player, out.data() + 2 * b * block, block);
      for (uint32_t c = 0; c < 2; ++c) peaks[c].push_back(channelStatus(*player, c).peak);
    }
    freePlayer(player);
  };
  std::vector<int16_t> measured, plain, firstOnly, secondOnly;
  std::vector<uint32_t> peaks[2], unused[2], unused2[2], unused3[2];
  peaksOf(nullptr, true, measured, peaks);
  peaksOf(nullptr, false, plain, unused);
  EXPECT_EQ(measured, plain) << "measuring changed the mix";
  peaksOf([](PlayerState& p) { muteChannel(p, 1, true); }, false, firstOnly, unused2);
  peaksOf([](PlayerState& p) { muteChannel(p, 0, true); }, false, secondOnly, unused3);
  for (int b = 1; b < 40; ++b) {  // from the second block: the first holds the mutes' ramps
    int32_t first = 0, second = 0;
    for (int32_t k = 2 * b * block; k < 2 * (b + 1) * block; ++k) {
      first = std::max(first, std::abs(int32_t{firstOnly[static_cast<size_t>(k)]}));
      second = std::max(second, std::abs(int32_t{secondOnly[static_cast<size_t>(k)]}));
    }
    EXPECT_NEAR(peaks[0][static_cast<size_t>(b)], first, 1) << "block " << b;
    EXPECT_NEAR(peaks[1][static_cast<size_t>(b)], second, 1) << "block " << b;
  }
  EXPECT_GT(peaks[1][10], 1000u);
}

}  // namespace
}  // namespace capsule
