// The audio device on Linux: ALSA has no looping buffer, so position reads top ALSA's buffer
// up from the ring, as far as the caller has the ring ready, and the play position is what was
// handed to ALSA less what ALSA says it still holds. No thread of its own: the caller's polls
// are the only wake-ups, every hand-over is a whole period or more, and ALSA is asked only
// when a block may have ended or a hand-over may be due. Each question to a sound server's
// plugin costs several system calls, which on a virtual machine cost more than the rest of
// the poll. Other threads only ask for a pause; the next position read carries it out, so the
// poller shares no lock of ours.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/audio_device.h"

namespace capsule {

namespace {

using Clock = std::chrono::steady_clock;

// ALSA's buffer holds about what the ring has ready past the position (100 ms), handed over in
// pieces of a third of it: the sound server's client wakes about 60 times a second (30
// requests, 30 hand-overs), and the position stays exact as long as the server's own latency
// leaves the buffer room (the ring cannot feed a sink that needs much more than 100 ms).
constexpr unsigned kBufferMicros = 100000;
constexpr unsigned kPeriodMicros = 33333;

struct AlsaDevice {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  uint32_t rate = 0;
  const int16_t* ring = nullptr;
  uint32_t ringFrames = 0;
  uint32_t blockFrames = 0;
  uint64_t wrapFrames = 0;  // the largest multiple of the ring whose bytes fit 32 bits
  uint64_t written = 0;     // frames handed to ALSA
  uint64_t lastRead = 0;    // the position the caller last read
  Clock::time_point askedAt{};  // when `played` and `room` were read from ALSA
  uint64_t room = 0;            // what ALSA had room for then
  bool asked = false;           // since play or a resume
  bool playing = false;
  bool paused = false;  // as applied: ALSA is only ever called from the thread that polls
  std::atomic<bool> pauseWanted{false};  // set from any thread, applied at the next poll
  uint64_t played = 0;  // frames the device has played
};

void silentErrors(const char*, int, const char*, int, const char*, ...) {}

// Frames ALSA (and a sound server behind it) still holds and room for more; after an underrun,
// everything handed over has been played.
bool heldAndRoom(AlsaDevice& d, snd_pcm_sframes_t& held, snd_pcm_sframes_t& room) {
  int error = snd_pcm_avail_delay(d.pcm, &room, &held);
  if (error < 0) {
    if (snd_pcm_recover(d.pcm, error, 1) < 0) return false;
    error = snd_pcm_avail_delay(d.pcm, &room, &held);
    if (error < 0) return false;
  }
  held = std::max<snd_pcm_sframes_t>(held, 0);
  return true;
}

// Moves the position on (never back: the feeder counts on it only moving on).
void notePlayed(AlsaDevice& d, snd_pcm_sframes_t held) {
  const uint64_t now = d.written - std::min(d.written, static_cast<uint64_t>(held));
  if (now > d.played) d.played = now;
}

// Frames of the ring ready past what was handed over: every block from the one the caller
// last read a position in to a whole ring after it.
uint64_t readyFrames(const AlsaDevice& d) {
  const uint64_t end = (d.lastRead / d.blockFrames) * d.blockFrames + d.ringFrames;
  return end - std::min(end, d.written);
}

uint64_t smallestHandOver(const AlsaDevice& d) {
  return std::min<uint64_t>(d.period, d.ringFrames / 2);
}

// Whether ALSA need be asked now: the position, running on at the rate since it was read, may
// have left its block, or ALSA may by now have room for a hand-over that is ready. Otherwise
// the position last read stands.
bool worthAsking(const AlsaDevice& d, Clock::time_point now) {
  if (!d.asked) return true;
  const uint64_t played = d.played;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - d.askedAt).count();
  const uint64_t since = static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)) * d.rate / 1000000;
  if ((played + since) / d.blockFrames != played / d.blockFrames) return true;
  return d.room < smallestHandOver(d) && std::min(readyFrames(d), d.room + since) >= smallestHandOver(d);
}

void ask(AlsaDevice& d, Clock::time_point now) {
  snd_pcm_sframes_t held = 0, room = 0;
  if (!heldAndRoom(d, held, room)) return;
  notePlayed(d, held);
  d.asked = true;
  d.askedAt = now;
  d.room = static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(room, 0));
}

// Hands ALSA what the ring has ready and it had room for when last asked (room only grows
// since), a whole period or more at a time.
void handOver(AlsaDevice& d) {
  uint64_t frames = std::min(readyFrames(d), d.room);
  if (frames < smallestHandOver(d)) return;
  d.room -= frames;
  while (frames > 0) {
    const uint32_t at = static_cast<uint32_t>(d.written % d.ringFrames);
    const snd_pcm_uframes_t chunk = std::min<uint64_t>(frames, d.ringFrames - at);
    const snd_pcm_sframes_t done = snd_pcm_writei(d.pcm, d.ring + 2 * at, chunk);
    if (done < 0) {
      snd_pcm_recover(d.pcm, static_cast<int>(done), 1);
      d.asked = false;
      return;
    }
    d.written += static_cast<uint64_t>(done);
    frames -= std::min<uint64_t>(frames, static_cast<uint64_t>(done));
    if (static_cast<snd_pcm_uframes_t>(done) < chunk) return;
  }
}

// Called while no position is read: before the poller starts.
void play(void* context, const int16_t* ring, uint32_t bytes, uint32_t blockBytes) {
  auto& d = *static_cast<AlsaDevice*>(context);
  snd_pcm_drop(d.pcm);
  d.ring = ring;
  d.ringFrames = bytes / 4;
  d.blockFrames = std::clamp<uint32_t>(blockBytes / 4, 1, std::max<uint32_t>(d.ringFrames, 1));
  d.playing = d.ringFrames > 0;
  d.paused = false;
  d.pauseWanted.store(false, std::memory_order_relaxed);
  d.asked = false;
  d.wrapFrames = d.playing ? ((uint64_t{1} << 32) / bytes) * d.ringFrames : 0;
  d.written = 0;
  d.lastRead = 0;
  d.played = 0;
  snd_pcm_prepare(d.pcm);
}

// Pauses the stream where the device can: nothing handed over is lost. Else drops what ALSA
// holds and takes back what the position has not reached: the sound stops at once and plays
// on from the first frame not counted as played.
void applyPause(AlsaDevice& d, bool paused) {
  d.paused = paused;
  d.asked = false;
  if (paused) {
    if (snd_pcm_pause(d.pcm, 1) == 0) return;
    snd_pcm_sframes_t held = 0, room = 0;
    if (heldAndRoom(d, held, room)) notePlayed(d, held);
    d.written = d.played;
    d.lastRead = d.written;
    snd_pcm_drop(d.pcm);
  } else if (snd_pcm_state(d.pcm) != SND_PCM_STATE_PAUSED || snd_pcm_pause(d.pcm, 0) != 0) {
    snd_pcm_prepare(d.pcm);
  }
}

// Wraps at a whole number of rings, so the position modulo the ring never jumps. A pause asked
// for since the last read takes effect here, on the one thread that calls ALSA while playing.
uint32_t positionBytes(void* context) {
  auto& d = *static_cast<AlsaDevice*>(context);
  if (d.playing) {
    const bool pauseWanted = d.pauseWanted.load(std::memory_order_relaxed);
    if (pauseWanted != d.paused) applyPause(d, pauseWanted);
  }
  if (d.playing && !d.paused) {
    const Clock::time_point now = Clock::now();
    if (worthAsking(d, now)) ask(d, now);
    handOver(d);
    d.lastRead = d.played;
  }
  if (d.wrapFrames == 0) return 0;
  return static_cast<uint32_t>((d.played % d.wrapFrames) * 4);
}

// From any thread: the next position read holds or resumes the stream (within one poll).
void pause(void* context, bool paused) {
  static_cast<AlsaDevice*>(context)->pauseWanted.store(paused, std::memory_order_relaxed);
}

// Called once the poller has stopped.
void reset(void* context) {
  auto& d = *static_cast<AlsaDevice*>(context);
  d.playing = false;
  snd_pcm_drop(d.pcm);
}

void close(void* context) {
  auto* d = static_cast<AlsaDevice*>(context);
  reset(d);
  snd_pcm_close(d->pcm);
  delete d;
}

}  // namespace

bool openAudioDevice(int32_t rate, AudioDevice& device, char* reason, uint32_t reasonBytes) {
  snd_lib_error_set_handler(silentErrors);  // the player prints nothing while it works
  const char* name = std::getenv("CAPSULE_ALSA_DEVICE");
  if (name == nullptr || *name == '\0') name = "default";
  snd_pcm_t* pcm = nullptr;
  // Non-blocking: a position read never waits for the device.
  int error = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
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
  d->rate = static_cast<uint32_t>(rate);
  device = {d, play, positionBytes, reset, close, pause};
  return true;
}

}  // namespace capsule
