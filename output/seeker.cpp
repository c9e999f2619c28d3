#include "output/seeker.h"

#include "platform/threads.h"
#include "player/player.h"

namespace capsule {

namespace {

constexpr uint32_t kSpareWaitMs = 1;  // until the feeder's next poll gives the other player back

// The player not heard, once the feeder has given it back; null when asked to stop first.
PlayerState* takeSpare(OutputState& o) {
  for (;;) {
    if (PlayerState* spare = o.seekSpare.exchange(nullptr, std::memory_order_acq_rel)) return spare;
    if (o.stopRequested.load(std::memory_order_acquire) != 0) return nullptr;
    sleepMs(kSpareWaitMs);
  }
}

uint32_t seekerThread(void* argument) {
  OutputState& o = *static_cast<OutputState*>(argument);
  for (;;) {
    const uint64_t request = o.seekRequest.exchange(0, std::memory_order_acq_rel);
    if (request == 0) {
      // Ends, unless a request came in between and no new thread was started for it.
      o.seekerRunning.store(false, std::memory_order_release);
      if (o.seekRequest.load(std::memory_order_acquire) == 0 || o.seekerRunning.exchange(true))
        return 0;
      continue;
    }
    o.seekCancel.store(false, std::memory_order_release);
    if (o.seekRequest.load(std::memory_order_acquire) != 0) continue;  // already replaced
    PlayerState* spare = takeSpare(o);
    if (spare == nullptr) return 0;
    (void)switchSong(*spare, *o.songHeard.load(std::memory_order_acquire));
    if (seekToFrame(*spare, request - 1, &o.seekCancel) == Error::none) {
      o.seekReady.store(spare, std::memory_order_release);
    } else {
      o.seekSpare.store(spare, std::memory_order_release);  // replaced or stopped: not heard
    }
  }
}

}  // namespace

Error requestSeek(OutputState& o, uint64_t frame) {
  o.seekRequest.store(frame + 1, std::memory_order_release);
  o.seekCancel.store(true, std::memory_order_release);
  if (o.seekerRunning.exchange(true, std::memory_order_acq_rel))
    return Error::none;              // it takes this one too
  joinThread(o.seekerThreadHandle);  // the last one, ended or about to
  o.seekerStart = {seekerThread, &o};
  o.seekerThreadHandle = startThread(&o.seekerStart);
  if (o.seekerThreadHandle.handle != nullptr) return Error::none;
  o.seekRequest.store(0, std::memory_order_release);
  o.seekerRunning.store(false, std::memory_order_release);
  return Error::memory;
}

void stopSeeks(OutputState& o) {
  o.seekRequest.store(0, std::memory_order_release);
  o.seekCancel.store(true, std::memory_order_release);
  joinThread(o.seekerThreadHandle);
  o.seekerRunning.store(false, std::memory_order_release);
}

}  // namespace capsule
