// The listener's side of an output: the settings and event sinks its players are given, the
// seeks taken over, the controls handed to the player heard, the switch to the song's other
// form, and the events kept until heard. A table the library's outputs carry; the entry
// program's output plays the song as written and links none of it.
#include "output/output_extras.h"

#include <algorithm>
#include <utility>

#include "mixer/voice_mixer.h"
#include "output/output_state.h"
#include "player/player.h"
#include "player/player_extras.h"

namespace capsule {

namespace {

// An event for the callers to take once the device has played its frame of the stream.
void keepHeardEvent(OutputState& o, uint64_t streamFrame, const SongEvent& e) {
  HeardEvent* ring = o.heardEvents.load(std::memory_order_acquire);
  if (ring == nullptr) return;
  const uint64_t added = o.heardEventsAdded.load(std::memory_order_relaxed);  // this thread's own
  const uint64_t taken = o.heardEventsTaken.load(std::memory_order_acquire);
  if (added - taken >= kHeardEvents) {
    o.heardEventsDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring[added % kHeardEvents] = {streamFrame, e};
  o.heardEventsAdded.store(added + 1, std::memory_order_release);
}

// The players' events as they are handed out, at their place in the ring's stream.
void onPlayerEvent(void* user, const capsule_event* e) {
  auto& o = *static_cast<OutputState*>(user);
  SongEvent event{};
  event.frame = e->frame;
  event.kind = static_cast<SongEventKind>(e->kind);
  event.channel = e->channel;
  event.order = e->order;
  event.pattern = e->pattern;
  event.row = e->row;
  event.tick = e->tick;
  event.note = e->note;
  event.instrument = e->instrument;
  event.volume = e->volume;
  event.value = e->value;
  keepHeardEvent(o, o.callStream + e->offset, event);
}

// The listener's settings onto a player of a new play, and a sink, so that events asked for
// later need no allocation then.
bool preparePlayer(OutputState& o, PlayerState& player) {
  if (setEvents(player, kAllSongEventKinds, o.settings.rowsPerBeat, onPlayerEvent, &o) !=
      Error::none)
    return false;
  clearChannelSettings(o.settings);  // the channels of the song before are not this one's
  (void)changeSettings(player, [&](ListenerSettings& s) { s = o.settings; });  // checked when set
  return true;
}

// The player a seek made takes over what the listener did meanwhile: the fade where it stands,
// and every control given since the seek was asked for, in order.
void takeOver(OutputState& o, PlayerState& heard, PlayerState& sought) {
  sought.masterGain = heard.masterGain;
  sought.masterTarget = heard.masterTarget;
  sought.masterStep = heard.masterStep;
  sought.masterFramesLeft = heard.masterFramesLeft;
  // A fade the heard player had not yet begun, the latest asked for. The feeder renders both
  // players now: their pending requests are its own, and it waits for no caller's lock (a fade
  // given in that very instant stays with the player it was given to, as one given just after).
  Requests fade;
  fade.fade = heard.pending.fade;
  heard.pending.fade.wanted = false;
  if (heard.requestsLock.tryLock()) {
    if (heard.requests.fade.wanted) fade.fade = heard.requests.fade;
    heard.requests.fade.wanted = false;
    heard.requestsLock.unlock();
  }
  sought.pending.add(fade);
  sought.pending.add(o.sinceSeek);
  if (fade.any() || o.sinceSeek.any()) sought.runKept = false;  // no longer as written
  o.sinceSeek = Requests{};
}

// The controls the callers left, for the player heard; kept for the player a pending seek makes.
void takeControls(OutputState& o, PlayerState& rendering) {
  const bool seekPending = o.seekRequest.load(std::memory_order_acquire) != 0 ||
                           o.seekerRunning.load(std::memory_order_acquire) ||
                           o.seekReady.load(std::memory_order_acquire) != nullptr;
  if (!seekPending) o.sinceSeek = Requests{};
  if (!o.controlsGiven.load(std::memory_order_acquire)) return;
  // The feeder waits for no caller: while one holds the lock, its controls wait for the next poll.
  if (!o.controlsLock.tryLock()) return;
  o.controlsGiven.store(false, std::memory_order_relaxed);  // set under the lock
  const Requests taken = std::exchange(o.controls, Requests{});
  o.controlsLock.unlock();
  rendering.pending.add(taken);  // the player the feeder renders: its own
  if (taken.any()) rendering.runKept = false;  // no longer as written
  if (seekPending) o.sinceSeek.add(taken);
}

// Before each poll renders: a seek made on the other player is taken whole (the next block comes
// from it), the controls go to the player heard, and a switch to the song in another form goes
// on from the next block, where the ring left off.
void beforePoll(OutputState& o) {
  if (PlayerState* sought = o.seekReady.exchange(nullptr, std::memory_order_acq_rel)) {
    PlayerState* heard = o.player.exchange(sought, std::memory_order_acq_rel);
    takeOver(o, *heard, *sought);
    o.seekSpare.store(heard, std::memory_order_release);
  }
  PlayerState& rendering = *o.player.load(std::memory_order_relaxed);  // the feeder's own
  takeControls(o, rendering);
  const Song* wanted = o.songHeard.load(std::memory_order_acquire);
  if (rendering.sequencer.song != wanted) (void)switchSong(rendering, *wanted);
}

// The pair after the one heard, when one is queued and the one heard is not fading in.
SongPair* nextPair(OutputState& o) {
  const uint32_t heard = o.pairHeard.load(std::memory_order_relaxed);  // the feeder's own
  if (o.fading != nullptr || heard + 1 >= o.pairsAdded.load(std::memory_order_acquire))
    return nullptr;
  return &pairAt(o, heard + 1);
}

// The pair queued next takes over at `streamFrame`, where the player heard stopped for it (or
// ended); false, with nothing changed, while a seek is under way on the pair heard.
bool switchToNext(OutputState& o, uint64_t streamFrame) {
  SongPair* next = nextPair(o);
  if (next == nullptr || o.seekRequest.load(std::memory_order_acquire) != 0 ||
      o.seekerRunning.load(std::memory_order_acquire) ||
      o.seekReady.load(std::memory_order_acquire) != nullptr)
    return false;
  PlayerState* spare = o.seekSpare.exchange(nullptr, std::memory_order_acq_rel);
  if (spare == nullptr) return false;  // the seek thread has just taken it
  PlayerState* old = o.player.load(std::memory_order_relaxed);
  o.songHeard.store(next->song, std::memory_order_release);  // before the spare: a seek's song
  o.player.store(next->players[0], std::memory_order_release);
  o.seekSpare.store(next->players[1], std::memory_order_release);
  const uint32_t heard = o.pairHeard.load(std::memory_order_relaxed) + 1;
  o.pairHeard.store(heard, std::memory_order_release);
  old->holding = false;
  if (next->crossfadeFrames > 0 && !old->ended) {
    old->eventCallback = nullptr;  // the song going is heard no more
    o.fading = old;
    o.fadeFrames = next->crossfadeFrames;
    o.fadeDone = 0;
  } else {
    o.pairsDone.store(heard, std::memory_order_release);
  }
  SongEvent start{};
  start.frame = 0;
  start.kind = SongEventKind::songStart;
  start.order = static_cast<uint8_t>(next->players[0]->sequencer.orderPosition);
  start.pattern = next->song->orderTable[start.order];
  start.value = static_cast<uint8_t>(heard);
  const uint32_t kinds = next->players[0]->publishedSettings.read().eventKinds;
  if ((kinds & (1u << static_cast<uint32_t>(SongEventKind::songStart))) != 0)
    keepHeardEvent(o, streamFrame, start);
  return true;
}

// `frames` frames of the crossfade into `pcm`: the song going out and the one coming in, each
// as it would sound alone, mixed by gains that cross over the crossfade's length.
uint32_t crossfadePiece(OutputState& o, PlayerState& incoming, int16_t* pcm, uint32_t frames) {
  const uint32_t n = std::min(frames, static_cast<uint32_t>(o.fadeFrames - o.fadeDone));
  float* going = o.fadeScratch;
  float* coming = o.fadeScratch + 2 * o.blockFrames;
  const uint32_t out = renderF32(*o.fading, going, n);
  std::fill(going + 2 * out, going + 2 * n, 0.0f);
  const uint32_t in = renderF32(incoming, coming, n);
  std::fill(coming + 2 * in, coming + 2 * n, 0.0f);
  const float step = 1.0f / static_cast<float>(o.fadeFrames);
  for (uint32_t i = 0; i < n; ++i) {
    const float g = static_cast<float>(o.fadeDone + static_cast<int32_t>(i) + 1) * step;
    for (int side = 0; side < 2; ++side) {  // back to the mix's scale (a power of two: exact)
      float& v = going[2 * i + side];
      v = (v * (1.0f - g) + coming[2 * i + side] * g) * 32768.0f;
    }
  }
  convertToPcm16(pcm, going, static_cast<int32_t>(n));
  o.fadeDone += static_cast<int32_t>(n);
  if (o.fadeDone >= o.fadeFrames) {
    o.fading = nullptr;
    o.pairsDone.store(o.pairHeard.load(std::memory_order_relaxed), std::memory_order_release);
  }
  return n;
}

// The ring's next block: the player heard, in pieces as far as it goes; where it stops for the
// song queued next (or ends), that song's player from its first frame, through the crossfade
// when one is asked for; silence after the last song's end.
PositionRecord renderListenerBlock(OutputState& o, int16_t* pcm, uint64_t heardBlock) {
  const auto frames = static_cast<uint32_t>(o.blockFrames);
  const uint64_t blockStream = heardBlock * frames;
  if (const SongPair* next = nextPair(o); next != nullptr) {  // where the heard stops for it
    PlayerState& player = *o.player.load(std::memory_order_relaxed);  // the feeder's own
    player.holding = true;
    player.holdAt = next->at;
    player.holdRowsPerBeat = next->rowsPerBeat;
  }
  uint32_t at = 0;
  while (at < frames) {
    PlayerState& player = *o.player.load(std::memory_order_relaxed);
    o.callStream = blockStream + at;
    if (o.fading != nullptr) {
      at += crossfadePiece(o, player, pcm + 2 * at, frames - at);
      continue;
    }
    at += renderS16(player, pcm + 2 * at, frames - at);
    if (at == frames) continue;
    if (switchToNext(o, blockStream + at)) continue;
    if (player.held) {  // a seek is under way: from the next block on, the next row like it
      player.holding = false;
      continue;
    }
    std::fill(pcm + 2 * at, pcm + 2 * frames, int16_t{0});  // the end: silence after it
    break;
  }
  o.streamFrames = blockStream + frames;
  PositionRecord record = o.player.load(std::memory_order_relaxed)->lastRecord;
  record.songIndex = o.pairHeard.load(std::memory_order_relaxed);
  return record;
}

}  // namespace

const OutputExtras kListenerOutputExtras = {&kListenerStages, preparePlayer, beforePoll,
                                            renderListenerBlock};

}  // namespace capsule
