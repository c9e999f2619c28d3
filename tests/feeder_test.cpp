#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "capsule/capsule_c.h"
#include "output/feeder.h"
#include "output/output.h"
#include "output/output_state.h"
#include "output/playback.h"
#include "platform/threads.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "tests/fake_device.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

constexpr uint32_t kBlockBytes = 884 * 4;

std::vector<uint8_t> busySong() {
  SongSpec spec;
  spec.channelCount = 2;
  spec.initialSpeed = 2;
  std::vector<std::vector<PatternCell>> rows;
  for (int r = 0; r < 16; ++r) rows.push_back(row({{static_cast<uint8_t>(40 + r), 1, 0, 0, 0}}));
  spec.patterns = {pattern(rows)};
  SampleSpec s;
  s.pcm = sweepWithNoise(3000);
  spec.instruments.push_back(singleSampleInstrument(s));
  return buildSongImage(spec);
}

// An output on a fake device, and a song for it.
class Feeder : public ::testing::Test {
 protected:
  void SetUp() override {
    image = busySong();
    output = createOutputOn(fake.device(), 44100, kDefaultLatencyMs);
    song = buildSong(image.data());
    ASSERT_NE(output, nullptr);
  }
  void TearDown() override {
    freeOutput(output);
    releaseSong(song);
  }
  // The ring pre-rendered and the position followed from 0, without a feeder thread.
  void prepareWithoutThread() {
    ASSERT_EQ(beginPlayback(*output, song, 100), Error::none);
    prerenderRing(*output);
    for (int s = 0; s < 6; ++s) output->slotReady[s].store(static_cast<uint64_t>(s));
    prepared = true;
  }
  uint32_t pollAt(uint64_t bytes) {
    fake.bytes.store(static_cast<uint32_t>(bytes));
    PlayerState& player = *output->player.load();
    const auto before = static_cast<uint32_t>(player.playTimeMs);
    feederPoll(*output);
    return static_cast<uint32_t>(player.playTimeMs) - before;  // 20 ms a rendered block, about
  }
  PositionRecord record(int32_t block) const { return output->positionRecords[block].read(); }
  FakeDevice fake;
  OutputState* output = nullptr;
  std::vector<uint8_t> image;
  Song* song = nullptr;
  bool prepared = false;
};

// The feeder's own tests run without its thread; they release what they prepared by hand.
class FeederPoll : public Feeder {
 protected:
  void TearDown() override {
    if (prepared) releasePlayback(*output);
    Feeder::TearDown();
  }
};

TEST_F(FeederPoll, RendersEveryBlockTheDeviceHasLeft) {
  prepareWithoutThread();
  struct Step {
    uint64_t bytes;
    int32_t fill;  // fillBlock and playBlock after the poll
    uint32_t renderedMs;
  };
  const Step steps[] = {
      {0, 0, 0},
      {kBlockBytes - 4, 0, 0},  // still in block 0
      {kBlockBytes, 1, 20},     // block 0 left: rendered again, a ring ahead
      {kBlockBytes * 4 + 100, 4, 60},
      {kBlockBytes * 8 + 4, 2, 80},  // round the ring: 4, 5, 0, 1
  };
  for (const Step& s : steps) {
    const uint32_t ms = pollAt(s.bytes);
    EXPECT_EQ(output->fillBlock.load(), s.fill) << s.bytes;
    EXPECT_EQ(output->playBlock.load(), s.fill) << s.bytes;
    EXPECT_NEAR(ms, s.renderedMs, 1) << s.bytes;
  }
  EXPECT_EQ(output->staleBlocks.load(), 0u);
}

TEST_F(FeederPoll, CountsBlocksPlayedAgainAfterFallingBehind) {
  prepareWithoutThread();
  pollAt(kBlockBytes * 2);
  EXPECT_EQ(output->staleBlocks.load(), 0u);
  const uint32_t fill = output->fillBlock.load();
  // Held up for more than a ring: blocks 8, 9 and 10 replay old sound.
  pollAt(kBlockBytes * 10 + 8);
  EXPECT_EQ(output->staleBlocks.load(), 3u);
  EXPECT_EQ(output->fillBlock.load(), 10 % 6);
  EXPECT_NE(fill, 10u % 6);
  // The catch-up rendered only the slots up to the playing one; the two after it still hold
  // sound from before the stall when the device reaches them.
  pollAt(kBlockBytes * 12);
  EXPECT_EQ(output->staleBlocks.load(), 3u + 2u);
}

// Events nobody takes are dropped once 4096 wait, and counted; a new play counts its own.
TEST_F(FeederPoll, EventsDroppedAreCountedPerPlay) {
  ASSERT_EQ(setOutputEvents(*output, kAllSongEventKinds, 4), Error::none);
  prepareWithoutThread();
  for (uint64_t block = 1; block < 4000 && output->heardEventsDropped.load() == 0; ++block)
    pollAt(kBlockBytes * block);
  EXPECT_GT(output->heardEventsDropped.load(), 0u);
  releasePlayback(*output);
  ASSERT_EQ(beginPlayback(*output, song, 100), Error::none);
  EXPECT_EQ(output->heardEventsDropped.load(), 0u);
}

TEST_F(FeederPoll, PositionCounterWrapsWithoutAJump) {
  prepareWithoutThread();
  OutputState& o = *output;
  // Close below the 32-bit wrap, then just past it: the device moved on by two blocks.
  const uint64_t nearWrap = (uint64_t{1} << 32) - kBlockBytes;
  o.lastPositionBytes = static_cast<uint32_t>(nearWrap);
  o.playedFrames = nearWrap / 4;
  o.lastPlayingBlock = o.playedFrames / 884;
  for (int s = 0; s < 6; ++s) {
    uint64_t target = o.lastPlayingBlock + 1;
    while (target % 6 != static_cast<uint64_t>(s)) ++target;
    o.slotReady[s].store(target);
  }
  o.fillBlock.store(static_cast<int32_t>(o.lastPlayingBlock % 6));
  o.playBlock.store(o.fillBlock.load());
  pollAt(((uint64_t{1} << 32) + kBlockBytes) & 0xFFFFFFFF);
  EXPECT_EQ(o.fillBlock.load(), static_cast<int32_t>((o.lastPlayingBlock) % 6));
  EXPECT_EQ(o.lastPlayingBlock, (nearWrap + 2 * kBlockBytes) / 4 / 884);
  EXPECT_EQ(o.staleBlocks.load(), 0u);
}

// A seek handed over by the seek thread is taken at the next poll: the blocks after it come
// from the sought place, exactly as a player seeking there renders them.
TEST_F(FeederPoll, TakesASoughtPlayerWholeAtTheNextPoll) {
  prepareWithoutThread();
  PlayerState* spare = output->seekSpare.exchange(nullptr);
  ASSERT_NE(spare, nullptr);
  const uint64_t target = 884 * 150;
  ASSERT_EQ(seekToFrame(*spare, target), Error::none);
  output->seekReady.store(spare);
  const PlayerState* heard = output->player.load();
  pollAt(kBlockBytes);  // block 0 left: the next block is rendered by the sought player
  EXPECT_EQ(output->player.load(), spare);
  EXPECT_EQ(output->seekSpare.load(), heard);
  EXPECT_EQ(record(0).frame, target + 884);
  PlayerState* reference = createPlayer(song, 44100);
  ASSERT_EQ(restartPlayer(*reference, 100), Error::none);
  std::vector<int16_t> expected(2 * 884 * 151);
  renderS16(*reference, expected.data(), 884 * 151);
  freePlayer(reference);
  EXPECT_TRUE(
      std::equal(output->pcmRing, output->pcmRing + 2 * 884, expected.begin() + 2 * target));
}

// Controls given while a seek is pending go to the player heard and, once the seek is heard, to
// the player it made as well, in order: none is lost (a fade, a volume change and a jump once
// were, while a mute was kept).
TEST_F(FeederPoll, ControlsGivenWhileASeekIsPendingHoldAfterIt) {
  prepareWithoutThread();
  output->playing = true;  // as a play leaves it: the calls check it
  const uint64_t target = 884 * 150;
  output->seekRequest.store(target + 1);  // asked for; the seek thread's part is done below
  ASSERT_EQ(changeOutputGlobalVolume(*output, -30), Error::none);
  ASSERT_EQ(jumpOutput(*output, 0, 8, JumpAt::nextRow, 4), Error::none);
  ASSERT_EQ(fadeOutput(*output, 0.0f, 0), Error::none);
  pollAt(kBlockBytes);  // the player heard takes them: silent from the next block
  EXPECT_TRUE(std::all_of(output->pcmRing, output->pcmRing + 2 * 884, [](int16_t v) { return v == 0; }));
  PlayerState* spare = output->seekSpare.exchange(nullptr);
  ASSERT_NE(spare, nullptr);
  ASSERT_EQ(seekToFrame(*spare, target), Error::none);
  output->seekRequest.store(0);
  output->seekReady.store(spare);
  pollAt(2 * kBlockBytes);  // the sought player is heard from here
  ASSERT_EQ(output->player.load(), spare);
  EXPECT_TRUE(std::all_of(output->pcmRing + 2 * 884, output->pcmRing + 4 * 884,
                          [](int16_t v) { return v == 0; }))
      << "the fade was lost";
  EXPECT_EQ(record(1).globalVolume, 70) << "the volume change was lost";
  // Half a row a block: two blocks on, the row boundary has come and the jump with it (the
  // song went on from row 11 without it).
  pollAt(4 * kBlockBytes);
  EXPECT_TRUE(record(3).row == 8 || record(3).row == 9) << "the jump was lost: row "
                                                        << int{record(3).row};
  output->playing = false;
}

// A/B: the song in another form (here loaded again) is rendered from the next block on, where
// the ring left off; one of another shape is refused.
TEST_F(FeederPoll, SwitchesToTheSongInAnotherFormAtTheNextBlock) {
  prepareWithoutThread();
  output->playing = true;  // as a play leaves it: the calls check it
  Song* again = buildSong(image.data());
  SongSpec spec;
  spec.patterns = {pattern({row({})})};
  const std::vector<uint8_t> otherImage = buildSongImage(spec);
  Song* other = buildSong(otherImage.data());
  EXPECT_EQ(switchOutputSong(*output, other), Error::argument);
  ASSERT_EQ(switchOutputSong(*output, again), Error::none);
  EXPECT_EQ(output->player.load()->sequencer.song, song);  // until the feeder's next poll
  pollAt(kBlockBytes);
  EXPECT_EQ(output->player.load()->sequencer.song, again);
  EXPECT_EQ(outputStatus(*output).songLength, again->songLength);
  PlayerState* reference = createPlayer(song, 44100);
  ASSERT_EQ(restartPlayer(*reference, 100), Error::none);
  std::vector<int16_t> expected(2 * 884 * 7);
  renderS16(*reference, expected.data(), 884 * 7);
  freePlayer(reference);
  EXPECT_TRUE(
      std::equal(output->pcmRing, output->pcmRing + 2 * 884, expected.begin() + 2 * 884 * 6));
  output->playing = false;
  releasePlayback(*output);
  prepared = false;
  releaseSong(other);
  releaseSong(again);
}

// Two orders of two 8-row patterns, other notes on another sample: a song to follow the first.
std::vector<uint8_t> followingSong() {
  SongSpec spec;
  spec.initialSpeed = 3;
  spec.orders = {0, 1};
  std::vector<std::vector<PatternCell>> first, second;
  for (int r = 0; r < 8; ++r) {
    first.push_back(row({{static_cast<uint8_t>(60 - r), 1, 0, 0, 0}}));
    second.push_back(row({{static_cast<uint8_t>(30 + r), 1, 0, 0, 0}}));
  }
  spec.patterns = {pattern(first), pattern(second)};
  spec.instruments = {loopedSweepInstrument(5000)};
  return buildSongImage(spec);
}

struct RowStart {
  uint64_t frame;
  uint32_t order, row;
};

// `frames` frames of `song` played alone from `order` (0: its start) at 44100 Hz, and where each
// row started; passes as an output's players play them (for ever).
std::vector<int16_t> alone(const Song* song, uint32_t order, size_t frames,
                           std::vector<RowStart>* rows = nullptr) {
  PlayerState* player = createPlayer(song, 44100);
  if (order != 0) {
    player->subsongChosen = true;
    player->startOrder = static_cast<int32_t>(order);
  }
  restartPlayer(*player, 100);
  setPasses(*player, 0);
  const auto onRow = [](void* user, const capsule_event* e) {
    static_cast<std::vector<RowStart>*>(user)->push_back({e->frame, e->order, e->row});
  };
  std::vector<RowStart> ignored;
  setEvents(*player, 1u << static_cast<int>(SongEventKind::row), 4, onRow,
            rows != nullptr ? rows : &ignored);
  std::vector<int16_t> out(2 * frames);
  renderS16(*player, out.data(), static_cast<uint32_t>(frames));
  freePlayer(player);
  return out;
}

// A queued song follows the one playing where it reaches the row, beat, pattern end or pass end
// asked for, from the first the feeder has not rendered: the ring's stream is the first song
// alone up to that frame, then the next alone from its first frame, gapless and sample for
// sample (through a crossfade when one is asked for); several follow in turn, the status says
// which is heard and an event marks the frame each starts.
TEST_F(FeederPoll, QueuedSongsFollowAtTheBoundaryAskedForSampleForSample) {
  const std::vector<uint8_t> nextImage = followingSong();
  Song* next = buildSong(nextImage.data());
  constexpr size_t kFrames = 884 * 400;
  std::vector<RowStart> rowsOfFirst;
  const std::vector<int16_t> first = alone(song, 0, kFrames, &rowsOfFirst);
  struct Case {
    const char* name;
    JumpAt at;
    uint32_t order;
    uint32_t crossfadeMs;
    bool (*due)(const RowStart&);  // the first song's row the next starts at
  };
  const Case cases[] = {
      {"next row", JumpAt::nextRow, 0, 0, [](const RowStart&) { return true; }},
      {"next beat", JumpAt::nextBeat, 0, 0, [](const RowStart& r) { return r.row % 4 == 0; }},
      {"pattern end at order 1", JumpAt::patternEnd, 1, 0, [](const RowStart& r) { return r.row == 0; }},
      {"song end", JumpAt::songEnd, 0, 0, [](const RowStart& r) { return r.row == 0; }},
      {"next row, a 30 ms crossfade", JumpAt::nextRow, 0, 30, [](const RowStart&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(setOutputEvents(*output, kAllSongEventKinds, 4), Error::none);
    prepareWithoutThread();
    output->playing = true;  // as a play leaves it: the calls check it
    const uint64_t rendered = 6 * 884;  // the ring, rendered before the queue call
    // Blocks go on for a while first, and the boundary is after what they rendered.
    std::vector<int16_t> stream(output->pcmRing, output->pcmRing + 2 * rendered);
    uint64_t heardBlock = 6;
    const auto renderBlocks = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const int32_t slot = output->fillBlock.load();
        renderRingBlock(*output, heardBlock++);
        const int16_t* block = output->pcmRing + 2 * 884 * slot;
        stream.insert(stream.end(), block, block + 2 * 884);
      }
    };
    renderBlocks(7);
    const uint64_t asked = stream.size() / 2;
    ASSERT_EQ(queueOutputSong(*output, next, c.order, c.at, 4, c.crossfadeMs), Error::none);
    EXPECT_EQ(outputStatus(*output).songsQueued, 1u);
    renderBlocks(200);
    uint64_t boundary = 0;  // in the first song's frames, which are the stream's until then
    for (const RowStart& r : rowsOfFirst)
      if (r.frame >= asked && c.due(r) && (c.at != JumpAt::songEnd || r.frame > 0)) {
        boundary = r.frame;
        break;
      }
    if (c.at == JumpAt::songEnd) boundary = 16 * 2 * 882 * (asked / (16 * 2 * 882) + 1);  // a pass of 32 ticks
    ASSERT_GT(boundary, asked);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 2 * boundary, first.begin()));
    const std::vector<int16_t> after = alone(next, c.order, stream.size() / 2 - boundary);
    const size_t fade = c.crossfadeMs * 44100 / 1000;
    EXPECT_TRUE(std::equal(stream.begin() + 2 * (boundary + fade), stream.end(),
                           after.begin() + 2 * fade))
        << "the next song alone, from its first frame";

    if (fade != 0) {  // through the crossfade: neither alone
      EXPECT_FALSE(std::equal(stream.begin() + 2 * boundary, stream.begin() + 2 * (boundary + fade),
                              after.begin()));
    }
    // The status heard and the event of the start, once the device has played past it.
    fake.bytes.store(static_cast<uint32_t>(4 * stream.size() / 2 - 4 * 884 * 3));
    feederPoll(*output);
    HeardEvent events[kHeardEvents];
    size_t count = 0;
    ASSERT_EQ(takeOutputEvents(*output, events, kHeardEvents, count), Error::none);
    const HeardEvent* start = std::find_if(events, events + count, [](const HeardEvent& e) {
      return e.event.kind == SongEventKind::songStart;
    });
    ASSERT_NE(start, events + count);
    EXPECT_EQ(start->streamFrame, boundary);
    EXPECT_EQ(start->event.value, 1u);
    const PlaybackStatus status = outputStatus(*output);
    EXPECT_EQ(status.songIndex, 1u);
    EXPECT_EQ(status.songsQueued, 0u);
    EXPECT_EQ(status.songLength, next->songLength);
    output->playing = false;
    releasePlayback(*output);
    prepared = false;
  }
  // Several queued play in turn; a fifth waiting is refused, and so is what is out of range.
  prepareWithoutThread();
  output->playing = true;
  for (int n = 0; n < 4; ++n)
    ASSERT_EQ(queueOutputSong(*output, n % 2 == 0 ? next : song, 0, JumpAt::nextRow, 4, 0), Error::none);
  EXPECT_EQ(queueOutputSong(*output, next, 0, JumpAt::nextRow, 4, 0), Error::busy);
  EXPECT_EQ(queueOutputSong(*output, next, 2, JumpAt::nextRow, 4, 0), Error::argument);
  EXPECT_EQ(queueOutputSong(*output, next, 0, JumpAt::nextBeat, 0, 0), Error::argument);
  EXPECT_EQ(queueOutputSong(*output, next, 0, JumpAt::nextRow, 4, kLongestCrossfadeMs + 1),
            Error::argument);
  EXPECT_EQ(queueOutputSong(*output, nullptr, 0, JumpAt::nextRow, 4, 0), Error::argument);
  uint64_t heardBlock = 6;
  for (int i = 0; i < 400; ++i) renderRingBlock(*output, heardBlock++);
  EXPECT_EQ(output->pairHeard.load(), 4u);
  EXPECT_EQ(output->player.load()->sequencer.song, song);
  EXPECT_EQ(queueOutputSong(*output, next, 0, JumpAt::nextRow, 4, 0), Error::none);  // room again
  output->playing = false;
  releasePlayback(*output);
  prepared = false;
  releaseSong(next);
}

TEST_F(Feeder, StartsTheDeviceAndAThreadThatStops) {
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  EXPECT_EQ(fake.plays.load(), 1);
  EXPECT_EQ(fake.ring.load(), output->pcmRing);
  EXPECT_EQ(fake.ringBytes.load(), 6u * kBlockBytes);
  // Play on for a while at real speed: the thread keeps up with the moving position.
  for (int i = 1; i <= 40; ++i) {
    fake.bytes.store(static_cast<uint32_t>(i * kBlockBytes / 2));
    sleepMs(2);
  }
  sleepMs(20);
  EXPECT_EQ(output->fillBlock.load(), static_cast<int32_t>((20) % 6));
  EXPECT_EQ(stopOutput(*output), Error::none);
  EXPECT_EQ(output->feederExited.load(), 1);
  EXPECT_EQ(output->pcmRing, nullptr);
  EXPECT_EQ(fake.resets.load(), 1);  // silent, not looping its last blocks
  EXPECT_FALSE(outputStatus(*output).playing);
}

TEST_F(Feeder, StatusRunsOnAnotherThreadWhilePlaying) {
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  std::atomic<bool> done{false};
  uint64_t lastFrame = 0;
  bool monotonic = true, exact = true;
  std::thread reader([&] {
    while (!done.load()) {
      const PlaybackStatus s = outputStatus(*output);
      monotonic &=
          s.frame + 884 * 7 >= lastFrame;  // a record may run a ring ahead while its block renders
      exact &= s.timeMs == s.frame * 1000 / 44100 && s.frame % 884 == 0;
      lastFrame = std::max(lastFrame, s.frame);
    }
  });
  for (int i = 1; i <= 60; ++i) {
    fake.bytes.store(static_cast<uint32_t>(i * kBlockBytes / 3));
    sleepMs(1);
  }
  done.store(true);
  reader.join();
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(exact);
  EXPECT_GT(lastFrame, 884u * 6);
}

TEST_F(Feeder, StopWhileTheFeederRendersOrSleeps) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(playOutput(*output, song, 100), Error::none);
    // Odd rounds stop at once, possibly before the thread has run; even rounds mid-stream.
    if (round % 2 == 0) {
      for (int i = 1; i <= round; ++i) {
        fake.bytes.store(fake.bytes.load() + kBlockBytes * 3);
        std::this_thread::yield();
      }
    }
    EXPECT_EQ(stopOutput(*output), Error::none);
    EXPECT_EQ(output->renderBusy.load(), 0);
  }
}

// A second play stops the first song's feeder before the ring is made anew, and plays on.
TEST_F(Feeder, PlayingWhilePlayingStopsTheSongPlaying) {
  Song* other = buildSong(image.data());
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  for (int round = 0; round < 10; ++round) {
    fake.bytes.store(fake.bytes.load() + kBlockBytes * 2);
    std::this_thread::yield();
    ASSERT_EQ(playOutput(*output, round % 2 == 0 ? other : song, 100), Error::none);
    EXPECT_EQ(fake.ring.load(), output->pcmRing);
    EXPECT_EQ(output->player.load()->sequencer.song, round % 2 == 0 ? other : song);
  }
  EXPECT_EQ(fake.plays.load(), 11);
  EXPECT_EQ(stopOutput(*output), Error::none);
  releaseSong(other);
}

// A seek made while the sound goes on: the feeder never waits for it, a stop during the
// longest one returns within a few blocks, and the sought place is heard once it is ready.
TEST_F(Feeder, SeeksNeverHoldUpTheStreamAndAStopEndsThem) {
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  uint32_t bytes = 0;
  const auto advance = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      fake.bytes.store(bytes += kBlockBytes);
      sleepMs(2);
    }
  };
  ASSERT_EQ(seekOutputMs(*output, kLongestSeekMs), Error::none);  // seconds of work
  advance(10);
  sleepMs(20);
  // The ring went on being rendered meanwhile, block by block, by the player heard.
  EXPECT_EQ(output->fillBlock.load(), 10 % 6);
  EXPECT_LT(outputStatus(*output).frame, 884u * 12);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stopOutput(*output), Error::none);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  // A short seek is ready at once and heard after the ring.
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  bytes = 0;
  fake.bytes.store(0);
  ASSERT_EQ(seekOutputMs(*output, 3000), Error::none);
  const uint64_t target = 3000 * 44100 / 1000 / 884 * 884;
  bool heard = false;
  for (int i = 0; i < 400 && !heard; ++i) {
    advance(1);
    const PlaybackStatus s = outputStatus(*output);
    heard = s.frame > target && s.frame <= target + 884 * 7;
  }
  EXPECT_TRUE(heard);
}

// Several outputs play side by side, each with its own stream.
TEST(Outputs, PlaySideBySide) {
  const std::vector<uint8_t> image = busySong();
  Song* song = buildSong(image.data());
  FakeDevice fakes[2];
  OutputState* outputs[2] = {createOutputOn(fakes[0].device(), 44100, kDefaultLatencyMs),
                             createOutputOn(fakes[1].device(), 48000, 200)};
  for (OutputState* o : outputs) ASSERT_EQ(playOutput(*o, song, 100), Error::none);
  EXPECT_EQ(fakes[1].ringBytes.load(), 20u * 960 * 4);  // 200 ms: a ring of twenty blocks
  EXPECT_EQ(seekOutputMs(*outputs[0], 2000), Error::none);
  for (int i = 1; i <= 30; ++i) {
    fakes[0].bytes.store(i * kBlockBytes);
    sleepMs(2);
  }
  EXPECT_GT(outputStatus(*outputs[0]).frame, 2000u * 44100 / 1000);
  EXPECT_LT(outputStatus(*outputs[1]).frame, 960u * 21);
  for (OutputState* o : outputs) freeOutput(o);
  for (const FakeDevice& f : fakes) {
    EXPECT_EQ(f.resets.load(), 1);
    EXPECT_EQ(f.closes.load(), 1);
  }
  releaseSong(song);
}

// Every output call in every state, through the C interface: before anything plays, while
// playing, after a stop, twice, with arguments at their limits. None crashes; each says what
// it did.
TEST(Outputs, EveryCallInEveryStateReturnsItsCode) {
  const std::vector<uint8_t> image = busySong();
  capsule_module* module = nullptr;
  ASSERT_EQ(capsule_module_load(image.data(), image.size(), &module, nullptr, 0), CAPSULE_OK);
  FakeDevice fake;
  auto* output =
      reinterpret_cast<capsule_output*>(createOutputOn(fake.device(), 44100, kDefaultLatencyMs));
  capsule_status status{};
  status.size = sizeof status;
  capsule_channel_status channel{};
  channel.size = sizeof channel;
  struct Call {
    const char* name;
    std::function<int()> call;
    int idle;  // before play and after stop
    int playing;
  };
  const float nan = std::nanf("");
  const int16_t pcm[64] = {1000, -1000};
  capsule_sound* sound = nullptr;
  ASSERT_EQ(capsule_sound_create(pcm, 32, 2, CAPSULE_PCM_S16, 22050, 0, 32, &sound), CAPSULE_OK);
  const std::vector<Call> calls = {
      {"pause", [&] { return capsule_output_pause(output, 1); }, CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"resume", [&] { return capsule_output_pause(output, 0); }, CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"status", [&] { return capsule_output_status(output, &status); }, CAPSULE_OK, CAPSULE_OK},
      {"channel status", [&] { return capsule_output_channel_status(output, 1, &channel); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"channel status 2", [&] { return capsule_output_channel_status(output, 2, &channel); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"seek", [&] { return capsule_output_seek_ms(output, 1000); }, CAPSULE_ERROR_STATE,
       CAPSULE_OK},
      {"seek frame", [&] { return capsule_output_seek(output, 44100); }, CAPSULE_ERROR_STATE,
       CAPSULE_OK},
      {"seek too far", [&] { return capsule_output_seek_ms(output, UINT64_MAX); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_TOO_FAR},
      {"jump", [&] { return capsule_output_jump(output, 0, 3, CAPSULE_JUMP_NEXT_BEAT, 0); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"jump order 9999",
       [&] { return capsule_output_jump(output, 9999, 0, CAPSULE_JUMP_NEXT_ROW, 4); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"jump mode 77", [&] { return capsule_output_jump(output, 0, 0, 77, 4); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"volume", [&] { return capsule_output_change_global_volume(output, INT32_MAX); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"fade", [&] { return capsule_output_fade(output, 0.5f, 100); }, CAPSULE_ERROR_STATE,
       CAPSULE_OK},
      {"fade to -5", [&] { return capsule_output_fade(output, -5.0f, 100); }, CAPSULE_ERROR_STATE,
       CAPSULE_ERROR_ARGUMENT},
      {"mute", [&] { return capsule_output_mute_channel(output, 1, 1); }, CAPSULE_ERROR_STATE,
       CAPSULE_OK},
      {"mute 999", [&] { return capsule_output_mute_channel(output, 999, 1); }, CAPSULE_ERROR_STATE,
       CAPSULE_ERROR_ARGUMENT},
      {"solo", [&] { return capsule_output_solo_channel(output, 0, 1); }, CAPSULE_ERROR_STATE,
       CAPSULE_OK},
      {"gain NaN", [&] { return capsule_output_set_channel_gain(output, 0, nan); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"passes", [&] { return capsule_output_set_passes(output, 2); }, CAPSULE_OK, CAPSULE_OK},
      {"gain", [&] { return capsule_output_set_gain(output, -6.0f); }, CAPSULE_OK, CAPSULE_OK},
      {"gain of 30 dB", [&] { return capsule_output_set_gain(output, 30.0f); },
       CAPSULE_ERROR_ARGUMENT, CAPSULE_ERROR_ARGUMENT},
      {"tempo", [&] { return capsule_output_set_tempo(output, 1.5); }, CAPSULE_OK, CAPSULE_OK},
      {"tempo 9", [&] { return capsule_output_set_tempo(output, 9.0); }, CAPSULE_ERROR_ARGUMENT,
       CAPSULE_ERROR_ARGUMENT},
      {"pitch", [&] { return capsule_output_set_pitch(output, 0.5); }, CAPSULE_OK, CAPSULE_OK},
      {"sound", [&] { return capsule_output_play_sound(output, 1, 49, 64, -1, nullptr); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"sound of instrument 2",
       [&] { return capsule_output_play_sound(output, 2, 49, 64, -1, nullptr); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"sound at priority 255",
       [&] { return capsule_output_play_sound_with_priority(output, 1, 49, 64, -1, 255, nullptr); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"sound at priority 256",
       [&] { return capsule_output_play_sound_with_priority(output, 1, 49, 64, -1, 256, nullptr); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"sound from PCM", [&] { return capsule_output_play_pcm(output, sound, 64, -1, 255, nullptr); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"sound from no PCM",
       [&] { return capsule_output_play_pcm(output, nullptr, 64, -1, 128, nullptr); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"release", [&] { return capsule_output_release_sound(output, 7); }, CAPSULE_ERROR_STATE,
       CAPSULE_OK},
      {"release voice 8", [&] { return capsule_output_release_sound(output, 8); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"events", [&] { return capsule_output_set_events(output, CAPSULE_EVENTS_ALL, 0); },
       CAPSULE_OK, CAPSULE_OK},
      {"events of kind 12", [&] { return capsule_output_set_events(output, 1u << 12, 0); },
       CAPSULE_ERROR_ARGUMENT, CAPSULE_ERROR_ARGUMENT},
      {"queue the song", [&] { return capsule_output_queue(output, module, 0, CAPSULE_JUMP_SONG_END, 0, 500); },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"queue at order 1",
       [&] { return capsule_output_queue(output, module, 1, CAPSULE_JUMP_NEXT_ROW, 4, 0); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"queue at mode 4", [&] { return capsule_output_queue(output, module, 0, 4, 4, 0); },
       CAPSULE_ERROR_ARGUMENT, CAPSULE_ERROR_ARGUMENT},
      {"queue no module",
       [&] { return capsule_output_queue(output, nullptr, 0, CAPSULE_JUMP_NEXT_ROW, 4, 0); },
       CAPSULE_ERROR_ARGUMENT, CAPSULE_ERROR_ARGUMENT},
      {"queue with a crossfade of 10.001 s",
       [&] { return capsule_output_queue(output, module, 0, CAPSULE_JUMP_NEXT_ROW, 4, 10001); },
       CAPSULE_ERROR_STATE, CAPSULE_ERROR_ARGUMENT},
      {"schedule a fade",
       [&] {
         capsule_control c{};
         c.size = sizeof c;
         c.kind = CAPSULE_CONTROL_FADE;
         c.gain = 1.0f;
         return capsule_output_schedule(output, 44100, &c);
       },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"schedule kind 0",
       [&] {
         capsule_control c{};
         c.size = sizeof c;
         return capsule_output_schedule(output, UINT64_MAX, &c);
       },
       CAPSULE_ERROR_ARGUMENT, CAPSULE_ERROR_ARGUMENT},
      {"take events",
       [&] {
         capsule_event heard[8];
         size_t count = 99;
         const int code = capsule_output_take_events(output, heard, 8, &count);
         return count <= 8 ? code : -1;
       },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
      {"take no events",
       [&] {
         size_t count = 99;
         const int code = capsule_output_take_events(output, nullptr, 0, &count);
         return count == 0 ? code : -1;
       },
       CAPSULE_ERROR_STATE, CAPSULE_OK},
  };
  const auto runAll = [&](bool playing, const char* when) {
    for (const Call& c : calls)
      EXPECT_EQ(c.call(), playing ? c.playing : c.idle) << c.name << ", " << when;
  };
  runAll(false, "before play");
  EXPECT_EQ(capsule_output_stop(output), CAPSULE_ERROR_STATE);
  EXPECT_EQ(capsule_output_play(output, nullptr, 100), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_play(output, module, 256), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_play(output, module, -1), CAPSULE_ERROR_ARGUMENT);
  ASSERT_EQ(capsule_output_play(output, module, 100), CAPSULE_OK);
  runAll(true, "while playing");
  EXPECT_EQ(capsule_output_play(output, module, 64), CAPSULE_OK);  // plays anew
  EXPECT_EQ(capsule_output_stop(output), CAPSULE_OK);
  EXPECT_EQ(capsule_output_stop(output), CAPSULE_ERROR_STATE);
  runAll(false, "after stop");
  status.size = 8;  // smaller than any release's record
  EXPECT_EQ(capsule_output_status(output, &status), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_status(output, nullptr), CAPSULE_ERROR_ARGUMENT);
  // Null outputs are refused, and freed in silence.
  EXPECT_EQ(capsule_output_play(nullptr, module, 100), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_stop(nullptr), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_seek_ms(nullptr, 0), CAPSULE_ERROR_ARGUMENT);
  capsule_output_free(nullptr);
  // Freed while playing: the feeder stops first.
  ASSERT_EQ(capsule_output_play(output, module, 100), CAPSULE_OK);
  capsule_output_free(output);
  EXPECT_EQ(fake.closes.load(), 1);
  capsule_module_free(module);
  capsule_sound_free(sound);  // once nothing can play it
  // Made with a rate or a latency out of range, an output is refused before any device opens.
  capsule_output* none = nullptr;
  EXPECT_EQ(capsule_output_create(7999, 70, &none, nullptr, 0), CAPSULE_ERROR_RATE);
  EXPECT_EQ(capsule_output_create(-44100, 70, &none, nullptr, 0), CAPSULE_ERROR_RATE);
  EXPECT_EQ(capsule_output_create(0, 70, &none, nullptr, 0), CAPSULE_ERROR_RATE);
  EXPECT_EQ(capsule_output_create(44100, 69, &none, nullptr, 0), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_create(44100, 1001, &none, nullptr, 0), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(capsule_output_create(44100, 70, nullptr, nullptr, 0), CAPSULE_ERROR_ARGUMENT);
  EXPECT_EQ(none, nullptr);
}

// A device that fails for good (its sound server gone) is said in the status, the calls that
// need it say so, and a play cannot start on it (an output of the platform's opens it again).
TEST(Outputs, ADeviceLostIsSaidAndRefused) {
  const std::vector<uint8_t> image = busySong();
  capsule_module* module = nullptr;
  ASSERT_EQ(capsule_module_load(image.data(), image.size(), &module, nullptr, 0), CAPSULE_OK);
  FakeDevice fake;
  auto* output =
      reinterpret_cast<capsule_output*>(createOutputOn(fake.device(), 44100, kDefaultLatencyMs));
  ASSERT_EQ(capsule_output_play(output, module, 64), CAPSULE_OK);
  capsule_status status{};
  status.size = sizeof status;
  ASSERT_EQ(capsule_output_status(output, &status), CAPSULE_OK);
  EXPECT_EQ(status.device_lost, 0);
  fake.gone = true;
  ASSERT_EQ(capsule_output_status(output, &status), CAPSULE_OK);
  EXPECT_EQ(status.device_lost, 1);
  EXPECT_EQ(capsule_output_pause(output, 1), CAPSULE_ERROR_DEVICE);
  EXPECT_EQ(capsule_output_seek_ms(output, 1000), CAPSULE_ERROR_DEVICE);
  EXPECT_EQ(capsule_output_jump(output, 0, 1, CAPSULE_JUMP_NEXT_ROW, 4), CAPSULE_ERROR_DEVICE);
  EXPECT_EQ(capsule_output_set_gain(output, -3.0f), CAPSULE_OK);  // kept for a later play
  EXPECT_EQ(capsule_output_play(output, module, 64), CAPSULE_ERROR_DEVICE);
  fake.gone = false;  // a device of the test's own comes back by itself
  EXPECT_EQ(capsule_output_play(output, module, 64), CAPSULE_OK);
  capsule_output_free(output);
  capsule_module_free(module);
}

// Status reads and controls from two threads while a third plays, stops, seeks and plays again:
// each call sees the output before or after, never in between.
// Every control, the listener's settings, sound effects, heard events and the switch to the
// song's other form, from two threads, while a third plays, seeks and stops.
TEST(Outputs, CallsRacingAStopOrAPlayAreSafe) {
  const std::vector<uint8_t> image = busySong();
  Song* song = buildSong(image.data());
  Song* twin = buildSong(image.data());  // the same song in another object, as an A/B pair
  FakeDevice fake;
  OutputState* output = createOutputOn(fake.device(), 44100, kDefaultLatencyMs);
  std::atomic<bool> done{false};
  const auto hammer = [&](int seed) {
    uint32_t calls = 0;
    HeardEvent events[64];
    while (!done.load()) {
      const PlaybackStatus s = outputStatus(*output);
      if (s.playing && s.channelCount != 2) ADD_FAILURE() << "a status of no song";
      (void)jumpOutput(*output, 0, (calls + seed) % 16, JumpAt::nextRow, 4);
      (void)muteOutputChannel(*output, calls % 2, calls % 3 == 0);
      (void)soloOutputChannel(*output, calls % 2, calls % 7 == 0);
      (void)setOutputChannelGain(*output, calls % 2, (calls % 11) / 10.0f);
      (void)changeOutputGlobalVolume(*output, seed % 2 == 0 ? 4 : -4);
      (void)fadeOutput(*output, 0.5f, 10);
      (void)pauseOutput(*output, false);
      (void)changeOutputSettings(*output, [&](ListenerSettings& s) {
        s.gainDb = -static_cast<float>(calls % 12);
        s.interpolation = calls % 2 == 0 ? Interpolation::linear : Interpolation::sinc;
        s.separation = calls % 101;
        s.tempo = 0.5 + (calls % 16) / 10.0;
        s.pitch = 0.5 + (calls % 16) / 10.0;
      });
      uint32_t voice = 0;
      if (playOutputSound(*output, 1, 1 + calls % 96, 64, kSamplePanning, calls % 256, &voice) == Error::none &&
          calls % 2 == 0)
        (void)releaseOutputSound(*output, voice);
      if (seed == 1 && calls % 50 == 0) (void)setOutputEvents(*output, kAllSongEventKinds, 4);
      size_t count = 0;
      (void)takeOutputEvents(*output, events, 64, count);
      if (seed == 2 && calls % 20 == 0)
        (void)switchOutputSong(*output, calls % 40 == 0 ? twin : song);
      if (calls % 5 == static_cast<uint32_t>(seed))  // songs that follow, while seeks, stops and plays race them
        (void)queueOutputSong(*output, calls % 3 == 0 ? twin : song, 0,
                              static_cast<JumpAt>(calls % 4), 4, calls % 2 == 0 ? 30 : 0);
      ControlRecord scheduled;
      scheduled.kind = ControlRecord::Kind::fade;
      scheduled.gain = 0.8f;
      (void)scheduleOutputControl(*output, calls * 100u, scheduled);
      ChannelPlaybackStatus c{};
      (void)outputChannelStatus(*output, 1, c);
      PositionRecord record{};
      (void)heardRecord(*output, record);
      fake.bytes.fetch_add(kBlockBytes / 4);
      ++calls;
    }
  };
  std::thread a(hammer, 1), b(hammer, 2);
  for (int round = 0; round < 40; ++round) {
    EXPECT_EQ(playOutput(*output, round % 5 == 0 ? twin : song, 100), Error::none);
    if (round % 3 == 0) (void)seekOutputMs(*output, 1000u * static_cast<uint64_t>(round));
    sleepMs(round % 4);
    if (round % 2 == 0) {
      EXPECT_EQ(stopOutput(*output), Error::none);
    }
  }
  done.store(true);
  a.join();
  b.join();
  freeOutput(output);
  releaseSong(twin);
  releaseSong(song);
}

}  // namespace
}  // namespace capsule
