#include "player/block_renderer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "mixer/voice_mixer.h"
#include "player/player_extras.h"
#include "replayer/pass_tracker.h"
#include "replayer/sequencer_clock.h"
#include "replayer/sound_effects.h"
#include "replayer/voice.h"
#include "replayer/voice_update.h"
#include "song/vocabulary.h"

namespace capsule {

namespace {

uint32_t voicesSounding(const PlayerState& player) {
  uint32_t count = 0;
  for (int i = 0; i < player.mixer.voicesMixed; ++i) {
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
  r.voicesSounding = static_cast<uint16_t>(voicesSounding(player));
  r.peakLeft = static_cast<uint16_t>(levels.peakLeft);
  r.peakRight = static_cast<uint16_t>(levels.peakRight);
  r.ended = player.ended ? 1 : 0;
  r.eventsDropped = player.eventSink != nullptr ? player.eventSink->dropped : 0;
  for (int n = 0; n < kSoundChannels; ++n) {
    const Voice* v = player.sequencer.soundChannels[n].voice;
    if (v != nullptr && v->sample != nullptr && (v->gainA | v->gainB | v->targetGainA | v->targetGainB) != 0)
      r.soundsSounding |= 1u << n;
  }
  r.soundClaimsStarted = player.soundClaimsStarted;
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
  // The pass check runs before the tick handler, while the sequencer still stands on the row it
  // has played, so the position is replaced by that of the row to come. The result may be null.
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

// The block's ticks and runs from where its mixing stands until `target` frames of it are mixed
// (through the tick run that crosses it, so that runs are cut as a whole block would cut them):
// into player.mixBlock (the sound effects into soundBlock once one has played), or, with `mix`
// false, only moved on. A tick at the frame it stops at waits until frames after it are wanted,
// so that what other threads ask for meanwhile is taken there.
void mixUntil(PlayerState& player, int32_t target, bool mix) {
  if (player.ended) player.blockMixed = player.blockFrames;  // after the end: silence
  // A sound starts at a tick inside the block: its block is cleared whole when it may be used.
  const auto soundsApart = [&] {
    if (!mix || !player.soundsPlayed || player.blockSounds != nullptr) return;
    player.blockSounds = player.soundBlock + 2 * player.blockMixed;
    player.soundsFrom = player.blockMixed;
    std::fill(player.soundBlock, player.soundBlock + 2 * player.blockFrames, 0.0f);
  };
  soundsApart();
  const float kMsPerSecond = 1000.0f;
  int32_t left = player.tickSamplesLeft;
  player.held = false;
  while (player.blockMixed < target) {
    if (left == 0) {
      if (player.holding && player.sequencer.tick == 0 &&
          rowStartIsDue(player.sequencer, player.holdAt, player.holdRowsPerBeat)) {
        player.held = true;
        break;
      }
      if (player.sequencer.events != nullptr)
        player.sequencer.events->tickFrame = player.songFrames;
      if (player.extras != nullptr) player.extras->takeRequests(player);
      // A pass has played when a row that it played comes round again.
      if (player.sequencer.tick == 0 && rowEndsPass(player.sequencer)) {
        ++player.passesDone;
        if (SongEvent* e = passEvent(player.sequencer, SongEventKind::passEnd))
          e->value = static_cast<uint8_t>(player.passesDone);
        if (player.passesWanted != 0 && player.passesDone >= player.passesWanted) {
          passEvent(player.sequencer, SongEventKind::songEnd);
          player.ended = true;
          player.blockEnd = player.blockMixed;
          player.blockMixed = player.blockFrames;
          break;
        }
      }
      player.sequencer.tickHandler(player.sequencer);
      setPoolVoicesUsed(player.mixer, player.sequencer.impulse.voicesUsed);
      left = takeTickFrames(player.sequencer);
      soundsApart();
    }
    const int32_t run = std::min(left, player.blockFrames - player.blockMixed);
    float* cursor = mix ? player.mixBlock + 2 * player.blockMixed : nullptr;
    mixVoices(player.mixer, cursor, run, player.heard.measureChannels, player.blockSounds);
    player.blockMixed += run;
    left -= run;
    if (player.blockSounds != nullptr) player.blockSounds += 2 * run;
    player.songFrames += static_cast<uint64_t>(run);
    const double ms = static_cast<double>(run) * player.inverseRate * kMsPerSecond;
    // Low 32 bits added: the time wraps after 49 days instead of overflowing.
    const uint32_t added = static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(ms)));
    player.playTimeMs = static_cast<int32_t>(static_cast<uint32_t>(player.playTimeMs) + added);
  }
  player.tickSamplesLeft = left;
}

// A new block under way, nothing of it mixed yet.
void openBlock(PlayerState& player, bool mix) {
  if (mix) std::fill(player.mixBlock, player.mixBlock + 2 * player.blockFrames, 0.0f);
  player.blockSounds = nullptr;
  player.soundsFrom = player.blockFrames;
  player.blockFrame = player.songFrames;
  player.blockMixed = 0;
  player.blockFinished = 0;
  player.blockLevels = BlockLevels{};
  player.blockEnd = player.ended ? 0 : player.blockFrames;
  player.blockOpen = true;
}

}  // namespace

// The kinds of events the listener's settings ask for, into the sink from this block on, once
// the renderer has taken settings it had not seen.
void takeEventRequest(PlayerState& player) {
  if (player.eventsVersion == player.heardVersion) return;
  player.eventsVersion = player.heardVersion;
  if (player.eventSink == nullptr) return;
  player.eventSink->kinds = player.heard.eventKinds;
  player.eventSink->rowsPerBeat = player.heard.rowsPerBeat;
  player.sequencer.events = player.eventSink->kinds != 0 ? player.eventSink : nullptr;
}

// Empties the sink for reuse, so a block's events must be read before the next block is rendered.
// The dropped count is left to run on.
void clearEvents(PlayerState& player) {
  takeEventRequest(player);
  if (player.sequencer.events == nullptr) return;
  player.sequencer.events->count = 0;
  player.sequencer.events->taken = 0;
}

void startBlock(PlayerState& player) {
  // The settings first: the events follow them.
  if (player.extras != nullptr) player.extras->beginBlock(player);
  clearEvents(player);
  openBlock(player, true);
}

void mixPiece(PlayerState& player, int32_t target) {
  if (player.extras != nullptr && player.blockFinished != 0) player.extras->continueBlock(player);
  mixUntil(player, target, true);
}

void finishUntil(PlayerState& player, int32_t target, int16_t* pcm) {
  const int32_t from = player.blockFinished;
  if (target <= from) return;
  BlockLevels levels;
  if (player.extras != nullptr) {
    player.extras->finishFrames(player, from, target, pcm, levels);
  } else {
    convertToPcm16(pcm + 2 * from, player.mixBlock + 2 * from, target - from);
  }
  player.blockFinished = target;
  player.samplesClipped += levels.clipped;
  player.blockLevels.clipped += levels.clipped;
  player.blockLevels.peakLeft = std::max(player.blockLevels.peakLeft, levels.peakLeft);
  player.blockLevels.peakRight = std::max(player.blockLevels.peakRight, levels.peakRight);
}

void measureProgress(PlayerState& player) {
  player.lastRecord = measureBlock(player, player.blockLevels);
}

void closeBlock(PlayerState& player) {
  measureProgress(player);
  player.blockOpen = false;
  if (player.extras != nullptr) player.extras->afterBlock(player, false);
}

const PositionRecord& renderBlock(PlayerState& player, int16_t* pcm) {
  startBlock(player);
  mixUntil(player, player.blockFrames, true);
  finishUntil(player, player.blockFrames, pcm);
  closeBlock(player);
  return player.lastRecord;
}

void skipBlock(PlayerState& player, bool record) {
  if (player.extras != nullptr) player.extras->beginSkip(player);
  openBlock(player, false);
  mixUntil(player, player.blockFrames, false);
  player.blockOpen = false;
  clearEvents(player);  // a seek hands over only what follows its target
  if (player.extras != nullptr) {
    player.extras->endSkip(player);
    player.extras->afterBlock(player, true);
  }
  if (record) recordBlock(player);
}

void recordBlock(PlayerState& player) { player.lastRecord = measureBlock(player, BlockLevels{}); }

}  // namespace capsule
