// The listener's side of an output: the settings and event sinks its players are given, the
// seeks taken over, the controls handed to the player heard, the switch to the song's other
// form, and the events kept until heard. A table the library's outputs carry; the entry
// program's output plays the song as written and links none of it.
#include "output/output_extras.h"

#include <algorithm>
#include <utility>

#include "output/output_state.h"
#include "player/player.h"
#include "player/player_extras.h"

namespace capsule {

namespace {

// The listener's settings onto a player of a new play, and a sink, so that events asked for
// later need no allocation then.
bool preparePlayer(OutputState& o, PlayerState& player) {
  if (setEvents(player, kAllSongEventKinds, o.settings.rowsPerBeat, nullptr, nullptr) !=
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
  if (!o.controlsGiven.exchange(false, std::memory_order_acq_rel)) return;
  Requests taken;
  {
    MutexHold hold(o.controlsLock);
    taken = std::exchange(o.controls, Requests{});
  }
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

const OutputExtras kListenerOutputExtras = {&kListenerStages, preparePlayer, beforePoll,
                                            keepHeardEvents};

}  // namespace capsule
