#include "output/playback.h"

#include <algorithm>
#include <new>

#include "player/block_renderer.h"
#include "song/memory.h"

namespace capsule {

void configureOutput(OutputState& o, int32_t rate, uint32_t latencyMs) {
  o.outputRate = rate;
  o.latencyMs = latencyMs;
  o.blockFrames = blockFramesFor(rate);
  o.ringFrames = static_cast<int32_t>(latencyMs) / kBlockMs * o.blockFrames * 2;
}

Error beginPlayback(OutputState& o, const Song* song, int32_t globalVolume) {
  const auto blocks = static_cast<uint32_t>(blockCount(o));
  o.song = song;
  o.songHeard.store(song, std::memory_order_release);
  for (PlayerState*& player : o.players) player = createPlayer(song, o.outputRate, o.rendition);
  void* records = allocZeroed(blocks * static_cast<uint32_t>(sizeof(Snapshot<PositionRecord>)));
  if (records != nullptr) o.positionRecords = new (records) Snapshot<PositionRecord>[blocks];
  o.pcmRing = static_cast<int16_t*>(allocZeroed(static_cast<uint32_t>(o.ringFrames) * 4));
  if (o.players[0] == nullptr || o.players[1] == nullptr || o.positionRecords == nullptr ||
      o.pcmRing == nullptr) {
    releasePlayback(o);
    return Error::memory;
  }
  for (PlayerState* player : o.players) {
    restartPlayer(*player, globalVolume);
    setPasses(*player, o.passes);
    (void)setGain(*player, o.gainDb);  // each checked when it was set
    (void)setSoundGain(*player, o.soundGainDb);
    (void)setInterpolation(*player, o.interpolation);
    (void)setStereoSeparation(*player, o.separation);
    (void)setTempoFactor(*player, o.tempo);
    (void)setPitchFactor(*player, o.pitch);
    // Each player keeps a sink, so that events asked for later need no allocation then.
    if (setEvents(*player, kAllSongEventKinds, o.rowsPerBeat, nullptr, nullptr) != Error::none) {
      releasePlayback(o);
      return Error::memory;
    }
    (void)setEvents(*player, o.eventKinds, o.rowsPerBeat, nullptr, nullptr);
  }
  o.heardEventsAdded.store(0, std::memory_order_relaxed);
  o.heardEventsTaken.store(0, std::memory_order_relaxed);
  o.heardEventsDropped.store(0, std::memory_order_relaxed);  // each play counts its own
  o.heardFrames.store(0, std::memory_order_relaxed);
  {
    MutexHold hold(o.controlsLock);
    o.controls = OutputControls{};
  }
  o.controlsGiven.store(false, std::memory_order_relaxed);
  o.sinceSeek = OutputControls{};
  o.player.store(o.players[0], std::memory_order_relaxed);
  o.seekSpare.store(o.players[1], std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  o.seekRequest.store(0, std::memory_order_relaxed);
  o.fillBlock.store(0, std::memory_order_relaxed);
  o.playBlock.store(0, std::memory_order_relaxed);
  return Error::none;
}

void prerenderRing(OutputState& o) {
  uint64_t heardBlock = 0;
  do {
    renderRingBlock(o, heardBlock++);
  } while (o.fillBlock.load(std::memory_order_relaxed) != 0);
}

void releasePlayback(OutputState& o) {
  o.player.store(nullptr, std::memory_order_relaxed);
  o.seekSpare.store(nullptr, std::memory_order_relaxed);
  o.seekReady.store(nullptr, std::memory_order_relaxed);
  for (PlayerState*& player : o.players) {
    freePlayer(player);
    player = nullptr;
  }
  freeBlock(o.positionRecords);  // trivially destructible records
  o.positionRecords = nullptr;
  freeBlock(o.pcmRing);
  o.pcmRing = nullptr;
  o.song = nullptr;
}

namespace {

// The block's events, for the callers to take once the device has played their frames.
void keepHeardEvents(OutputState& o, const PlayerState& player, uint64_t blockStart,
                     uint64_t heardBlock) {
  HeardEvent* ring = o.heardEvents.load(std::memory_order_acquire);
  const EventSink* sink = player.sequencer.events;
  if (ring == nullptr || sink == nullptr) return;
  uint64_t added = o.heardEventsAdded.load(std::memory_order_relaxed);  // this thread's own
  const uint64_t taken = o.heardEventsTaken.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < sink->count; ++i) {
    if (added - taken >= kHeardEvents) {
      o.heardEventsDropped.fetch_add(sink->count - i, std::memory_order_relaxed);
      break;
    }
    const SongEvent& e = sink->events[i];
    ring[added % kHeardEvents] = {
        heardBlock * static_cast<uint64_t>(o.blockFrames) + (e.frame - blockStart), e};
    ++added;
  }
  o.heardEventsAdded.store(added, std::memory_order_release);
}

}  // namespace

void OutputControls::add(const OutputControls& later) {
  if (later.jump) {
    jump = true;
    order = later.order;
    row = later.row;
    at = later.at;
    rowsPerBeat = later.rowsPerBeat;
  }
  // Held within what can matter, as a player holds the changes it is given.
  volumeDelta = std::clamp(volumeDelta + later.volumeDelta, -kMaxGlobalVolume, kMaxGlobalVolume);
  if (later.fade) {
    fade = true;
    gain = later.gain;
    ms = later.ms;
  }
}

void OutputControls::applyTo(PlayerState& player) const {
  if (jump) (void)jumpToRow(player, order, row, at, rowsPerBeat);
  if (volumeDelta != 0) changeGlobalVolume(player, volumeDelta);
  if (fade) (void)fadeTo(player, gain, ms);
}

void renderRingBlock(OutputState& o, uint64_t heardBlock) {
  const int32_t block = o.fillBlock.load(std::memory_order_relaxed);
  PlayerState& player = *o.player.load(std::memory_order_relaxed);  // the renderer's own
  int16_t* pcm = o.pcmRing + 2 * static_cast<ptrdiff_t>(block) * o.blockFrames;
  const uint64_t blockStart = player.songFrames;
  o.positionRecords[block].publish(renderBlock(player, pcm));
  keepHeardEvents(o, player, blockStart, heardBlock);
  const int32_t next = block + 1 == blockCount(o) ? 0 : block + 1;
  o.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule
