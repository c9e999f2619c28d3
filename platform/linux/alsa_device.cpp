// The audio device on Linux: ALSA has no looping buffer, so a writer thread streams the ring
// into a small ALSA buffer at the pace the device plays it, and the play position is what was
// handed to ALSA less what ALSA says it still holds (at most half a ring of it).
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/audio_device.h"

namespace capsule {

namespace {

// ALSA's own buffer and its period: three 20 ms periods, so the writer and the sound server's
// client wake 50 times a second. The delay ALSA then reports stays within half the ring (60 ms),
// so the position it gives is exact.
constexpr unsigned kBufferMicros = 60000;
constexpr unsigned kPeriodMicros = 20000;

struct AlsaDevice {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  const int16_t* ring = nullptr;
  uint32_t ringFrames = 0;
  uint64_t wrapFrames = 0;  // the largest multiple of the ring whose bytes fit 32 bits
  pthread_t writer{};
  bool writing = false;
  std::atomic<bool> running{false};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> played{0};  // frames the device has played
  std::atomic<uint64_t> published{0};  // bumped by every position read
};

void silentErrors(const char*, int, const char*, int, const char*, ...) {}

// Frames ALSA (and a sound server behind it) still holds, at most half the ring.
uint64_t heldFrames(const AlsaDevice& d) {
  snd_pcm_sframes_t held = 0;
  if (snd_pcm_delay(d.pcm, &held) < 0 || held < 0) held = 0;
  // The delay ALSA reports can include a sound server's latency far beyond its own buffer.
  // The position may lag what was handed over by at most half the ring: then the blocks this
  // thread reads next were rendered for this pass of the ring, never the one before.
  return std::min<uint64_t>(static_cast<uint64_t>(held), d.ringFrames / 2);
}

// Pauses the stream where the device can: nothing handed over is lost. Else drops what ALSA
// holds and takes back what the position has not reached: the sound stops at once, and plays
// on from the first frame not counted as played (a sound server's frames beyond the
// position's reach are lost then).
uint64_t holdUntilResumed(AlsaDevice& d, uint64_t written) {
  if (snd_pcm_pause(d.pcm, 1) == 0) {
    d.paused.wait(true, std::memory_order_acquire);
    if (snd_pcm_pause(d.pcm, 0) != 0) snd_pcm_prepare(d.pcm);
    return written;
  }
  // Never behind a position already reported: the feeder counts on it only moving on.
  written = std::max(written - std::min(written, heldFrames(d)), d.played.load(std::memory_order_relaxed));
  snd_pcm_drop(d.pcm);
  d.played.store(written, std::memory_order_release);
  d.paused.wait(true, std::memory_order_acquire);
  snd_pcm_prepare(d.pcm);
  return written;
}

void* writeLoop(void* argument) {
  auto& d = *static_cast<AlsaDevice*>(argument);
  uint64_t written = 0;
  while (d.running.load(std::memory_order_acquire)) {
    if (d.paused.load(std::memory_order_acquire)) {
      written = holdUntilResumed(d, written);
      continue;
    }
    d.published.load(std::memory_order_acquire);  // see what the renderer wrote before asking
    const uint32_t at = static_cast<uint32_t>(written % d.ringFrames);
    const snd_pcm_uframes_t chunk = std::min<snd_pcm_uframes_t>(d.period, d.ringFrames - at);
    const snd_pcm_sframes_t done = snd_pcm_writei(d.pcm, d.ring + 2 * at, chunk);
    if (done < 0) {
      if (snd_pcm_recover(d.pcm, static_cast<int>(done), 1) < 0) break;
      continue;
    }
    written += static_cast<uint64_t>(done);
    const uint64_t now = written - std::min<uint64_t>(written, heldFrames(d));
    if (now > d.played.load(std::memory_order_relaxed)) d.played.store(now, std::memory_order_release);
  }
  return nullptr;
}

void stopWriter(AlsaDevice& d) {
  if (!d.writing) return;
  d.running.store(false, std::memory_order_release);
  d.paused.store(false, std::memory_order_release);
  d.paused.notify_all();
  snd_pcm_drop(d.pcm);  // wakes a write that waits for room
  pthread_join(d.writer, nullptr);
  d.writing = false;
}

void play(void* context, const int16_t* ring, uint32_t bytes) {
  auto& d = *static_cast<AlsaDevice*>(context);
  stopWriter(d);
  d.ring = ring;
  d.ringFrames = bytes / 4;
  if (d.ringFrames == 0) return;
  d.wrapFrames = ((uint64_t{1} << 32) / bytes) * d.ringFrames;
  d.played.store(0, std::memory_order_relaxed);
  snd_pcm_prepare(d.pcm);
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
  d.published.fetch_add(1, std::memory_order_acq_rel);
  if (d.wrapFrames == 0) return 0;
  return static_cast<uint32_t>((d.played.load(std::memory_order_acquire) % d.wrapFrames) * 4);
}

void pause(void* context, bool paused) {
  auto& d = *static_cast<AlsaDevice*>(context);
  d.paused.store(paused, std::memory_order_release);
  if (!paused) d.paused.notify_all();
}

void reset(void* context) { stopWriter(*static_cast<AlsaDevice*>(context)); }

void close(void* context) {
  auto* d = static_cast<AlsaDevice*>(context);
  stopWriter(*d);
  snd_pcm_close(d->pcm);
  delete d;
}

}  // namespace

bool openAudioDevice(int32_t rate, AudioDevice& device, char* reason, uint32_t reasonBytes) {
  snd_lib_error_set_handler(silentErrors);  // the player prints nothing while it works
  const char* name = std::getenv("CAPSULE_ALSA_DEVICE");
  if (name == nullptr || *name == '\0') name = "default";
  snd_pcm_t* pcm = nullptr;
  int error = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    std::snprintf(reason, reasonBytes, "%s: %s", name, snd_strerror(error));
    return false;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned bufferMicros = kBufferMicros, periodMicros = kPeriodMicros;
  snd_pcm_uframes_t period = 0;
  if ((error = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (error = snd_pcm_hw_params_set_channels(pcm, hw, 2)) < 0 ||
      (error = snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(rate), 0)) < 0 ||
      (error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferMicros, nullptr)) < 0 ||
      (error = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodMicros, nullptr)) < 0 ||
      (error = snd_pcm_hw_params(pcm, hw)) < 0 ||
      (error = snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0) {
    std::snprintf(reason, reasonBytes, "%s: %s", name, snd_strerror(error));
    snd_pcm_close(pcm);
    return false;
  }
  auto* d = new AlsaDevice;
  d->pcm = pcm;
  d->period = std::max<snd_pcm_uframes_t>(period, 32);
  device = {d, play, positionBytes, reset, close, pause};
  return true;
}

}  // namespace capsule
