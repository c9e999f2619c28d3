// Players that render into the caller's buffer: the stream however it is cut, at any rate,
// several players side by side on threads of their own, and a song that playing never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capsule/capsule.h"
#include "mixer/voice_mixer.h"
#include "player/checkpoints.h"
#include "player/player.h"
#include "song/effects.h"
#include "song/module_loading.h"
#include "song/pcm_sound.h"
#include "song/song_loader.h"
#include "tests/corpus_songs.h"
#include "tests/fixtures/edge_songs.h"
#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"
#include "tools/library/song_packer.h"
#include "songs/builder/xm_writer.h"

namespace capsule {
namespace {

using namespace fixture;

// Two channels over three orders, with a set-finetune on a sample both channels play, so a
// song written by playing would sound different the second time.
std::vector<uint8_t> finetuneSong() {
  SongSpec spec;
  spec.channelCount = 2;
  spec.initialSpeed = 3;
  spec.orders = {0, 1, 0};
  std::vector<std::vector<PatternCell>> first, second;
  for (int r = 0; r < 8; ++r) {
    const auto note = static_cast<uint8_t>(40 + r);
    first.push_back(
        row({{note, 1, 0, r == 2 ? uint8_t{14} : uint8_t{0}, r == 2 ? uint8_t{0x57} : uint8_t{0}},
             {static_cast<uint8_t>(note + 5), 1, 0, 0, 0}}));
    second.push_back(row({{static_cast<uint8_t>(note + 12), 1, 0x30, 0, 0}, {}}));
  }
  spec.patterns = {pattern(first), pattern(second)};
  SampleSpec s;
  s.pcm = sweepWithNoise(3000);
  spec.instruments.push_back(singleSampleInstrument(s));
  return buildSongImage(spec);
}

struct NamedImage {
  std::string name;
  std::vector<uint8_t> image;
};

// The fixture songs, and one song of the corpus when it is installed.
const std::vector<NamedImage>& songs() {
  static const std::vector<NamedImage> all = [] {
    std::vector<NamedImage> out = {{"finetune", finetuneSong()},
                                   {"rewound backward", buildSongImage(rewoundBackwardSong())},
                                   {"ramp through zero", buildSongImage(rampThroughZeroSong())},
                                   {"every loop kind", buildSongImage(everyLoopKindSong())}};
    if (corpus::installed()) out.push_back({"heroes01", corpus::packedImage("heroes01")});
    return out;
  }();
  return all;
}

std::vector<int16_t> offlineRender(const std::vector<uint8_t>& image, int32_t rate,
                                   int64_t blocks) {
  tools::RenderRequest request;
  request.rate = rate;
  request.blocks = blocks;
  return tools::renderSongImage(image.data(), request).pcm;
}

// `frames` frames from a new player of `song`, asked for in pieces of the sizes `cut` gives.
template <typename Cut>
std::vector<int16_t> renderInPieces(const Song* song, int32_t rate, size_t frames, Cut cut) {
  PlayerState* player = createPlayer(song, rate);
  EXPECT_NE(player, nullptr);
  std::vector<int16_t> out(2 * frames);
  for (size_t at = 0; at < frames;) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(cut(), frames - at));
    EXPECT_EQ(renderS16(*player, out.data() + 2 * at, n), n);
    at += n;
  }
  freePlayer(player);
  return out;
}

TEST(PlayerStream, AnyCutGivesWhatTheOfflineRendererWrites) {
  for (const NamedImage& s : songs()) {
    Song* song = loadSong(s.image.data());
    ASSERT_NE(song, nullptr);
    for (int32_t rate : {8000, 44100, 48000, 96000}) {
      const int64_t blocks = tools::blocksForSeconds(3, rate);
      const std::vector<int16_t> reference = offlineRender(s.image, rate, blocks);
      const size_t frames = reference.size() / 2;
      for (uint32_t piece : {1u, 7u, 256u, 441u, 882u, 4096u}) {
        SCOPED_TRACE(s.name + " at " + std::to_string(rate) + " Hz in pieces of " +
                     std::to_string(piece));
        EXPECT_TRUE(renderInPieces(song, rate, frames, [&] { return piece; }) == reference);
      }
      std::mt19937 random(static_cast<uint32_t>(rate));
      SCOPED_TRACE(s.name + " at " + std::to_string(rate) + " Hz in random pieces");
      EXPECT_TRUE(renderInPieces(song, rate, frames, [&] { return random() % 3000 + 1; }) ==
                  reference);
    }
    releaseSong(song);
  }
}

// The floats are the mix itself / 32768, unclipped; the integers are their clipped conversion,
// and the status counts what was clipped. Loud (a gain of 24 dB), the floats go past full scale
// where the integers stop at it.
TEST(PlayerStream, FloatsAreTheMixUnclippedAndTheIntegersItsConversion) {
  Song* song = loadSong(songs()[0].image.data());
  for (const float gainDb : {0.0f, 24.0f}) {
    SCOPED_TRACE(gainDb);
    PlayerState* ints = createPlayer(song, 44100);
    PlayerState* floats = createPlayer(song, 44100);
    for (PlayerState* p : {ints, floats})
      ASSERT_EQ(changeSettings(*p, [&](ListenerSettings& s) { s.gainDb = gainDb; }), Error::none);
    std::vector<int16_t> a(2 * 5000), converted(2 * 5000);
    std::vector<float> b(2 * 5000);
    renderS16(*ints, a.data(), 5000);
    renderF32(*floats, b.data(), 1234);
    renderF32(*floats, b.data() + 2 * 1234, 5000 - 1234);
    std::vector<float> scaled(b.size());
    for (size_t i = 0; i < b.size(); ++i) scaled[i] = b[i] * 32768.0f;  // exact: a power of two
    convertToPcm16(converted.data(), scaled.data(), 5000);
    EXPECT_TRUE(converted == a);
    const auto beyond = std::count_if(b.begin(), b.end(), [](float v) {
      return v >= 32767.5f / 32768 || v < -1.0f - 0.5f / 32768;
    });
    EXPECT_EQ(beyond > 0, gainDb > 0.0f);
    EXPECT_EQ(playerStatus(*ints).samplesClipped, playerStatus(*floats).samplesClipped);
    EXPECT_EQ(playerStatus(*ints).samplesClipped > 0, gainDb > 0.0f);
    freePlayer(ints);
    freePlayer(floats);
  }
  releaseSong(song);
}

TEST(PlayerStream, RatesOutsideTheRangeGiveNoPlayer) {
  Song* song = loadSong(songs()[0].image.data());
  for (int32_t rate : {0, -44100, kMinRate - 1, kMaxRate + 1})
    EXPECT_EQ(createPlayer(song, rate), nullptr) << rate;
  for (int32_t rate : {kMinRate, kMaxRate}) {
    PlayerState* player = createPlayer(song, rate);
    ASSERT_NE(player, nullptr) << rate;
    std::vector<int16_t> out(2 * 100);
    EXPECT_EQ(renderS16(*player, out.data(), 100), 100u);
    freePlayer(player);
  }
  EXPECT_EQ(createPlayer(nullptr, 44100), nullptr);
  releaseSong(song);
}

// Two players of one song and players of two songs, each on a thread of its own, give exactly
// what each gives alone: they share nothing that playing changes.
TEST(PlayerStream, PlayersOnThreadsOfTheirOwnGiveWhatEachGivesAlone) {
  constexpr size_t kFrames = 44100 * 2;
  Song* first = loadSong(songs()[0].image.data());
  Song* second = loadSong(songs()[3].image.data());
  const auto alone = [](const Song* song) {
    return renderInPieces(song, 44100, kFrames, [] { return 512u; });
  };
  const std::vector<int16_t> firstAlone = alone(first), secondAlone = alone(second);
  for (const Song* other : {first, second}) {
    std::vector<int16_t> a, b;
    std::thread one([&] { a = renderInPieces(first, 44100, kFrames, [] { return 300u; }); });
    std::thread two([&] { b = renderInPieces(other, 44100, kFrames, [] { return 1000u; }); });
    one.join();
    two.join();
    EXPECT_TRUE(a == firstAlone);
    EXPECT_TRUE(b == (other == first ? firstAlone : secondAlone));
  }
  releaseSong(first);
  releaseSong(second);
}

// Fields a player could write into: the song's header and its samples' records.
std::vector<uint8_t> songBytes(const Song& song) {
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(&song),
                             reinterpret_cast<const uint8_t*>(&song + 1));
  for (uint32_t i = 0; i < song.instrumentCount; ++i) {
    for (const Sample* sample : song.instruments[i].samples) {
      if (sample == nullptr) continue;
      const auto* p = reinterpret_cast<const uint8_t*>(sample);
      bytes.insert(bytes.end(), p, p + sizeof(Sample));
    }
  }
  return bytes;
}

TEST(PlayerStream, ASongPlaysTheSameEveryTimeAndPlayingNeverWritesIt) {
  Song* song = loadSong(songs()[0].image.data());  // with a set-finetune
  const std::vector<uint8_t> before = songBytes(*song);
  const auto render = [&] { return renderInPieces(song, 44100, 44100 * 3, [] { return 882u; }); };
  const std::vector<int16_t> first = render();
  EXPECT_TRUE(render() == first);
  EXPECT_EQ(songBytes(*song), before);
  // And through the host interface, twice, as the offline renderer does it.
  const std::vector<int16_t> offline =
      offlineRender(songs()[0].image, 44100, tools::blocksForSeconds(3, 44100));
  ASSERT_GE(offline.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), offline.begin()));
  releaseSong(song);
}

TEST(PlayerStream, RestartGoesBackToTheStart) {
  Song* song = loadSong(songs()[0].image.data());
  PlayerState* player = createPlayer(song, 44100);
  std::vector<int16_t> first(2 * 20000), again(2 * 20000);
  renderS16(*player, first.data(), 20000);
  restartPlayer(*player, kDefaultGlobalVolume);
  renderS16(*player, again.data(), 20000);
  EXPECT_TRUE(first == again);
  freePlayer(player);
  releaseSong(song);
}

// A jump or a volume change asked of one player is taken at that player's next row or tick,
// as the offline renderer takes it before a block, and leaves another player as it was.
TEST(PlayerStream, JumpsAndVolumeChangesArePerPlayer) {
  const std::vector<uint8_t>& image = songs()[0].image;
  Song* song = loadSong(image.data());
  PlayerState* asked = createPlayer(song, 44100);
  PlayerState* other = createPlayer(song, 44100);
  const int32_t block = 884;
  std::vector<int16_t> a(2 * block * 60), b(2 * block * 60);
  renderS16(*asked, a.data(), block * 10);
  renderS16(*other, b.data(), block * 10);
  EXPECT_EQ(jumpToRow(*asked, 1, 0), Error::none);
  changeGlobalVolume(*asked, -40);
  renderS16(*asked, a.data() + 2 * block * 10, block * 2);
  EXPECT_EQ(playerStatus(*asked).order, 1u);
  EXPECT_EQ(playerStatus(*other).order, 0u);
  renderS16(*asked, a.data() + 2 * block * 12, block * 48);
  renderS16(*other, b.data() + 2 * block * 10, block * 50);
  tools::RenderRequest request;
  request.blocks = 60;
  request.jumps = {{10, 1, 0}};
  request.volumeChanges = {{10, -40}};
  EXPECT_TRUE(a == tools::renderSongImage(image.data(), request).pcm);
  EXPECT_TRUE(b == offlineRender(image, 44100, 60));
  EXPECT_EQ(playerStatus(*asked).globalVolume, 24u);  // the tracker's level of 64, less 40
  EXPECT_EQ(playerStatus(*other).globalVolume, 64u);
  freePlayer(asked);
  freePlayer(other);
  releaseSong(song);
}

TEST(PlayerStream, StatusFollowsTheFramesHandedOut) {
  Song* song = loadSong(songs()[0].image.data());
  PlayerState* player = createPlayer(song, 44100);
  EXPECT_EQ(playerStatus(*player).timeMs, 0u);
  std::vector<int16_t> out(2 * 44100);
  renderS16(*player, out.data(), 44100);
  const PlaybackStatus status = playerStatus(*player);
  EXPECT_TRUE(status.playing);
  EXPECT_EQ(status.channelCount, 2u);
  EXPECT_EQ(status.songLength, 3u);
  EXPECT_GE(status.timeMs, 1000u);
  EXPECT_LT(status.timeMs, 1000u + 21u);  // the end of the block the last frame lies in
  freePlayer(player);
  releaseSong(song);
}

// A seek leaves the player as rendering that far would: the stream from there is the same, bit
// for bit, on every corpus song and the fixtures, at points anywhere in a block and on its edge.
TEST(PlayerSeek, GoesOnAsIfEveryFrameBeforeHadBeenRendered) {
  std::vector<std::pair<std::string, Song*>> loaded;
  for (const NamedImage& s : songs()) loaded.push_back({s.name, loadSong(s.image.data())});
  const std::filesystem::path corpus = "/usr/share/games/heroes/mod";
  if (std::filesystem::exists(corpus))
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.path().extension() != ".xm") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> xm((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      Failure failure;
      loaded.push_back(
          {entry.path().filename().string(), loadModuleFrom(xm.data(), xm.size(), failure)});
    }
  std::mt19937 random(2026);
  constexpr int32_t kRate = 44100;
  constexpr uint64_t kSpan = 40 * kRate, kAfter = kRate / 2;
  for (const auto& [name, song] : loaded) {
    ASSERT_NE(song, nullptr) << name;
    std::vector<int16_t> whole(2 * (kSpan + kAfter));
    PlayerState* reference = createPlayer(song, kRate);
    renderS16(*reference, whole.data(), static_cast<uint32_t>(kSpan + kAfter));
    freePlayer(reference);
    PlayerState* player = createPlayer(song, kRate);
    std::vector<int16_t> after(2 * kAfter);
    const int32_t block = blockFramesFor(kRate);
    for (uint64_t frame : {uint64_t{0}, uint64_t(block), uint64_t(3 * block + 1), random() % kSpan,
                           random() % kSpan, random() % kSpan, kSpan - 1}) {
      SCOPED_TRACE(name + " seeking to frame " + std::to_string(frame));
      renderS16(*player, after.data(), 1000);  // wherever it was before
      seekToFrame(*player, frame);
      const PlaybackStatus status = playerStatus(*player);
      renderS16(*player, after.data(), static_cast<uint32_t>(kAfter));
      EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * frame));
      if (frame >= static_cast<uint64_t>(block)) {  // where the block before the point left it
        PlayerState* walked = createPlayer(song, kRate);
        std::vector<int16_t> skip(2 * frame);
        renderS16(*walked, skip.data(), static_cast<uint32_t>(frame));
        const PlaybackStatus expected = playerStatus(*walked);
        EXPECT_EQ(std::tie(status.order, status.row, status.timeMs, status.speed, status.tempo),
                  std::tie(expected.order, expected.row, expected.timeMs, expected.speed,
                           expected.tempo));
        freePlayer(walked);
      }
    }
    seekToTimeMs(*player, 2500);
    renderS16(*player, after.data(), static_cast<uint32_t>(kAfter));
    EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * (2500 * kRate / 1000)))
        << name;
    freePlayer(player);
    releaseSong(song);
  }
}

// Songs of every format: the fixtures, and game modules when installed.
std::vector<std::pair<std::string, Song*>> songsOfEveryFormat() {
  std::vector<std::pair<std::string, Song*>> loaded;
  for (const NamedImage& s : songs()) loaded.push_back({s.name, loadSong(s.image.data())});
  for (const char* path : {"/usr/share/games/cuyo/sounds/cuyo.it",
                           "/usr/share/games/vectoroids/music/decision.s3m",
                           "/usr/share/games/tecnoballz/musics/area2-game.mod"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    Failure failure;
    loaded.push_back({path, loadModuleFrom(bytes.data(), bytes.size(), failure)});
  }
  return loaded;
}

// After a seek far ahead, a player goes back to any place from what it kept on the way: the
// stream and the status are what a player that never kept anything gives there, after runs that
// left the song's course (a jump, a sound, a tempo, a mute) and with little room to keep them.
TEST(PlayerSeek, FromWhereItHasBeenGoesOnBitForBit) {
  constexpr int32_t kRate = 22050;
  constexpr uint64_t kSpan = 150 * kRate, kAfter = 3000;
  const auto renderSeconds = [](PlayerState& p, double seconds) {
    std::vector<int16_t> out(2 * static_cast<size_t>(seconds * kRate));
    renderS16(p, out.data(), static_cast<uint32_t>(out.size() / 2));
  };
  struct Case {
    const char* name;
    uint32_t limit;  // the room to keep checkpoints in
    std::function<void(PlayerState&)> meanwhile;  // between the warming seek and the others
  };
  const Case cases[] = {
      {"as written", kCheckpointBytes, nullptr},
      {"little room", 192u << 10, nullptr},
      {"a jump, a volume change and a sound on the way", kCheckpointBytes,
       [&](PlayerState& p) {
         renderSeconds(p, 1);
         jumpToRow(p, 1, 0);
         changeGlobalVolume(p, -20);
         playSound(p, 1, 49, 64, kSamplePanning, kDefaultSoundPriority, nullptr);
         renderSeconds(p, 10);
       }},
      {"the tempo and a mute changed", kCheckpointBytes,
       [&](PlayerState& p) {
         renderSeconds(p, 1);
         changeSettings(p, [](ListenerSettings& s) {
           s.tempo = 1.25;
           s.muted = 1;
         });
         renderSeconds(p, 10);
       }},
      {"the tempo and a mute changed and changed back between two checkpoints",
       kCheckpointBytes,
       [&](PlayerState& p) {
         changeSettings(p, [](ListenerSettings& s) {
           s.tempo = 1.5;
           s.muted = 1;
         });
         renderSeconds(p, 0.1);
         changeSettings(p, [](ListenerSettings& s) { s = ListenerSettings{}; });
         renderSeconds(p, 10);
       }},
  };
  std::mt19937_64 random(2027);
  for (auto& [name, song] : songsOfEveryFormat()) {
    ASSERT_NE(song, nullptr) << name;
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ", " + c.name);
      PlayerState* player = createPlayer(song, kRate);
      player->checkpointLimit = c.limit;
      setPasses(*player, 0);
      renderSeconds(*player, 3);  // rendering alone, maybe in an audio callback, allocates nothing
      EXPECT_EQ(checkpointBytes(*player), 0u);
      ASSERT_EQ(seekToFrame(*player, kSpan), Error::none);
      EXPECT_GT(checkpointCount(*player), 0u);
      EXPECT_LE(checkpointBytes(*player), c.limit);
      if (c.meanwhile) c.meanwhile(*player);
      // What one that keeps nothing gives, with the settings as they are now.
      PlayerState* fresh = createPlayer(song, kRate);
      fresh->checkpointLimit = 0;
      setPasses(*fresh, 0);
      ASSERT_EQ(publishSettings(*fresh, settingsOf(*player)), Error::none);
      std::vector<int16_t> got(2 * kAfter), expected(2 * kAfter);
      for (int n = 0; n < 6; ++n) {
        // Past the warming seek's span, where the runs after it went on, and within it.
        const uint64_t frame = n < 2 ? kSpan + uint64_t(9 - n) * kRate : random() % kSpan;
        ASSERT_EQ(seekToFrame(*player, frame), Error::none);
        ASSERT_EQ(seekToFrame(*fresh, frame), Error::none);
        const PlaybackStatus at = playerStatus(*player), wanted = playerStatus(*fresh);
        EXPECT_EQ(std::tie(at.order, at.row, at.timeMs, at.speed, at.tempo),
                  std::tie(wanted.order, wanted.row, wanted.timeMs, wanted.speed, wanted.tempo))
            << "at " << frame;
        renderS16(*player, got.data(), kAfter);
        renderS16(*fresh, expected.data(), kAfter);
        EXPECT_EQ(got, expected) << "at " << frame;
      }
      freePlayer(fresh);
      freePlayer(player);
    }
    releaseSong(song);
  }
}

// Two players of one song sharing one store, as an output's two do: each resumes exactly from
// what the other kept, its voices its own.
TEST(PlayerSeek, PlayersSharingCheckpointsResumeFromWhatTheOtherKept) {
  constexpr int32_t kRate = 22050;
  constexpr uint64_t kSpan = 120 * kRate, kAfter = 3000;
  std::mt19937_64 random(2028);
  for (auto& [name, song] : songsOfEveryFormat()) {
    ASSERT_NE(song, nullptr) << name;
    SCOPED_TRACE(name);
    CheckpointShare share;
    PlayerState* keeper = createPlayer(song, kRate);
    PlayerState* other = createPlayer(song, kRate);
    PlayerState* fresh = createPlayer(song, kRate);
    keeper->checkpointShare = other->checkpointShare = &share;
    fresh->checkpointLimit = 0;
    for (PlayerState* p : {keeper, other, fresh}) setPasses(*p, 0);
    ASSERT_EQ(seekToFrame(*keeper, kSpan), Error::none);  // keeps on the way
    EXPECT_GT(checkpointCount(*other), 0u);
    std::vector<int16_t> got(2 * kAfter), expected(2 * kAfter);
    for (int n = 0; n < 4; ++n) {
      const uint64_t frame = random() % kSpan;
      ASSERT_EQ(seekToFrame(*other, frame), Error::none);
      ASSERT_EQ(seekToFrame(*fresh, frame), Error::none);
      renderS16(*other, got.data(), kAfter);
      renderS16(*fresh, expected.data(), kAfter);
      EXPECT_EQ(got, expected) << "at " << frame;
    }
    freePlayer(fresh);
    freePlayer(other);
    freePlayer(keeper);
    freeCheckpointShare(share);
    releaseSong(song);
  }
}

TEST(SongImages, FromOutsideAreCheckedFirst) {
  const std::vector<uint8_t>& image = songs()[0].image;
  Failure failure;
  Song* song = loadModuleFrom(image.data(), image.size(), failure);
  ASSERT_NE(song, nullptr) << failure.said();
  releaseSong(song);
  EXPECT_EQ(loadModuleFrom(image.data(), image.size() / 2, failure), nullptr);
  EXPECT_EQ(failure.error, Error::data);
  EXPECT_NE(failure.reason, "");
}

// The status gives the song position exactly, whatever the rate and the pieces: the frames
// handed out, and the time derived from them, never a sum of rounded pieces. Also after seeks,
// and where the frame count is far beyond a day.
TEST(PlayerClock, StatusIsTheExactPositionAtAnyRateChunkingAndSeek) {
  const std::vector<uint8_t>& image = songs().back().image;  // heroes01 when installed
  Song* song = loadSong(image.data());
  std::mt19937 random(160);
  for (const int32_t rate : {8000, 11025, 44100, 48000, 96000}) {
    PlayerState* player = createPlayer(song, rate);
    std::vector<int16_t> out(2 * 8192);
    uint64_t done = 0;
    const uint64_t frames = 160 * static_cast<uint64_t>(rate);
    while (done < frames) {
      const uint32_t piece = static_cast<uint32_t>(
          std::min<uint64_t>(frames - done, done < 20000 ? 1 + random() % 7 : 1 + random() % 8192));
      done += renderS16(*player, out.data(), piece);
      const PlaybackStatus s = playerStatus(*player);
      ASSERT_EQ(s.frame, done) << rate;
      ASSERT_EQ(s.timeMs, done * 1000 / static_cast<uint64_t>(rate)) << rate;
    }
    for (const uint64_t ms : {123457ull, 1ull, 0ull, 99999ull}) {
      ASSERT_EQ(seekToTimeMs(*player, ms), Error::none);
      const PlaybackStatus s = playerStatus(*player);
      EXPECT_EQ(s.frame, ms * static_cast<uint64_t>(rate) / 1000) << rate << " " << ms;
      EXPECT_LE(ms - s.timeMs, 1u) << rate << " " << ms;
    }
    freePlayer(player);
  }
  releaseSong(song);
  // The arithmetic holds for any frame count: a day and far beyond.
  PositionRecord record{};
  const Song empty{};
  for (const int32_t rate : {8000, 44100, 192000}) {
    for (const uint64_t seconds : {86400ull, 86400ull * 365 * 1000}) {
      record.frame = seconds * static_cast<uint64_t>(rate) + static_cast<uint64_t>(rate) / 2;
      EXPECT_EQ(statusOf(empty, rate, record).timeMs, seconds * 1000 + 500) << rate;
    }
  }
}

// Seeks are bounded: past a day of song time they are refused at once, and the arithmetic of a
// time in milliseconds cannot overflow; past the end of the passes set, the player ends.
TEST(PlayerSeek, FarTargetsAreRefusedOrEndThePlayer) {
  Song* song = loadSong(songs()[0].image.data());
  PlayerState* player = createPlayer(song, 44100);
  std::vector<int16_t> out(2 * 1000);
  renderS16(*player, out.data(), 1000);
  const PlaybackStatus before = playerStatus(*player);
  for (const uint64_t ms :
       {uint64_t{UINT64_MAX}, uint64_t{418293516411647}, uint64_t{kLongestSeekMs} + 1})
    EXPECT_EQ(seekToTimeMs(*player, ms), Error::tooFar) << ms;
  EXPECT_EQ(seekToFrame(*player, UINT64_MAX), Error::tooFar);
  EXPECT_EQ(seekToFrame(*player, longestFrames(44100) + 1), Error::tooFar);
  EXPECT_EQ(playerStatus(*player).frame, before.frame);  // left where it was
  setPasses(*player, 1);
  EXPECT_EQ(seekToTimeMs(*player, 3600 * 1000), Error::none);
  EXPECT_TRUE(playerStatus(*player).ended);
  EXPECT_EQ(renderS16(*player, out.data(), 1000), 0u);
  freePlayer(player);
  releaseSong(song);
}

// One thread renders, seeks and restarts; two others call every control and read the status
// throughout. Every status read is one whole block's record (its position a block's end or
// beyond, within the song), never the reset state of a seek under way. Run under
// ThreadSanitizer, it also shows the calls share nothing unsynchronised.
TEST(PlayerThreads, ControlsAndStatusFromOtherThreadsWhileOneRendersAndSeeks) {
  const std::vector<uint8_t>& image = songs()[0].image;
  Song* song = loadSong(image.data());
  PlayerState* player = createPlayer(song, 44100);
  std::vector<int16_t> pcm(2 * 3000, 1000);
  Failure failure;
  PcmSound* sound = makePcmSound(pcm.data(), 3000, 2, false, 22050, 0, 3000, failure);
  ASSERT_NE(sound, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  constexpr uint64_t kFrom = 10 * 44100, kSpan = 10 * 44100;  // seeks land between 10 and 20 s
  const auto controller = [&](uint32_t seed) {
    std::minstd_rand random(seed);
    while (!done.load()) {
      const PlaybackStatus s = playerStatus(*player);
      // A seek publishes only where it lands: never the start in between.
      if (!s.playing || s.frame < kFrom ||
          s.timeMs != s.frame / 44100 * 1000 + s.frame % 44100 * 1000 / 44100 ||
          s.order >= song->songLength || s.channelCount != 2)
        bad++;
      const uint32_t channel = random() % 2;
      ChannelPlaybackStatus c = channelStatus(*player, channel);
      if (c.volume > 64) bad++;
      (void)jumpToRow(*player, random() % song->songLength, 0, static_cast<JumpAt>(random() % 3),
                      1 + random() % 8);
      changeGlobalVolume(*player, static_cast<int32_t>(random() % 9) - 4);
      (void)fadeTo(*player, (random() % 100) / 100.0f, random() % 50);
      (void)muteChannel(*player, channel, random() % 2 == 0);
      (void)soloChannel(*player, channel, random() % 5 == 0);
      (void)setChannelGain(*player, channel, (random() % 11) / 10.0f);
      const uint64_t pick = random();
      (void)changeSettings(*player, [&](ListenerSettings& s) {
        s.measureChannels = pick % 2 == 0;
        s.tempo = 0.5 + (pick / 2 % 16) / 10.0;
        s.pitch = 0.5 + (pick / 32 % 16) / 10.0;
      });
      uint32_t voice = 0;
      (void)playSound(*player, 1, 1 + random() % 96, random() % 65, kSamplePanning, random() % 256, &voice);
      if (random() % 2 == 0) (void)releaseSound(*player, voice);
      if (playPcm(*player, sound, random() % 65, kSamplePanning, random() % 256, &voice) ==
              Error::none &&
          random() % 2 == 0)
        (void)releaseSound(*player, voice);
      // Controls for frames ahead (or passed), while the queue fills and seeks drop it.
      const uint64_t at = kFrom + random() % (2 * kSpan);
      (void)fadeTo(*player, (random() % 100) / 100.0f, random() % 50, at);
      (void)playSound(*player, 1, 1 + random() % 96, 64, kSamplePanning, random() % 256, &voice, at);
      (void)jumpToRow(*player, random() % song->songLength, 0, JumpAt::nextBeat, 4, at);
    }
  };
  ASSERT_EQ(seekToFrame(*player, kFrom), Error::none);
  std::thread first(controller, 1), second(controller, 2);
  std::vector<int16_t> out(2 * 4096);
  std::minstd_rand random(3);
  for (int round = 0; round < 200; ++round) {
    renderS16(*player, out.data(), 1 + random() % 4096);
    if (round % 10 == 0) {
      EXPECT_EQ(seekToFrame(*player, kFrom + random() % kSpan), Error::none);
    }
  }
  done.store(true);
  first.join();
  second.join();
  EXPECT_EQ(bad.load(), 0);
  freePlayer(player);
  releasePcmSound(sound);
  releaseSong(song);
}

// The listener's choices: 100 % separation and linear interpolation leave the mix exactly as it
// is; 0 % is the same middle on both sides; a centred sound keeps its middle at any width; the
// cubic and the sinc read the same notes differently, and each is the same however the stream
// is cut.
TEST(PlayerListening, StereoSeparationAndInterpolation) {
  SongSpec spec = everyLoopKindSong();
  for (uint8_t c = 0; c < 6; ++c)  // the voices to both sides
    spec.patterns[0].rows[2].push_back(PatternCell{0, 0, 0, kSetPanning, static_cast<uint8_t>(c * 51)});
  const std::vector<uint8_t> image = buildSongImage(spec);
  Song* song = loadSong(image.data());
  const auto render = [&](auto set, uint32_t piece) {
    PlayerState* player = createPlayer(song, 44100);
    set(*player);
    std::vector<int16_t> out(2 * 20000);
    for (uint32_t at = 0; at < 20000; at += piece)
      renderS16(*player, out.data() + 2 * at, std::min(piece, 20000 - at));
    freePlayer(player);
    return out;
  };
  const std::vector<int16_t> plain = render([](PlayerState&) {}, 20000);
  EXPECT_TRUE(render([](PlayerState& p) { ASSERT_EQ(changeSettings(p, [](ListenerSettings& s) { s.separation = 100; }), Error::none); },
                     20000) == plain);
  EXPECT_TRUE(render(
                  [](PlayerState& p) {
                    ASSERT_EQ(changeSettings(p, [](ListenerSettings& s) { s.interpolation = Interpolation::linear; }), Error::none);
                  },
                  20000) == plain);
  const std::vector<int16_t> mono =
      render([](PlayerState& p) { ASSERT_EQ(changeSettings(p, [](ListenerSettings& s) { s.separation = 0; }), Error::none); }, 20000);
  bool wide = false;
  for (size_t i = 0; i < plain.size(); i += 2) {
    ASSERT_EQ(mono[i], mono[i + 1]) << i;
    ASSERT_LE(std::abs(mono[i] - (plain[i] + plain[i + 1]) / 2), 1) << i;
    wide |= plain[i] != plain[i + 1];
  }
  EXPECT_TRUE(wide) << "the song must sound apart on the two sides";
  const std::vector<int16_t> cubic = render(
      [](PlayerState& p) { ASSERT_EQ(changeSettings(p, [](ListenerSettings& s) { s.interpolation = Interpolation::cubic; }), Error::none); },
      20000);
  EXPECT_FALSE(cubic == plain);
  EXPECT_TRUE(render([](PlayerState& p) { (void)changeSettings(p, [](ListenerSettings& s) { s.interpolation = Interpolation::cubic; }); },
                     441) == cubic);
  const std::vector<int16_t> sinc = render(
      [](PlayerState& p) { ASSERT_EQ(changeSettings(p, [](ListenerSettings& s) { s.interpolation = Interpolation::sinc; }), Error::none); },
      20000);
  EXPECT_FALSE(sinc == plain || sinc == cubic);
  EXPECT_TRUE(render([](PlayerState& p) { (void)changeSettings(p, [](ListenerSettings& s) { s.interpolation = Interpolation::sinc; }); },
                     441) == sinc);
  PlayerState* player = createPlayer(song, 44100);
  // A field out of range refuses the whole change, and the settings stay as they were.
  const std::vector<std::pair<const char*, void (*)(ListenerSettings&)>> refused = {
      {"separation 201", [](ListenerSettings& s) { s.separation = 201; }},
      {"interpolation 7", [](ListenerSettings& s) { s.interpolation = static_cast<Interpolation>(7); }},
      {"gain NaN", [](ListenerSettings& s) { s.gainDb = std::nanf(""); }},
      {"gain 24.5 dB", [](ListenerSettings& s) { s.gainDb = 24.5f; }},
      {"sound gain -97 dB", [](ListenerSettings& s) { s.soundGainDb = -97.0f; }},
      {"tempo 4.01", [](ListenerSettings& s) { s.tempo = 4.01; }},
      {"pitch NaN", [](ListenerSettings& s) { s.pitch = std::nan(""); }},
      {"channel gain 1.5", [](ListenerSettings& s) { s.channelGain[3] = 1.5f; }},
      {"event kind 0", [](ListenerSettings& s) { s.eventKinds = 1; }},
      {"no rows a beat", [](ListenerSettings& s) { s.rowsPerBeat = 0; }},
  };
  ASSERT_EQ(changeSettings(*player, [](ListenerSettings& s) { s.separation = 50; }), Error::none);
  for (const auto& [what, change] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(changeSettings(*player, [&](ListenerSettings& s) {
                s.gainDb = -6.0f;  // with a valid change beside it
                change(s);
              }),
              Error::argument);
    const ListenerSettings kept = settingsOf(*player);
    EXPECT_EQ(kept.separation, 50u);
    EXPECT_EQ(kept.gainDb, 0.0f);
  }
  freePlayer(player);
  releaseSong(song);
}

// A/B: a player switched to its song in another form goes on where it is, voice for voice: to
// the same song loaded again, bit for bit, the first one freed at once; to its packed image,
// exactly as that image sounds from the same frame; a different song is refused.
TEST(PlayerSwitch, GoesOnFrameForFrameInTheOtherForm) {
  const std::filesystem::path corpus = "/usr/share/games/heroes/mod/heroes01.xm";
  std::vector<uint8_t> xm;
  if (std::filesystem::exists(corpus)) {
    std::ifstream in(corpus, std::ios::binary);
    xm.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    fixture::XmSpec spec;
    spec.channels = 2;
    spec.patterns = {
        {{row({{49, 1, 0, 0, 0}, {56, 1, 0, 0, 0}}), row({}), row({{51, 1, 0, 0, 0}})}}};
    fixture::XmSampleSpec sample;
    sample.pcm = sweepWithNoise(30000);
    spec.instruments = {{"lead", Instrument{}, {sample}}};
    xm = fixture::buildXm(spec);
  }
  const auto loadXm = [&] {
    Failure failure;
    return loadModuleFrom(xm.data(), xm.size(), failure);
  };
  constexpr int32_t kRate = 44100;
  constexpr uint32_t kBefore = 3 * kRate + 123, kAfter = 3 * kRate;
  Song* module = loadXm();
  ASSERT_NE(module, nullptr);
  std::vector<int16_t> whole(2 * (kBefore + kAfter));
  PlayerState* reference = createPlayer(module, kRate);
  renderS16(*reference, whole.data(), kBefore + kAfter);
  freePlayer(reference);

  Song* first = loadXm();
  Song* again = loadXm();
  PlayerState* player = createPlayer(first, kRate);
  std::vector<int16_t> out(2 * (kBefore + kAfter));
  renderS16(*player, out.data(), kBefore);
  ASSERT_EQ(switchSong(*player, *again), Error::none);
  releaseSong(first);  // nothing reads it any more
  renderS16(*player, out.data() + 2 * kBefore, kAfter);
  EXPECT_TRUE(out == whole);

  const std::vector<uint8_t> image =
      tools::packXm(tools::readXm(xm.data(), xm.size()), tools::PackOptions{}).image;
  Song* packed = loadSong(image.data());
  ASSERT_TRUE(sameShape(*again, *packed));
  ASSERT_EQ(switchSong(*player, *packed), Error::none);
  std::vector<int16_t> switched(2 * kAfter), expected(2 * kAfter);
  renderS16(*player, switched.data(), kAfter);
  PlayerState* fromImage = createPlayer(packed, kRate);
  ASSERT_EQ(seekToFrame(*fromImage, kBefore + kAfter), Error::none);
  renderS16(*fromImage, expected.data(), kAfter);
  freePlayer(fromImage);
  // From the next block on: the rest of the block under way was rendered before the switch.
  const size_t block = static_cast<size_t>(blockFramesFor(kRate));
  const size_t from = (block - (kBefore + kAfter) % block) % block;
  EXPECT_TRUE(std::equal(switched.begin() + static_cast<std::ptrdiff_t>(2 * from), switched.end(),
                         expected.begin() + static_cast<std::ptrdiff_t>(2 * from)));

  Song* other = loadSong(songs()[0].image.data());
  EXPECT_FALSE(sameShape(*packed, *other));
  EXPECT_EQ(switchSong(*player, *other), Error::argument);
  EXPECT_EQ(player->sequencer.song, packed);
  freePlayer(player);
  releaseSong(other);
  releaseSong(packed);
  releaseSong(again);
  releaseSong(module);
}

}  // namespace
}  // namespace capsule
