// Memory running out at every allocation in turn: loading gives a whole song or none, a player
// is whole or not made, and starting playback plays nothing rather than part of a song. This
// program supplies the page allocator itself, failing once a set number of allocations is used.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "capsule/capsule.h"
#include "output/output.h"
#include "output/output_state.h"
#include "platform/pages.h"
#include "player/checkpoints.h"
#include "player/player.h"
#include "song/song_loader.h"
#include "tests/fake_device.h"
#include "tests/fixtures/edge_songs.h"
#include "tools/library/offline_render.h"
#include "songs/builder/song_builder.h"

namespace capsule {

namespace {
std::atomic<int> allocationsLeft{-1};  // -1: no limit
}  // namespace

void* allocatePages(uint32_t size) {
  if (allocationsLeft.load() == 0) return nullptr;
  if (allocationsLeft.load() > 0) allocationsLeft.fetch_sub(1);
  constexpr size_t kPage = 4096;
  void* block = std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage);
  return block;
}

void releasePages(void* block) { std::free(block); }

namespace {

// Runs `attempt` with 0, 1, 2, ... allocations allowed until it no longer runs out.
template <typename Attempt>
int untilMemoryIsEnough(Attempt attempt) {
  for (int allowed = 0; allowed < 10000; ++allowed) {
    allocationsLeft.store(allowed);
    const bool ranOut = !attempt();
    const bool limited = allocationsLeft.load() == 0;
    allocationsLeft.store(-1);
    if (!ranOut && !limited) return allowed;
    if (!ranOut && limited) continue;  // it fitted exactly: one more to be sure
  }
  ADD_FAILURE() << "never had enough memory";
  return -1;
}

TEST(OutOfMemory, LoadingGivesAWholeSongOrNone) {
  const std::vector<uint8_t> image = fixture::buildSongImage(fixture::everyLoopKindSong());
  tools::RenderRequest request;
  request.blocks = 40;
  const std::vector<int16_t> reference = tools::renderSongImage(image.data(), request).pcm;
  int partial = 0;
  const int needed = untilMemoryIsEnough([&] {
    Song* song = loadSong(image.data());
    if (song == nullptr) return false;
    allocationsLeft.store(-1);
    PlayerState* player = createPlayer(song, 44100);
    std::vector<int16_t> pcm(reference.size());
    renderS16(*player, pcm.data(), static_cast<uint32_t>(pcm.size() / 2));
    partial += pcm != reference;
    freePlayer(player);
    releaseSong(song);
    return true;
  });
  EXPECT_GT(needed, 5);  // the song's own records, the patterns and every sample
  EXPECT_EQ(partial, 0) << "a song loaded in part";
}

TEST(OutOfMemory, APlayerIsWholeOrNotMade) {
  const std::vector<uint8_t> image = fixture::buildSongImage(fixture::everyLoopKindSong());
  Song* song = loadSong(image.data());
  untilMemoryIsEnough([&] {
    PlayerState* player = createPlayer(song, 44100);
    if (player == nullptr) return false;
    std::vector<int16_t> pcm(2 * 1000);
    renderS16(*player, pcm.data(), 1000);
    freePlayer(player);
    return true;
  });
  releaseSong(song);
}

TEST(OutOfMemory, PlayingSaysSoAndPlaysNothingRatherThanPart) {
  const std::vector<uint8_t> image = fixture::buildSongImage(fixture::everyLoopKindSong());
  Song* song = loadSong(image.data());
  FakeDevice fake;
  OutputState* output = createOutputOn(fake.device(), 44100, kDefaultLatencyMs);
  ASSERT_NE(output, nullptr);
  untilMemoryIsEnough([&] {
    const Error error = playOutput(*output, song, 100);
    const bool started = error == Error::none;
    EXPECT_EQ(outputStatus(*output).playing, started);
    EXPECT_EQ(stopOutput(*output), started ? Error::none : Error::state);
    if (!started) {
      EXPECT_EQ(error, Error::memory);
    }
    return started;
  });
  freeOutput(output);
  releaseSong(song);
}

// A song queued while memory runs out is queued whole or not at all, and says so; a seek with no
// room to keep checkpoints in is as exact as ever, and keeps none.
TEST(OutOfMemory, AQueuedSongIsWholeOrNoneAndSeeksNeedNoRoomToKeep) {
  const std::vector<uint8_t> image = fixture::buildSongImage(fixture::everyLoopKindSong());
  Song* song = loadSong(image.data());
  FakeDevice fake;
  OutputState* output = createOutputOn(fake.device(), 44100, kDefaultLatencyMs);
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(playOutput(*output, song, 100), Error::none);
  untilMemoryIsEnough([&] {
    const uint32_t before = outputStatus(*output).songsQueued;
    const Error error = queueOutputSong(*output, song, 0, JumpAt::songEnd, 4, 0);
    const uint32_t queued = outputStatus(*output).songsQueued;
    if (error != Error::none) {
      EXPECT_EQ(error, Error::memory);
      EXPECT_EQ(queued, before);
      return false;
    }
    EXPECT_EQ(queued, before + 1);
    return true;
  });
  EXPECT_EQ(stopOutput(*output), Error::none);
  freeOutput(output);

  PlayerState* player = createPlayer(song, 44100);
  PlayerState* reference = createPlayer(song, 44100);
  ASSERT_NE(player, nullptr);
  ASSERT_NE(reference, nullptr);
  std::vector<int16_t> got(2 * 2000), expected(2 * 2000);
  allocationsLeft.store(0);
  EXPECT_EQ(seekToFrame(*player, 10 * 44100), Error::none);
  renderS16(*player, got.data(), 2000);
  allocationsLeft.store(-1);
  EXPECT_EQ(checkpointBytes(*player), 0u);
  reference->checkpointLimit = 0;
  EXPECT_EQ(seekToFrame(*reference, 10 * 44100), Error::none);
  renderS16(*reference, expected.data(), 2000);
  EXPECT_EQ(got, expected);
  freePlayer(reference);
  freePlayer(player);
  releaseSong(song);
}

}  // namespace
}  // namespace capsule
