// The length of one pass, by running the replayer tick by tick without mixing: a tick lasts
// samplesPerTick frames whatever the blocks, so the count is exact at the rate.
#include <algorithm>
#include <memory>
#include <new>

#include "mixer/voice_mixer.h"
#include "player/player.h"
#include "replayer/pass_tracker.h"
#include "replayer/sequencer_clock.h"
#include "song/memory.h"

namespace capsule {

namespace {

// The sequencer and the voices it drives, from the engine's pages, released on every way out.
struct Replayer {
  Sequencer sequencer;
  Voice voices[kVoiceCount];
};

struct ReleaseReplayer {
  void operator()(Replayer* r) const {
    r->~Replayer();
    freeBlock(r);
  }
};

}  // namespace

bool songDuration(const Song* song, int32_t rate, SongDuration& duration,
                  const std::atomic<bool>* cancel, uint64_t longestMs, double tempo,
                  EventSink* events) {
  if (song == nullptr || rate < kMinOutputRate || rate > kMaxOutputRate) return false;
  if (!isFactor(tempo)) return false;
  void* memory = allocZeroed(static_cast<uint32_t>(sizeof(Replayer)));
  if (memory == nullptr) return false;
  const std::unique_ptr<Replayer, ReleaseReplayer> owned(new (memory) Replayer{});
  Sequencer& sequencer = owned->sequencer;
  sequencer.song = song;
  sequencer.tickHandler = sequencerTick;
  sequencer.outputRate = rate;
  sequencer.tempoFactor = tempo;
  sequencer.events = events;
  for (float& gain : sequencer.channelGain) gain = 1.0f;
  for (int i = 0; i < kVoiceCount; ++i) {
    owned->voices[i].index = i;
    owned->voices[i].stepInteger = 1;  // as the mixer resets them
  }
  resetSequencer(sequencer, kDefaultGlobalVolume, owned->voices);
  duration = SongDuration{};
  std::fill(std::begin(duration.orderMs), std::end(duration.orderMs), kNeverReached);
  const auto toMs = [&](uint64_t frames) {
    return static_cast<uint32_t>(frames * 1000 / static_cast<uint64_t>(rate));
  };
  const uint64_t longest =
      std::min(longestMs, uint64_t{kLongestPassMs}) * static_cast<uint64_t>(rate) / 1000;
  constexpr uint64_t kTicksBetweenLooks = 4096;  // about a millisecond of work
  uint64_t frames = 0;
  for (uint64_t ticks = 1;; ++ticks) {
    if (cancel != nullptr && ticks % kTicksBetweenLooks == 0 &&
        cancel->load(std::memory_order_acquire))
      return false;
    if (events != nullptr) events->tickFrame = frames;
    if (sequencer.tick == 0) {
      if (rowEndsPass(sequencer)) break;
      uint32_t& first = duration.orderMs[nextOrderOf(sequencer) & 0xFF];
      if (first == kNeverReached) first = toMs(frames);
    }
    sequencer.tickHandler(&sequencer);
    frames += static_cast<uint64_t>(sequencer.samplesPerTick);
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
