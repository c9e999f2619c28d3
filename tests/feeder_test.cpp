#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "capsule/capsule.h"
#include "output/output.h"
#include "output/feeder.h"
#include "output/output_state.h"
#include "output/playback.h"
#include "platform/threads.h"
#include "tools/song_builder.h"

namespace capsule {
namespace {

using namespace fixture;

// A device whose play position the test sets.
struct FakeDevice {
  std::atomic<uint32_t> bytes{0};
  std::atomic<int> plays{0}, resets{0}, closes{0};
  const int16_t* ring = nullptr;
  uint32_t ringBytes = 0;

  AudioDevice device() {
    return {this,
            [](void* c, const int16_t* ring, uint32_t bytes, const RingSlots*) {
              auto* d = static_cast<FakeDevice*>(c);
              d->ring = ring;
              d->ringBytes = bytes;
              d->plays++;
            },
            [](void* c) { return static_cast<FakeDevice*>(c)->bytes.load(); },
            [](void* c) { static_cast<FakeDevice*>(c)->resets++; },
            [](void* c) { static_cast<FakeDevice*>(c)->closes++; }};
  }
};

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

class Feeder : public ::testing::Test {
 protected:
  void SetUp() override {
    image = busySong();
    openOutputOn(fake.device(), 44100);
    song = loadSong(image.data());
  }
  void TearDown() override {
    if (song != nullptr) freeSong(song);
    closeOutput();
  }
  // The ring pre-rendered and the position followed from 0, without a feeder thread.
  void prepareWithoutThread() {
    preparePlayback(song, 100);
    output.lastPositionBytes = 0;
    output.playedFrames = 0;
    output.lastPlayingBlock = 0;
    for (int s = 0; s < 6; ++s) output.slotReady[s].store(static_cast<uint64_t>(s));
    output.staleBlocks.store(0);
  }
  uint32_t pollAt(uint64_t bytes) {
    fake.bytes.store(static_cast<uint32_t>(bytes));
    const uint32_t before = static_cast<uint32_t>(output.player->playTimeMs);
    feederPoll(output);
    return static_cast<uint32_t>(output.player->playTimeMs) - before;  // 20 ms a rendered block, about
  }
  FakeDevice fake;
  std::vector<uint8_t> image;
  Song* song = nullptr;
};

TEST_F(Feeder, RendersEveryBlockTheDeviceHasLeft) {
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
    EXPECT_EQ(output.fillBlock.load(), s.fill) << s.bytes;
    EXPECT_EQ(output.playBlock.load(), s.fill) << s.bytes;
    EXPECT_NEAR(ms, s.renderedMs, 1) << s.bytes;
    // The query reports the record of the block being heard: rendered a ring ago.
    EXPECT_EQ(currentTimeMs(1), output.positionRecords[s.fill].timeMs);
  }
  EXPECT_EQ(output.staleBlocks.load(), 0u);
}

TEST_F(Feeder, CountsBlocksPlayedAgainAfterFallingBehind) {
  prepareWithoutThread();
  pollAt(kBlockBytes * 2);
  EXPECT_EQ(output.staleBlocks.load(), 0u);
  const uint32_t fill = output.fillBlock.load();
  // Held up for more than a ring: blocks 8, 9 and 10 replay old sound.
  pollAt(kBlockBytes * 10 + 8);
  EXPECT_EQ(output.staleBlocks.load(), 3u);
  EXPECT_EQ(output.fillBlock.load(), 10 % 6);
  EXPECT_NE(fill, 10u % 6);
  // The catch-up rendered only the slots up to the playing one; the two after it still hold
  // sound from before the stall when the device reaches them.
  pollAt(kBlockBytes * 12);
  EXPECT_EQ(output.staleBlocks.load(), 3u + 2u);
}

TEST_F(Feeder, PositionCounterWrapsWithoutAJump) {
  prepareWithoutThread();
  // Close below the 32-bit wrap, then just past it: the device moved on by two blocks.
  const uint64_t nearWrap = (uint64_t{1} << 32) - kBlockBytes;
  output.lastPositionBytes = static_cast<uint32_t>(nearWrap);
  output.playedFrames = nearWrap / 4;
  output.lastPlayingBlock = output.playedFrames / 884;
  for (int s = 0; s < 6; ++s) {
    uint64_t target = output.lastPlayingBlock + 1;
    while (target % 6 != static_cast<uint64_t>(s)) ++target;
    output.slotReady[s].store(target);
  }
  output.fillBlock.store(static_cast<int32_t>(output.lastPlayingBlock % 6));
  output.playBlock.store(output.fillBlock.load());
  pollAt(((uint64_t{1} << 32) + kBlockBytes) & 0xFFFFFFFF);
  EXPECT_EQ(output.fillBlock.load(), static_cast<int32_t>((output.lastPlayingBlock) % 6));
  EXPECT_EQ(output.lastPlayingBlock, (nearWrap + 2 * kBlockBytes) / 4 / 884);
  EXPECT_EQ(output.staleBlocks.load(), 0u);
}

TEST_F(Feeder, StartsTheDeviceAndAThreadThatStops) {
  startPlayback(song, 100);
  EXPECT_EQ(fake.plays.load(), 1);
  EXPECT_EQ(fake.ring, output.pcmRing);
  EXPECT_EQ(fake.ringBytes, 6u * kBlockBytes);
  // Play on for a while at real speed: the thread keeps up with the moving position.
  for (int i = 1; i <= 40; ++i) {
    fake.bytes.store(static_cast<uint32_t>(i * kBlockBytes / 2));
    sleepMs(2);
  }
  sleepMs(20);
  EXPECT_EQ(output.fillBlock.load(), static_cast<int32_t>((20) % 6));
  stopPlayback();
  EXPECT_EQ(output.feederExited.load(), 1);
  EXPECT_EQ(output.player, nullptr);
  EXPECT_EQ(output.positionRecords, nullptr);
  EXPECT_NE(output.pcmRing, nullptr);  // the device may still read it
  EXPECT_EQ(currentTimeMs(1), 0u);
}

TEST_F(Feeder, QueriesRunOnAnotherThreadWhilePlaying) {
  startPlayback(song, 100);
  std::atomic<bool> done{false};
  uint32_t lastTime = 0;
  bool monotonic = true;
  std::thread reader([&] {
    while (!done.load()) {
      const uint32_t t = currentTimeMs(1);
      monotonic &= t + 200 >= lastTime;  // a record may run a ring ahead while its block renders
      lastTime = std::max(lastTime, t);
      currentOrder(1);
      currentRow(1);
    }
  });
  for (int i = 1; i <= 60; ++i) {
    fake.bytes.store(static_cast<uint32_t>(i * kBlockBytes / 3));
    sleepMs(1);
  }
  done.store(true);
  reader.join();
  stopPlayback();
  EXPECT_TRUE(monotonic);
  EXPECT_GT(lastTime, 100u);
}

TEST_F(Feeder, StopWhileTheFeederRendersOrSleeps) {
  for (int round = 0; round < 20; ++round) {
    startPlayback(song, 100);
    // Odd rounds stop at once, possibly before the thread has run; even rounds mid-stream.
    if (round % 2 == 0) {
      for (int i = 1; i <= round; ++i) {
        fake.bytes.store(fake.bytes.load() + kBlockBytes * 3);
        std::this_thread::yield();
      }
    }
    stopPlayback();
    EXPECT_EQ(output.renderBusy.load(), 0);
    closeOutput();
    openOutputOn(fake.device(), 44100);
  }
}

// Once the song is freed nothing renders the ring: the device must stop, not loop its last
// blocks until the output is closed.
TEST_F(Feeder, FreeingTheSongStopsTheDevice) {
  startPlayback(song, 100);
  const int resetsBefore = fake.resets.load();
  fake.bytes.store(kBlockBytes * 2);
  sleepMs(10);
  freeSong(song);
  song = nullptr;
  EXPECT_GT(fake.resets.load(), resetsBefore);
  EXPECT_FALSE(currentStatus().playing);
}

// A second start stops the first song's feeder before the ring is made anew, and plays on.
TEST_F(Feeder, StartingWhilePlayingStopsTheSongPlaying) {
  Song* other = loadSong(image.data());
  startPlayback(song, 100);
  for (int round = 0; round < 10; ++round) {
    fake.bytes.store(fake.bytes.load() + kBlockBytes * 2);
    std::this_thread::yield();
    startPlayback(round % 2 == 0 ? other : song, 100);
    EXPECT_EQ(fake.ring, output.pcmRing);
    EXPECT_EQ(output.player->song, round % 2 == 0 ? other : song);
  }
  EXPECT_EQ(fake.plays.load(), 11);
  freeSong(other);  // stops whatever plays
}

TEST(FeederLifecycle, RepeatedStartsAndStopsLeakNothing) {
  const std::vector<uint8_t> image = busySong();
  FakeDevice fake;
  for (int round = 0; round < 30; ++round) {
    openOutputOn(fake.device(), 44100);
    Song* song = loadSong(image.data());
    startPlayback(song, 100);
    fake.bytes.store(static_cast<uint32_t>(round * kBlockBytes));
    sleepMs(round % 3);
    freeSong(song);  // waits for the render, stops the feeder, releases
    closeOutput();
  }
  EXPECT_EQ(fake.closes.load(), 30);
  EXPECT_EQ(output.pcmRing, nullptr);
}

}  // namespace
}  // namespace capsule
