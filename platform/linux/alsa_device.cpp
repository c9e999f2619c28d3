// The audio device on Linux: ALSA has no looping buffer, so a writer thread streams the ring
// into a small ALSA buffer at the pace the device plays it, a period at a time, copying a block
// only once the renderer has finished it for that place in the stream. A late block is waited
// for while ALSA still holds sound to play; when it would run dry, the block plays as silence
// and is counted. The play position is what was handed to ALSA less what ALSA says it still
// holds (at most half a ring of it), taken at each write and carried on by the clock until the
// next.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audio_device.h"
#include "platform/linux/alsa_library.h"

namespace capsule {

namespace {

// ALSA's own buffer is what the output asks for (half its ring: three 20 ms periods for the
// entry program's six blocks), in 20 ms periods, so the writer and the sound server's client wake
// 50 times a second. The delay ALSA then reports stays within half the ring, so the position it
// gives is exact; a longer buffer rides out a longer stall of this process.
constexpr unsigned kPeriodMicros = 20000;

constexpr int64_t kNoClock = INT64_MIN;  // the position stands still: not playing

struct AlsaDevice {
  const AlsaLibrary* alsa = nullptr;
  snd_pcm_t* pcm = nullptr;
  int32_t rate = 0;
  snd_pcm_uframes_t period = 0;
  std::vector<int16_t> staging;  // a period that runs across the ring's end, made contiguous
  const int16_t* ring = nullptr;
  uint32_t ringFrames = 0;
  RingSlots slots{};  // what the renderer has finished; a single always-ready slot without one
  uint64_t wrapFrames = 0;  // the largest multiple of the ring whose bytes fit 32 bits
  pthread_t writer{};
  bool writing = false;
  std::atomic<bool> running{false};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> played{
      0};  // frames the device has played, by ALSA's count at the last write
  std::atomic<uint64_t> handed{0};        // frames handed to ALSA: the position never passes it
  std::atomic<int64_t> origin{kNoClock};  // when frame 0 would have played, monotonic ns
  std::atomic<uint64_t> reported{0};      // the furthest position handed out
  std::atomic<uint64_t> silenced{0};      // frames handed over as silence in place of a late block
  std::atomic<bool> failed{false};        // a write failed beyond recovery: the device is gone
};

// How often the writer looks again for a late block.
constexpr long kLateBlockPollNanos = 1000000;

void silentErrors(const char*, int, const char*, int, const char*, ...) {}

int64_t nowNanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Between writes the position goes on by the clock, within what was handed over.
uint64_t clockPosition(const AlsaDevice& d) {
  const uint64_t played = d.played.load(std::memory_order_acquire);
  const int64_t origin = d.origin.load(std::memory_order_acquire);
  if (origin == kNoClock) return played;
  const int64_t since = nowNanos() - origin;
  if (since <= 0) return played;
  const auto byClock = static_cast<uint64_t>(static_cast<double>(since) * 1e-9 * d.rate);
  // At most a period on: the next write, due by then, brings ALSA's count. A device that stalls
  // (a sound server still starting) holds the position there instead of the clock running on.
  const uint64_t reach = std::min(d.handed.load(std::memory_order_acquire), played + d.period);
  return std::max(played, std::min(byClock, reach));
}

// ALSA's count after a write: `written` frames handed over, of which `played` were heard.
void anchor(AlsaDevice& d, uint64_t written, uint64_t played) {
  d.handed.store(written, std::memory_order_release);
  d.played.store(played, std::memory_order_release);
  d.origin.store(nowNanos() - static_cast<int64_t>(static_cast<double>(played) * 1e9 / d.rate),
                 std::memory_order_release);
}

// Holds the position at what was played by ALSA's count or the clock's, whichever is further.
void stopClock(AlsaDevice& d, uint64_t played) {
  d.played.store(std::max(played, clockPosition(d)), std::memory_order_release);
  d.origin.store(kNoClock, std::memory_order_release);
}

// Of the `written` frames handed over, those played by ALSA's count: less what ALSA (and a
// sound server behind it) still holds, at most half the ring.
uint64_t playedOf(const AlsaDevice& d, uint64_t written) {
  snd_pcm_sframes_t held = 0;
  if (d.alsa->snd_pcm_delay(d.pcm, &held) < 0 || held < 0) held = 0;
  // The delay ALSA reports can include a sound server's latency far beyond its own buffer.
  // The position may lag what was handed over by at most half the ring: then the blocks this
  // thread reads next were rendered for this pass of the ring, never the one before.
  return written - std::min<uint64_t>({written, static_cast<uint64_t>(held), d.ringFrames / 2});
}

// Pauses the stream where the device can: nothing handed over is lost. Else drops what ALSA
// holds and takes back what the position has not reached: the sound stops at once, and plays
// on from the first frame not counted as played (a sound server's frames beyond the
// position's reach are lost then).
uint64_t holdUntilResumed(AlsaDevice& d, uint64_t written) {
  if (d.alsa->snd_pcm_pause(d.pcm, 1) == 0) {
    stopClock(d, playedOf(d, written));
    d.paused.wait(true, std::memory_order_acquire);
    if (d.alsa->snd_pcm_pause(d.pcm, 0) != 0) d.alsa->snd_pcm_prepare(d.pcm);
    anchor(d, written, playedOf(d, written));
    return written;
  }
  stopClock(d, playedOf(d, written));
  // Never behind a position already reported: the feeder counts on it only moving on.
  written = std::max(d.played.load(std::memory_order_relaxed),
                     d.reported.load(std::memory_order_acquire));
  d.alsa->snd_pcm_drop(d.pcm);
  d.played.store(written, std::memory_order_release);
  d.handed.store(written, std::memory_order_release);
  d.paused.wait(true, std::memory_order_acquire);
  d.alsa->snd_pcm_prepare(d.pcm);
  return written;
}

bool blockReady(const AlsaDevice& d, uint64_t block) {
  return d.slots.slots == nullptr ||
         d.slots.slots[block % d.slots.count].load(std::memory_order_acquire) == block;
}

// Whether every block that frames [from, from + frames) of the stream fall in is ready.
bool chunkReady(const AlsaDevice& d, uint64_t from, uint64_t frames) {
  for (uint64_t b = from / d.slots.blockFrames; b <= (from + frames - 1) / d.slots.blockFrames; ++b)
    if (!blockReady(d, b)) return false;
  return true;
}

// Waits for the chunk's blocks while ALSA still holds more than a period to play: a feeder a
// little late costs nothing heard. False once ALSA is about to run dry, or playing stops.
bool waitForChunk(AlsaDevice& d, uint64_t from, uint64_t frames) {
  while (!chunkReady(d, from, frames)) {
    snd_pcm_sframes_t held = 0;
    if (d.alsa->snd_pcm_delay(d.pcm, &held) < 0 || held <= static_cast<snd_pcm_sframes_t>(d.period))
      return false;
    if (!d.running.load(std::memory_order_acquire) || d.paused.load(std::memory_order_acquire))
      return false;
    const timespec pollTime{0, kLateBlockPollNanos};
    nanosleep(&pollTime, nullptr);
  }
  return true;
}

// Stream frames [from, from + frames) made contiguous in the staging buffer: each block from the
// ring if the renderer has finished it for this place, else silence, counted.
const int16_t* stage(AlsaDevice& d, uint64_t from, uint64_t frames) {
  uint64_t done = 0;
  while (done < frames) {
    const uint64_t at = from + done;
    const uint64_t block = at / d.slots.blockFrames;
    const uint64_t run = std::min(frames - done, (block + 1) * d.slots.blockFrames - at);
    int16_t* to = d.staging.data() + 2 * done;
    if (blockReady(d, block)) {  // checked before the copy: the copy then reads a finished block
      std::memcpy(to, d.ring + 2 * (at % d.ringFrames), 4 * run);
    } else {
      std::memset(to, 0, 4 * run);
      d.silenced.fetch_add(run, std::memory_order_relaxed);
    }
    done += run;
  }
  return d.staging.data();
}

void* writeLoop(void* argument) {
  auto& d = *static_cast<AlsaDevice*>(argument);
  uint64_t written = 0;
  while (d.running.load(std::memory_order_acquire)) {
    if (d.paused.load(std::memory_order_acquire)) {
      written = holdUntilResumed(d, written);
      continue;
    }
    const uint32_t at = static_cast<uint32_t>(written % d.ringFrames);
    // A write never reads more than the ring, whatever period the device took.
    const snd_pcm_uframes_t chunk = std::min<snd_pcm_uframes_t>(d.period, d.ringFrames);
    // Blocks never cross the ring's end, so a chunk that does is staged, as is a late one: one
    // write either way, not a short one before it.
    const bool ready = waitForChunk(d, written, chunk);
    if (!d.running.load(std::memory_order_acquire)) break;
    if (d.paused.load(std::memory_order_acquire)) continue;
    const int16_t* from =
        ready && d.ringFrames - at >= chunk ? d.ring + 2 * at : stage(d, written, chunk);
    const snd_pcm_sframes_t done = d.alsa->snd_pcm_writei(d.pcm, from, chunk);
    if (done < 0) {
      if (d.alsa->snd_pcm_recover(d.pcm, static_cast<int>(done), 1) < 0) {
        d.failed.store(true, std::memory_order_release);  // the output hears of it
        break;
      }
      continue;
    }
    written += static_cast<uint64_t>(done);
    anchor(d, written, playedOf(d, written));
  }
  return nullptr;
}

void stopWriter(AlsaDevice& d) {
  if (!d.writing) return;
  d.running.store(false, std::memory_order_release);
  d.paused.store(false, std::memory_order_release);
  d.paused.notify_all();
  d.alsa->snd_pcm_drop(d.pcm);  // wakes a write that waits for room
  pthread_join(d.writer, nullptr);
  d.writing = false;
  stopClock(d, 0);
}

void play(void* context, const int16_t* ring, uint32_t bytes, const RingSlots* slots) {
  auto& d = *static_cast<AlsaDevice*>(context);
  stopWriter(d);
  d.ring = ring;
  d.ringFrames = bytes / 4;
  if (d.ringFrames == 0) return;
  d.slots =
      slots != nullptr && slots->count > 0 && slots->blockFrames * slots->count == d.ringFrames
          ? *slots
          : RingSlots{nullptr, d.ringFrames, 1};
  d.silenced.store(0, std::memory_order_relaxed);
  d.wrapFrames = ((uint64_t{1} << 32) / bytes) * d.ringFrames;
  d.played.store(0, std::memory_order_relaxed);
  d.handed.store(0, std::memory_order_relaxed);
  d.reported.store(0, std::memory_order_relaxed);
  d.staging.assign(2 * std::min<size_t>(d.period, d.ringFrames), 0);
  d.alsa->snd_pcm_prepare(d.pcm);
  d.running.store(true, std::memory_order_release);
  if (pthread_create(&d.writer, nullptr, writeLoop, &d) != 0) return;
  d.writing = true;
  pthread_setname_np(d.writer, "alsa-writer");
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  pthread_setschedparam(d.writer, SCHED_FIFO, &param);  // refused without the right: fine
}

// Wraps at a whole number of rings, so the position modulo the ring never jumps.
uint32_t positionBytes(void* context) {
  auto& d = *static_cast<AlsaDevice*>(context);
  if (d.wrapFrames == 0) return 0;
  uint64_t frames = clockPosition(d);
  uint64_t before = d.reported.load(std::memory_order_acquire);
  // Release and acquire: a position passed on through another thread's read still comes after
  // the writes that handed it over, which is what lets the renderer reuse those blocks.
  while (frames > before &&
         !d.reported.compare_exchange_weak(before, frames, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
  }
  frames = std::max(frames, before);  // never back: the feeder counts on it only moving on
  return static_cast<uint32_t>((frames % d.wrapFrames) * 4);
}

void pause(void* context, bool paused) {
  auto& d = *static_cast<AlsaDevice*>(context);
  d.paused.store(paused, std::memory_order_release);
  if (!paused) d.paused.notify_all();
}

void reset(void* context) { stopWriter(*static_cast<AlsaDevice*>(context)); }

uint64_t silencedFrames(void* context) {
  return static_cast<AlsaDevice*>(context)->silenced.load(std::memory_order_relaxed);
}

bool lost(void* context) {
  return static_cast<AlsaDevice*>(context)->failed.load(std::memory_order_acquire);
}

void close(void* context) {
  auto* d = static_cast<AlsaDevice*>(context);
  stopWriter(*d);
  d->alsa->snd_pcm_close(d->pcm);
  delete d;
}

}  // namespace

bool openAudioDevice(int32_t rate, uint32_t bufferMs, AudioDevice& device, char* reason,
                     uint32_t reasonBytes) {
  const char* why = "";
  const AlsaLibrary* alsa = alsaLibrary(&why);
  if (alsa == nullptr) {
    std::snprintf(reason, reasonBytes, "%s", why);
    return false;
  }
  alsa->snd_lib_error_set_handler(silentErrors);  // the player prints nothing while it works
  const char* name = std::getenv("CAPSULE_ALSA_DEVICE");
  if (name == nullptr || *name == '\0') name = "default";
  snd_pcm_t* pcm = nullptr;
  int error = alsa->snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    std::snprintf(reason, reasonBytes, "%s: %s", name, alsa->snd_strerror(error));
    return false;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  if ((error = alsa->snd_pcm_hw_params_malloc(&hw)) < 0) {
    std::snprintf(reason, reasonBytes, "%s: %s", name, alsa->snd_strerror(error));
    alsa->snd_pcm_close(pcm);
    return false;
  }
  unsigned bufferMicros = bufferMs * 1000, periodMicros = kPeriodMicros;
  snd_pcm_uframes_t period = 0;
  if ((error = alsa->snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (error = alsa->snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (error = alsa->snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (error = alsa->snd_pcm_hw_params_set_channels(pcm, hw, 2)) < 0 ||
      (error = alsa->snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(rate), 0)) < 0 ||
      (error = alsa->snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferMicros, nullptr)) < 0 ||
      (error = alsa->snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodMicros, nullptr)) < 0 ||
      (error = alsa->snd_pcm_hw_params(pcm, hw)) < 0 ||
      (error = alsa->snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0) {
    std::snprintf(reason, reasonBytes, "%s: %s", name, alsa->snd_strerror(error));
    alsa->snd_pcm_hw_params_free(hw);
    alsa->snd_pcm_close(pcm);
    return false;
  }
  alsa->snd_pcm_hw_params_free(hw);
  auto* d = new AlsaDevice;
  d->alsa = alsa;
  d->pcm = pcm;
  d->rate = rate;
  d->period = std::max<snd_pcm_uframes_t>(period, 32);
  device = {d, play, positionBytes, reset, close, pause, silencedFrames, lost};
  return true;
}

}  // namespace capsule
