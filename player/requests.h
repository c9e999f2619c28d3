// One-shot requests to a player: a jump, a change of the global volume, a fade and the sound
// effects, each a typed record. Callers on any thread add theirs to the player's mailbox under
// its lock; the renderer moves them out at its next tick or block and acts on each when it is
// due (a jump at its row, a fade at a block's start). A request waiting there is replaced by a
// later one of its kind (a jump, a fade, a sound channel's start) or adds up with it (volume
// changes, a sound's release). An output gathers its controls in the same record.
#pragma once

#include <algorithm>
#include <cstdint>

#include "replayer/sequencer.h"
#include "replayer/voice.h"
#include "song/pcm_sound.h"
#include "song/vocabulary.h"

namespace capsule {

struct RequestedJump {
  bool wanted = false;
  uint32_t order = 0, row = 0;
  JumpAt at = JumpAt::nextRow;
  uint32_t rowsPerBeat = 4;
};

struct RequestedFade {
  bool wanted = false;
  float gain = 1.0f;  // 0..1
  uint32_t ms = 0;
};

struct RequestedSound {
  bool play = false;     // start instrument at note on the sound channel
  bool release = false;  // key it off (right after the start, when both wait)
  uint8_t instrument = 0, note = 0, volume = 0;
  int32_t panning = 0;   // 0..255, or the sample's own
  uint64_t claim = 0;    // the claim on the channel it starts (PlayerState::soundClaims)
  const PcmSound* pcm = nullptr;  // a sound from PCM (its side `side`), else the instrument
  uint8_t side = 0;
  int32_t partner = -1;  // the channel of a stereo sound's other side
};

struct Requests {
  enum class Kind : uint8_t { none, jump, volume, fade, sound };

  RequestedJump jump;
  int32_t volumeDelta = 0;  // held within what can matter
  RequestedFade fade;
  RequestedSound sounds[kSoundChannels];

  bool any() const {
    if (jump.wanted || volumeDelta != 0 || fade.wanted) return true;
    for (const RequestedSound& sound : sounds)
      if (sound.play || sound.release) return true;
    return false;
  }

  // `later`, given after these.
  void add(const Requests& later) {
    if (later.jump.wanted) jump = later.jump;
    volumeDelta =
        std::clamp(volumeDelta + later.volumeDelta, -kMaxGlobalVolume, kMaxGlobalVolume);
    if (later.fade.wanted) fade = later.fade;
    for (int slot = 0; slot < kSoundChannels; ++slot) {
      const RequestedSound& sound = later.sounds[slot];
      if (sound.play) sounds[slot] = sound;
      if (sound.release) sounds[slot].release = true;
    }
  }
};

// A request given for a frame of the song's stream (the frames since the last restart or seek):
// a fade acts from that very frame, the others at the first tick at or after it, as the song's
// own effects act. One request of one kind, as the untimed calls give it.
struct TimedRequest {
  uint64_t frame = 0;
  Requests::Kind kind = Requests::Kind::none;
  uint8_t slot = 0;  // a sound's channel
  RequestedJump jump;
  int32_t volumeDelta = 0;
  RequestedFade fade;
  RequestedSound sound;

  // As the untimed requests, to add to those waiting.
  Requests asRequests() const {
    Requests r;
    if (kind == Requests::Kind::jump) r.jump = jump;
    if (kind == Requests::Kind::volume) r.volumeDelta = volumeDelta;
    if (kind == Requests::Kind::fade) r.fade = fade;
    if (kind == Requests::Kind::sound) r.sounds[slot] = sound;
    return r;
  }
};

// Timed requests in the order of their frames (those of one frame in the order given).
template <uint32_t Capacity>
struct TimedRequests {
  TimedRequest list[Capacity];
  uint32_t count = 0;

  bool full() const { return count == Capacity; }
  bool add(const TimedRequest& r) {
    if (full()) return false;
    uint32_t at = count;
    while (at > 0 && list[at - 1].frame > r.frame) {
      list[at] = list[at - 1];
      --at;
    }
    list[at] = r;
    ++count;
    return true;
  }
  void removeAt(uint32_t at) {
    for (uint32_t i = at + 1; i < count; ++i) list[i - 1] = list[i];
    --count;
  }
};

inline constexpr uint32_t kTimedRequests = 64;

}  // namespace capsule
