// The length of one pass, by running the replayer tick by tick without mixing: a tick lasts
// samplesPerTick frames whatever the blocks, so the count is exact at the rate.
#include <algorithm>
#include <memory>

#include "capsule/capsule.h"
#include "replayer/pass_tracker.h"
#include "replayer/player.h"

namespace capsule {

bool songDuration(const Song* song, int32_t rate, SongDuration& duration) {
  const std::unique_ptr<Player, void (*)(Player*)> owned(createPlayer(song, rate), freePlayer);
  if (owned == nullptr) return false;
  Player& player = *owned;
  duration = SongDuration{};
  std::fill(std::begin(duration.orderMs), std::end(duration.orderMs), kNeverReached);
  const auto toMs = [&](uint64_t frames) { return static_cast<uint32_t>(frames * 1000 / static_cast<uint64_t>(rate)); };
  const uint64_t longest = uint64_t{kLongestPassMs} * static_cast<uint64_t>(rate) / 1000;
  uint64_t frames = 0;
  for (;;) {
    if (player.tick == 0) {
      if (rowEndsPass(player)) break;
      uint32_t& first = duration.orderMs[nextOrderOf(player) & 0xFF];
      if (first == kNeverReached) first = toMs(frames);
    }
    player.tickHandler(&player);
    frames += static_cast<uint64_t>(player.samplesPerTick);
    if (frames >= longest) {
      duration.endless = true;
      frames = longest;
      break;
    }
  }
  duration.frames = frames;
  duration.ms = toMs(frames);
  return true;
}

}  // namespace capsule
