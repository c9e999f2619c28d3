#include "player/block_renderer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "capsule/capsule.hpp"
#include "mixer/voice_mixer.h"
#include "replayer/pass_tracker.h"
#include "replayer/sequencer_clock.h"
#include "replayer/sound_effects.h"
#include "replayer/voice.h"
#include "replayer/voice_update.h"

namespace capsule {

namespace {

// The listener's mute, solo and gains into each channel's gain; a channel whose gain changes
// moves its voice's targets at once, and the voice ramps to them.
void applyChannelSettings(PlayerState& player) {
  const uint32_t muted = player.mutedChannels.load(std::memory_order_relaxed);
  const uint32_t solo = player.soloChannels.load(std::memory_order_relaxed);
  for (int c = 0; c < kMaxChannels; ++c) {
    const uint32_t bit = uint32_t{1} << c;
    // Solo wins over mute, as in trackers: while any channel is solo, those alone sound.
    const bool silenced = solo != 0 ? (solo & bit) == 0 : (muted & bit) != 0;
    const float gain =
        silenced ? 0.0f
                 : std::clamp(player.requestedChannelGain[c].load(std::memory_order_relaxed), 0.0f,
                              1.0f);
    if (gain == player.sequencer.channelGain[c]) continue;
    player.sequencer.channelGain[c] = gain;
    if (player.sequencer.channels[c].voice != nullptr)
      setGains(*player.sequencer.channels[c].voice, gain, player.sequencer.rendition);
  }
}

// Whether a jump is due at the row about to start: any row, the first row of a beat, or the
// first row after a pattern (a pattern's end, a break or a jump).
bool jumpIsDue(const PlayerState& player, int32_t jump) {
  const auto at = static_cast<JumpAt>((jump >> 16) & 3);
  const int32_t row = nextRowOf(player.sequencer);
  if (at == JumpAt::nextBeat) return row % std::max((jump >> 18) & 0xFF, 1) == 0;
  if (at == JumpAt::patternEnd) return row == 0;
  return true;
}

// A fade asked for by another thread, from the gain it has reached.
void takeFade(PlayerState& player) {
  if (!player.fadeRequested.exchange(false, std::memory_order_acquire)) return;
  const uint64_t fade = player.requestedFade.load(std::memory_order_relaxed);
  player.masterTarget = std::bit_cast<float>(static_cast<uint32_t>(fade));
  const int64_t frames = static_cast<int64_t>(fade >> 32) * player.sequencer.outputRate / 1000;
  if (frames <= 0) {
    player.masterGain = player.masterTarget;
    player.masterFramesLeft = 0;
    return;
  }
  player.masterStep = (player.masterTarget - player.masterGain) / static_cast<float>(frames);
  player.masterFramesLeft = frames;
}

// The master gain on the mixed block, a frame at a time while it moves.
void applyMasterGain(PlayerState& player) {
  if (player.masterFramesLeft == 0 && player.masterGain == 1.0f) return;  // the mix as it is
  float* frame = player.mixBlock;
  for (int32_t i = 0; i < player.blockFrames; ++i, frame += 2) {
    if (player.masterFramesLeft > 0) {
      player.masterGain = --player.masterFramesLeft == 0 ? player.masterTarget
                                                         : player.masterGain + player.masterStep;
    }
    frame[0] *= player.masterGain;
    frame[1] *= player.masterGain;
  }
}

// The listener's gain in dB on the faded mix, before the conversion clips it; 0 dB (a factor
// of exactly 1) leaves the mix as it is.
void applyListenerGain(PlayerState& player) {
  const float gain = player.requestedGain.load(std::memory_order_relaxed);
  if (gain == 1.0f) return;
  for (int32_t i = 0; i < 2 * player.blockFrames; ++i) player.mixBlock[i] *= gain;
}

// The stereo separation on the mix: 100 % leaves it as it is, 0 % is the two sides' middle
// on both, 200 % doubles what sets them apart.
void applySeparation(PlayerState& player) {
  const uint32_t percent = player.requestedSeparation.load(std::memory_order_relaxed);
  if (percent == 100) return;
  const float width = static_cast<float>(percent) / 100.0f;
  for (int32_t i = 0; i < player.blockFrames; ++i) {
    float* frame = player.mixBlock + 2 * i;
    const float middle = (frame[0] + frame[1]) * 0.5f, side = (frame[0] - frame[1]) * 0.5f * width;
    frame[0] = middle + side;
    frame[1] = middle - side;
  }
}

// The tempo and pitch factors, when another thread changed them: the tick length at once, every
// voice's pitch on this tick.
void takeTempoAndPitch(PlayerState& player) {
  Sequencer& sequencer = player.sequencer;
  const double tempo = player.requestedTempo.load(std::memory_order_relaxed);
  if (tempo != sequencer.tempoFactor) {
    sequencer.tempoFactor = tempo;
    setTempo(&sequencer, sequencer.tempo);
  }
  const double pitch = player.requestedPitch.load(std::memory_order_relaxed);
  if (pitch != sequencer.pitchFactor) {
    sequencer.pitchFactor = pitch;
    sequencer.pitchChanged = true;  // every voice update of this tick takes the new pitch
  }
}

// Sound effects started or released by another thread.
void takeSoundRequests(PlayerState& player) {
  for (int32_t slot = 0; slot < kSoundChannels; ++slot) {
    if (player.soundRequests[slot].load(std::memory_order_relaxed) == 0) continue;
    const uint64_t request = player.soundRequests[slot].exchange(0, std::memory_order_relaxed);
    const auto field = [&](int shift) { return static_cast<uint8_t>(request >> shift); };
    if ((request & kSoundPlay) != 0) player.soundsPlayed = true;
    if ((request & kSoundPlay) != 0)
      startSoundEffect(player.sequencer, slot, field(8), field(16), field(24),
                       static_cast<int32_t>(request >> 32) - 1);
    if ((request & kSoundRelease) != 0) releaseSoundEffect(player.sequencer, slot);
  }
}

// A jump or a volume change asked for by another thread, taken at a tick boundary: the jump
// only where a row begins, as a position jump effect would act there.
void takeRequests(PlayerState& player) {
  takeTempoAndPitch(player);
  takeSoundRequests(player);
  if (player.requestedVolumeChange.load(std::memory_order_relaxed) != 0) {
    const int32_t change = player.requestedVolumeChange.exchange(0, std::memory_order_relaxed);
    const int32_t ceiling =
        std::max(player.sequencer.globalVolume, kChangeCeilingGlobalVolume);  // never lowers a higher start
    player.sequencer.globalVolume = std::clamp(player.sequencer.globalVolume + change, 0, ceiling);
  }
  if (player.channelSettingsChanged.exchange(false, std::memory_order_acquire))
    applyChannelSettings(player);
  int32_t jump = player.requestedJump.load(std::memory_order_relaxed);
  if (player.sequencer.tick == 0 && jump != kNoJump && jumpIsDue(player, jump) &&
      player.requestedJump.compare_exchange_strong(jump, kNoJump, std::memory_order_relaxed))
    jumpToPosition(&player.sequencer, jump & 0xFF, (jump >> 8) & 0xFF);
}

uint32_t voicesSounding(const PlayerState& player) {
  uint32_t count = 0;
  for (int i = 0; i < kVoiceCount; ++i) {
    const Voice& v = player.mixer.voices[i];
    count += v.sample != nullptr && (v.gainA | v.gainB | v.targetGainA | v.targetGainB) != 0;
  }
  return count;
}

// The record of the block just rendered (with its conversion's levels) or skipped.
PositionRecord measureBlock(const PlayerState& player, const BlockLevels& levels) {
  PositionRecord r{};
  r.order = static_cast<uint8_t>(player.sequencer.orderPosition);
  r.row = static_cast<uint8_t>(player.sequencer.row);
  r.timeMs = static_cast<uint32_t>(player.playTimeMs);
  r.frame = player.songFrames;
  r.samplesClipped = player.samplesClipped;
  r.speed = static_cast<uint8_t>(player.sequencer.speed);
  r.tempo = static_cast<uint8_t>(player.sequencer.tempo);
  r.globalVolume = static_cast<uint8_t>(std::clamp(player.sequencer.globalVolume, 0, 255));
  r.voicesSounding = static_cast<uint8_t>(voicesSounding(player));
  r.peakLeft = static_cast<uint16_t>(levels.peakLeft);
  r.peakRight = static_cast<uint16_t>(levels.peakRight);
  r.ended = player.ended ? 1 : 0;
  r.eventsDropped = player.eventSink != nullptr ? player.eventSink->dropped : 0;
  for (int c = 0; c < kMaxChannels; ++c) {
    const Channel& channel = player.sequencer.channels[c];
    const Voice* v = channel.voice;
    const bool sounding = v != nullptr && v->sample != nullptr;
    ChannelRecord& out = r.channels[c];
    out.note = static_cast<uint8_t>(sounding ? channel.keyIndex + 1 : 0);
    out.instrument = static_cast<uint8_t>(sounding ? channel.instrumentIndex + 1 : 0);
    out.volume = static_cast<uint8_t>(std::clamp(channel.volume, 0, 255));
    out.panning = static_cast<uint8_t>(std::clamp(channel.panning, 0, 255));
    out.level = static_cast<uint8_t>(
        sounding ? std::clamp(std::max(v->targetGainA, v->targetGainB), 0, 255) : 0);
    out.peak = player.mixer.channelPeak[c];
  }
  return r;
}

// A pass's end, placed at the row that would begin the next.
SongEvent* passEvent(const Sequencer& sequencer, SongEventKind kind) {
  SongEvent* e = sequencerEvent(sequencer, kind);
  if (e != nullptr) {
    const int32_t order = nextOrderOf(sequencer);
    e->order = static_cast<uint8_t>(order);
    e->pattern = sequencer.song->orderTable[order & 0xFF];
    e->row = static_cast<uint8_t>(nextRowOf(sequencer));
    e->tick = 0;
  }
  return e;
}

// The block's ticks and runs: mixed into player.mixBlock (the sound effects into soundBlock once
// one has played), or, with `mix` false, only moved on.
bool runBlock(PlayerState& player, bool mix) {
  float* cursor = mix ? player.mixBlock : nullptr;
  if (mix) std::fill(cursor, cursor + 2 * player.blockFrames, 0.0f);
  // A sound starts at a tick inside the block: its block is cleared whole when it may be used.
  float* sounds = nullptr;
  const auto soundsApart = [&] {
    if (!mix || !player.soundsPlayed || sounds != nullptr) return;
    sounds = player.soundBlock + (cursor - player.mixBlock);
    std::fill(player.soundBlock, player.soundBlock + 2 * player.blockFrames, 0.0f);
  };
  soundsApart();
  player.blockEnd = player.ended ? 0 : player.blockFrames;  // after the end: silence
  if (player.ended) return false;

  const float kMsPerSecond = 1000.0f;
  int32_t done = 0;
  int32_t left = player.tickSamplesLeft;
  while (done < player.blockFrames) {
    if (left == 0) {
      if (player.sequencer.events != nullptr)
        player.sequencer.events->tickFrame = player.songFrames;
      takeRequests(player);
      // A pass has played when a row that it played comes round again.
      if (player.sequencer.tick == 0 && rowEndsPass(player.sequencer)) {
        ++player.passesDone;
        if (SongEvent* e = passEvent(player.sequencer, SongEventKind::passEnd))
          e->value = static_cast<uint8_t>(player.passesDone);
        if (player.passesWanted != 0 && player.passesDone >= player.passesWanted) {
          passEvent(player.sequencer, SongEventKind::songEnd);
          player.ended = true;
          player.blockEnd = done;
          break;
        }
      }
      player.sequencer.tickHandler(&player.sequencer);
      left = player.sequencer.samplesPerTick;
      soundsApart();
    }
    const int32_t run = std::min(left, player.blockFrames - done);
    mixVoices(player.mixer, cursor, run, player.measureChannels.load(std::memory_order_relaxed),
              sounds);
    done += run;
    left -= run;
    if (mix) cursor += 2 * run;
    if (sounds != nullptr) sounds += 2 * run;
    player.songFrames += static_cast<uint64_t>(run);
    const double ms = static_cast<double>(run) * player.inverseRate * kMsPerSecond;
    // Low 32 bits added: the time wraps after 49 days instead of overflowing.
    const uint32_t added = static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(ms)));
    player.playTimeMs = static_cast<int32_t>(static_cast<uint32_t>(player.playTimeMs) + added);
  }
  player.tickSamplesLeft = left;
  return sounds != nullptr;
}

// The sound effects' block at their own gain onto the song's, whose fade, gain and width are
// done.
void addSounds(PlayerState& player) {
  const float gain = player.requestedSoundGain.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < 2 * player.blockFrames; ++i)
    player.mixBlock[i] += player.soundBlock[i] * gain;
}

}  // namespace

// The kinds another thread asked for, into the sink from this block on.
void takeEventRequest(PlayerState& player) {
  if (player.requestedEvents.load(std::memory_order_relaxed) == 0) return;
  const uint32_t request = player.requestedEvents.exchange(0, std::memory_order_relaxed);
  if (player.eventSink == nullptr) return;
  player.eventSink->kinds = request & 0xFFFF;
  player.eventSink->rowsPerBeat = request >> 16;
  player.sequencer.events = player.eventSink->kinds != 0 ? player.eventSink : nullptr;
}

void clearEvents(PlayerState& player) {
  takeEventRequest(player);
  if (player.sequencer.events == nullptr) return;
  player.sequencer.events->count = 0;
  player.sequencer.events->taken = 0;
}

const PositionRecord& renderBlock(PlayerState& player, int16_t* pcm) {
  clearEvents(player);
  player.mixer.interpolation =
      static_cast<Interpolation>(player.requestedInterpolation.load(std::memory_order_relaxed));
  std::fill(std::begin(player.mixer.channelPeak), std::end(player.mixer.channelPeak), uint16_t{0});
  takeFade(player);
  const bool sounds = runBlock(player, true);
  applyMasterGain(player);
  applyListenerGain(player);
  applySeparation(player);
  if (sounds) addSounds(player);
  // Past the end the block is silent: nothing there clips.
  BlockLevels levels;
  convertToPcm16(pcm, player.mixBlock, player.blockFrames, levels);
  player.samplesClipped += levels.clipped;
  player.lastRecord = measureBlock(player, levels);
  return player.lastRecord;
}

void skipBlock(PlayerState& player, bool record) {
  takeFade(player);
  (void)runBlock(player, false);
  clearEvents(player);  // a seek hands over only what follows its target
  // The fade moves on as rendering would have moved it.
  const int64_t moved = std::min<int64_t>(player.masterFramesLeft, player.blockFrames);
  for (int64_t i = 0; i < moved; ++i)
    player.masterGain = --player.masterFramesLeft == 0 ? player.masterTarget
                                                       : player.masterGain + player.masterStep;
  if (record) player.lastRecord = measureBlock(player, BlockLevels{});
}

}  // namespace capsule
