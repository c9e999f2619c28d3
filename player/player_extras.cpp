// The listener's stages of a player: the requests other threads leave (jumps, volume changes,
// tempo and pitch, sound effects, channel settings, fades), the listener's gains and width on
// the mixed block, the sound effects apart from the song, and the block's levels. A table the
// library's players carry; the entry program's players play the song as written and link none
// of it.
#include "player/player_extras.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mixer/voice_mixer.h"
#include "player/block_renderer.h"
#include "player/checkpoints.h"
#include "player/player.h"
#include "replayer/pass_tracker.h"
#include "replayer/sequencer_clock.h"
#include "replayer/sound_effects.h"
#include "replayer/voice_update.h"

namespace capsule {

namespace {

// The listener's mute, solo and gains into each channel's gain; a channel whose gain changes
// moves its voice's targets at once, and the voice ramps to them.
void applyChannelSettings(PlayerState& player) {
  const ListenerSettings& heard = player.heard;
  for (int c = 0; c < kMaxChannels; ++c) {
    const uint32_t bit = uint32_t{1} << c;
    // Solo wins over mute, as in trackers: while any channel is solo, those alone sound.
    const bool silenced = heard.solo != 0 ? (heard.solo & bit) == 0 : (heard.muted & bit) != 0;
    const float gain = silenced ? 0.0f : heard.channelGain[c];
    if (gain == player.sequencer.channelGain[c]) continue;
    player.sequencer.channelGain[c] = gain;
    if (player.sequencer.channels[c].voice != nullptr)
      setGains(*player.sequencer.channels[c].voice, gain, player.sequencer.rendition);
  }
}

// A gain in dB as a factor (here with the stages that apply it: the only powers of ten the
// engine takes); 0 dB is exactly 1, the mix as it is.
float factorOf(float db) {
  return db == 0.0f ? 1.0f : static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// The listener's settings as last published, when they changed, into `heard`: what acts on a
// block is read there where it acts; what acts on the song (the channels' gains, the tempo,
// the pitch) waits for the next tick boundary, applyTickSettings.
void takeSettings(PlayerState& player) {
  const uint32_t version = player.publishedSettings.version();
  if (version == player.heardVersion) return;
  player.heardVersion = version;
  const ListenerSettings before = player.heard;
  player.heard = player.publishedSettings.read();
  // A change of course after the start leaves the run unkept (checkpoints.h).
  if (player.songFrames != 0 && !sameCourse(before, player.heard)) player.runKept = false;
  player.gainFactor = factorOf(player.heard.gainDb);
  player.soundGainFactor = factorOf(player.heard.soundGainDb);
  player.tickSettingsPending = true;
}

void applyTickSettings(PlayerState& player) {
  takeSettings(player);
  if (!player.tickSettingsPending) return;
  player.tickSettingsPending = false;
  applyChannelSettings(player);
  Sequencer& sequencer = player.sequencer;
  if (player.heard.tempo != sequencer.tempoFactor) {
    sequencer.tempoFactor = player.heard.tempo;
    setTempo(sequencer, sequencer.tempo);
  }
  if (player.heard.pitch != sequencer.pitchFactor) {
    sequencer.pitchFactor = player.heard.pitch;
    sequencer.pitchChanged = true;  // every voice update of this tick takes the new pitch
  }
}

// The requests other threads left, moved into the renderer's pending ones. The renderer never
// waits: while a caller holds the lock they stay for the next tick or block.
void takeRequestsGiven(PlayerState& player) {
  if (!player.requestsGiven.load(std::memory_order_acquire)) return;
  if (!player.requestsLock.tryLock()) return;
  player.requestsGiven.store(false, std::memory_order_relaxed);  // set under the lock
  if (player.requests.any() || player.timed.count != 0)
    player.runKept = false;  // the song no longer plays as written
  player.pending.add(player.requests);
  player.requests = Requests{};
  uint32_t moved = 0;  // what does not fit waits with the callers
  while (moved < player.timed.count && player.timedPending.add(player.timed.list[moved])) ++moved;
  for (uint32_t i = moved; i < player.timed.count; ++i)
    player.timed.list[i - moved] = player.timed.list[i];
  player.timed.count -= moved;
  if (player.timed.count != 0) player.requestsGiven.store(true, std::memory_order_relaxed);
  player.requestsLock.unlock();
}

// A fade from the gain the master gain has reached.
void startFade(PlayerState& player, const RequestedFade& fade) {
  player.masterTarget = fade.gain;
  const int64_t frames = static_cast<int64_t>(fade.ms) * player.sequencer.outputRate / 1000;
  if (frames <= 0) {
    player.masterGain = player.masterTarget;
    player.masterFramesLeft = 0;
    return;
  }
  player.masterStep = (player.masterTarget - player.masterGain) / static_cast<float>(frames);
  player.masterFramesLeft = frames;
}

// A fade asked for by another thread, at a block's or a piece's start.
void takeFade(PlayerState& player) {
  takeRequestsGiven(player);
  RequestedFade& fade = player.pending.fade;
  if (!fade.wanted) return;
  fade.wanted = false;
  startFade(player, fade);
}

// The timed requests due at the tick starting now, but fades (finishFrames starts those), into
// those waiting.
void takeTimedRequests(PlayerState& player) {
  TimedRequests<kTimedRequests>& timed = player.timedPending;
  for (uint32_t i = 0; i < timed.count && timed.list[i].frame <= player.songFrames;) {
    if (timed.list[i].kind == Requests::Kind::fade) {
      ++i;
      continue;
    }
    player.pending.add(timed.list[i].asRequests());
    timed.removeAt(i);
  }
}

// The master gain on the block's mixed frames `from` to `to`, a frame at a time while it moves.
void applyMasterGain(PlayerState& player, int32_t from, int32_t to) {
  if (player.masterFramesLeft == 0 && player.masterGain == 1.0f) return;  // the mix as it is
  float* frame = player.mixBlock + 2 * from;
  for (int32_t i = from; i < to; ++i, frame += 2) {
    if (player.masterFramesLeft > 0) {
      player.masterGain = --player.masterFramesLeft == 0 ? player.masterTarget
                                                         : player.masterGain + player.masterStep;
    }
    frame[0] *= player.masterGain;
    frame[1] *= player.masterGain;
  }
}

// The listener's gain on the faded mix, before the conversion clips it; a factor of exactly 1
// leaves the mix as it is.
void applyListenerGain(PlayerState& player, int32_t from, int32_t to) {
  const float gain = player.gainFactor;
  if (gain == 1.0f) return;
  for (int32_t i = 2 * from; i < 2 * to; ++i) player.mixBlock[i] *= gain;
}

// The stereo separation on the mix: 100 % leaves it as it is, 0 % is the two sides' middle
// on both, 200 % doubles what sets them apart.
void applySeparation(PlayerState& player, int32_t from, int32_t to) {
  const uint32_t percent = player.heard.separation;
  if (percent == 100) return;
  const float width = static_cast<float>(percent) / 100.0f;
  for (int32_t i = from; i < to; ++i) {
    float* frame = player.mixBlock + 2 * i;
    const float middle = (frame[0] + frame[1]) * 0.5f, side = (frame[0] - frame[1]) * 0.5f * width;
    frame[0] = middle + side;
    frame[1] = middle - side;
  }
}

// Sound effects, a volume change or a jump asked for by another thread, taken at a tick
// boundary: the jump only where a row begins, as a position jump effect would act there.
void takeRequests(PlayerState& player) {
  applyTickSettings(player);
  takeRequestsGiven(player);
  takeTimedRequests(player);
  Requests& pending = player.pending;
  // Only the channels the player was made with are ever asked for.
  for (int32_t slot = 0; slot < static_cast<int32_t>(player.soundVoices); ++slot) {
    RequestedSound& sound = pending.sounds[slot];
    if (sound.play) {
      player.soundsPlayed = true;
      useSoundVoices(player.mixer);
      player.soundClaimsStarted = std::max(player.soundClaimsStarted, sound.claim);
      if (sound.pcm != nullptr)
        startPcmEffect(player.sequencer, slot, sound.pcm->instruments[sound.side], sound.volume,
                       sound.panning, sound.partner);
      else
        startSoundEffect(player.sequencer, slot, sound.instrument, sound.note, sound.volume,
                         sound.panning);
    }
    if (sound.release) releaseSoundEffect(player.sequencer, slot);
    sound = RequestedSound{};
  }
  if (pending.volumeDelta != 0) {
    const int32_t ceiling =  // never lowers a higher start
        std::max(player.sequencer.globalVolume, kChangeCeilingGlobalVolume);
    player.sequencer.globalVolume =
        std::clamp(player.sequencer.globalVolume + pending.volumeDelta, 0, ceiling);
    pending.volumeDelta = 0;
  }
  if (pending.jump.wanted && player.sequencer.tick == 0 &&
      rowStartIsDue(player.sequencer, pending.jump.at, pending.jump.rowsPerBeat)) {
    jumpToPosition(player.sequencer, static_cast<int32_t>(pending.jump.order),
                   static_cast<int32_t>(pending.jump.row));
    pending.jump.wanted = false;
  }
}

// The sound effects' frames `from` to `to` at their own gain onto the song's, whose fade, gain and
// width are done.
void addSounds(PlayerState& player, int32_t from, int32_t to) {
  const float gain = player.soundGainFactor;
  for (int32_t i = 2 * from; i < 2 * to; ++i) player.mixBlock[i] += player.soundBlock[i] * gain;
}

// At a block's start: what other threads asked for, taken once a block.
void beginBlock(PlayerState& player) {
  takeSettings(player);
  player.mixer.interpolation = player.heard.interpolation;
  std::fill(std::begin(player.mixer.channelPeak), std::end(player.mixer.channelPeak), uint16_t{0});
  takeFade(player);
}

// Before the next piece of a block a caller takes: what was asked for since the last piece acts
// from its first frame (the song's part of it from the next tick).
void continueBlock(PlayerState& player) {
  takeSettings(player);
  player.mixer.interpolation = player.heard.interpolation;
  takeFade(player);
}

// The block's mixed frames `from` to `to` through the listener's stages, then converted with
// their levels.
void finishFrames(PlayerState& player, int32_t from, int32_t to, int16_t* pcm,
                  BlockLevels& levels) {
  TimedRequests<kTimedRequests>& timed = player.timedPending;
  for (int32_t at = from; at < to;) {
    // A timed fade starts at its frame, or here when that has passed; the next one cuts the piece.
    int32_t until = to;
    for (uint32_t i = 0; i < timed.count; ++i) {
      const TimedRequest& r = timed.list[i];
      if (r.kind != Requests::Kind::fade) continue;
      if (r.frame <= player.blockFrame + static_cast<uint64_t>(at)) {
        startFade(player, r.fade);
        timed.removeAt(i--);
        continue;
      }
      until = static_cast<int32_t>(std::min<uint64_t>(r.frame - player.blockFrame, uint64_t(to)));
      break;
    }
    applyMasterGain(player, at, until);
    applyListenerGain(player, at, until);
    applySeparation(player, at, until);
    if (player.blockSounds != nullptr) addSounds(player, std::max(at, player.soundsFrom), until);
    at = until;
  }
  convertToPcm16(pcm + 2 * from, player.mixBlock + 2 * from, to - from, levels);
}

// The fade moves on over a block skipped as rendering would have moved it.
void endSkip(PlayerState& player) {
  const int64_t moved = std::min<int64_t>(player.masterFramesLeft, player.blockFrames);
  for (int64_t i = 0; i < moved; ++i)
    player.masterGain = --player.masterFramesLeft == 0 ? player.masterTarget
                                                       : player.masterGain + player.masterStep;
}

// A seek's start: the settings the seek will play with, then the nearest state kept with them.
uint64_t resumeSeek(PlayerState& player, uint64_t blocks) {
  takeSettings(player);
  return resumeFromCheckpoint(player, blocks);
}

}  // namespace

const PlayerExtras kListenerStages = {beginBlock,    takeRequests,     continueBlock,
                                      finishFrames,  takeFade,         endSkip,
                                      soundEffectsTick, keepCheckpoint, resumeSeek};

PlayerState* createPlayer(const Song* song, int32_t rate, Rendition rendition) {
  return createPlayer(song, rate, rendition, &kListenerStages);
}

}  // namespace capsule
