// The length of one pass, by running the replayer tick by tick without mixing: a tick lasts
// samplesPerTick frames whatever the blocks, so the count is exact at the rate.
#include <algorithm>
#include <memory>

#include "player/player.h"
#include "replayer/pass_tracker.h"

namespace capsule {

bool songDuration(const Song* song, int32_t rate, SongDuration& duration, const std::atomic<bool>* cancel,
                  uint64_t longestMs) {
  const std::unique_ptr<PlayerState, void (*)(PlayerState*)> owned(createPlayer(song, rate), freePlayer);
  if (owned == nullptr) return false;
  PlayerState& player = *owned;
  duration = SongDuration{};
  std::fill(std::begin(duration.orderMs), std::end(duration.orderMs), kNeverReached);
  const auto toMs = [&](uint64_t frames) { return static_cast<uint32_t>(frames * 1000 / static_cast<uint64_t>(rate)); };
  const uint64_t longest = std::min(longestMs, uint64_t{kLongestPassMs}) * static_cast<uint64_t>(rate) / 1000;
  constexpr uint64_t kTicksBetweenLooks = 4096;  // about a millisecond of work
  uint64_t frames = 0;
  for (uint64_t ticks = 1;; ++ticks) {
    if (cancel != nullptr && ticks % kTicksBetweenLooks == 0 && cancel->load(std::memory_order_acquire)) return false;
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
