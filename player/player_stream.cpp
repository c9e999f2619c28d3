#include "player/player.h"
#include "player/player_extras.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "player/block_renderer.h"
#include "replayer/pass_tracker.h"
#include "replayer/sequencer_clock.h"
#include "song/memory.h"

namespace capsule {

namespace {

constexpr int32_t kRampFramesAt44100 = 128;
constexpr uintptr_t kMixBlockAlignment = 16;

}  // namespace

int32_t blockFramesFor(int32_t rate) { return (rate * kBlockMs / 1000 + 3) / 4 * 4; }

uint64_t longestFrames(int32_t rate) {
  return uint64_t{kLongestSeekMs} * static_cast<uint64_t>(rate) / 1000;
}

namespace {

// Frames of the block under way mixed but not yet handed out.
uint64_t notHandedOut(const PlayerState& player) {
  if (!player.blockOpen) return 0;
  return static_cast<uint64_t>(
      std::max(std::min(player.blockMixed, player.blockEnd) - player.pcmBlockUsed, 0));
}

// What other threads read: where the rendering stands, and the frames handed out so far.
void publishStatus(PlayerState& player) {
  player.published.publish(PlayerRecord{player.lastRecord, player.songFrames - notHandedOut(player)});
}

// The format's ramps (in proportion to the rate) and whether ended notes fade.
void setMixerForFormat(Mixer& mixer, const Behaviours& behaviours, int32_t rate) {
  const auto framesAt = [rate](int32_t at44100) {
    return std::max<int32_t>(static_cast<int32_t>(int64_t{rate} * at44100 / 44100), 1);
  };
  setMixing(mixer,
            framesAt(behaviours.rampDownFrames != 0 ? behaviours.rampDownFrames
                                                    : kRampFramesAt44100),
            behaviours.rampUpFrames != 0 ? framesAt(behaviours.rampUpFrames) : 0,
            behaviours.endsFadeOut);
  setVoicePool(mixer, behaviours.replay == Replay::impulse);
}

// The song's start, without publishing it: a seek publishes only where it lands.
void resetPlayer(PlayerState& player, int32_t globalVolume) {
  resetVoices(player.mixer);
  resetSequencer(player.sequencer, globalVolume, player.mixer.voices);
  if (player.subsongChosen) startAtOrder(player.sequencer, player.startOrder);
  player.tickSamplesLeft = 0;
  player.playTimeMs = 0;
  player.songFrames = 0;
  player.samplesClipped = 0;
  player.startGlobalVolume = globalVolume;
  player.pcmBlockUsed = player.blockFrames;  // nothing rendered yet
  player.blockEnd = player.blockFrames;
  player.blockOpen = false;
  player.masterGain = 1.0f;
  player.masterTarget = 1.0f;
  player.masterStep = 0.0f;
  player.masterFramesLeft = 0;
  player.passesDone = 0;
  player.ended = false;
  player.runKept = true;
  player.holding = false;
  player.held = false;
  player.lastRecord = PositionRecord{};
  player.lastRecord.order = static_cast<uint8_t>(player.sequencer.orderPosition);  // a subsong's start
  {  // what was asked of the song before is dropped with it
    MutexHold hold(player.requestsLock);
    player.requests = Requests{};
    player.timed.count = 0;
    player.requestsGiven.store(false, std::memory_order_relaxed);
    player.soundClaimsStarted = player.soundClaimsMade;  // started, or dropped with the rest
  }
  player.lastRecord.soundClaimsStarted = player.soundClaimsStarted;
  player.pending = Requests{};
  player.timedPending.count = 0;
  if (player.eventSink != nullptr) {
    player.eventSink->count = 0;
    player.eventSink->taken = 0;
  }
}

}  // namespace

Error restartPlayer(PlayerState& player, int32_t globalVolume) {
  if (globalVolume < 0 || globalVolume > kMaxGlobalVolume) return Error::argument;
  resetPlayer(player, globalVolume);
  publishStatus(player);
  return Error::none;
}

Error selectSubsong(PlayerState& player, uint32_t index) {
  SubsongList subsongs;
  if (!findSubsongs(player.sequencer.song, player.sequencer.outputRate, subsongs)) return Error::memory;
  if (index >= subsongs.count) return Error::argument;
  player.startOrder = static_cast<int32_t>(subsongs.list[index].firstOrder);
  player.subsongChosen = true;
  resetPlayer(player, player.startGlobalVolume);
  publishStatus(player);
  return Error::none;
}

PlayerState* createPlayer(const Song* song, int32_t rate, Rendition rendition,
                          const PlayerExtras* extras) {
  if (song == nullptr || rate < kMinRate || rate > kMaxRate) return nullptr;
  void* memory = allocZeroed(sizeof(PlayerState));
  if (memory == nullptr) return nullptr;
  PlayerState* player = new (memory) PlayerState{};
  player->sequencer.song = song;
  player->sequencer.rendition = rendition;
  player->extras = extras;
  if (extras != nullptr) player->sequencer.afterChannels = extras->afterChannels;
  player->shape = song;
  player->sequencer.tickHandler = sequencerTick;
  player->sequencer.outputRate = rate;
  player->inverseRate = static_cast<float>(1.0 / rate);
  setMixerForFormat(player->mixer, behavioursOf(*song), rate);
  player->blockFrames = blockFramesFor(rate);
  const auto frames = static_cast<uint32_t>(player->blockFrames);
  player->mixAllocation = allocZeroed(frames * 8 + kMixBlockAlignment);
  player->mixer.channelScratch = static_cast<float*>(allocZeroed(frames * 8));
  if (player->mixer.voiceCount > kImpulseVoice)  // only a song of the pool has surround voices
    player->mixer.surroundBus = static_cast<float*>(allocZeroed(frames * 8));
  player->pcmBlock = static_cast<int16_t*>(allocZeroed(frames * 4));
  player->soundBlock = static_cast<float*>(allocZeroed(frames * 8));
  if (player->mixAllocation == nullptr || player->pcmBlock == nullptr ||
      player->mixer.channelScratch == nullptr || player->soundBlock == nullptr ||
      (player->mixer.voiceCount > kImpulseVoice && player->mixer.surroundBus == nullptr)) {
    freePlayer(player);
    return nullptr;
  }
  const auto address = reinterpret_cast<uintptr_t>(player->mixAllocation);
  player->mixBlock =
      reinterpret_cast<float*>((address + kMixBlockAlignment - 1) & ~(kMixBlockAlignment - 1));
  for (int c = 0; c < kMaxChannels; ++c) player->sequencer.channelGain[c] = 1.0f;
  // The settings as made, taken as they are: nothing to apply.
  player->publishedSettings.publish(player->settings);
  player->heardVersion = player->eventsVersion = player->publishedSettings.version();
  player->gainFactor = player->soundGainFactor = 1.0f;
  resetPlayer(*player, kDefaultGlobalVolume);
  publishStatus(*player);
  return player;
}

void freePlayer(PlayerState* player) {
  if (player == nullptr) return;
  freeBlock(player->mixAllocation);
  freeBlock(player->mixer.channelScratch);
  freeBlock(player->mixer.surroundBus);
  freeBlock(player->pcmBlock);
  freeBlock(player->soundBlock);
  freeBlock(player->eventSink);
  freeCheckpoints(*player);
  player->~PlayerState();
  freeBlock(player);
}

namespace {

// Where the frames handed out so far end, in frames of song time.
uint64_t handedOut(const PlayerState& player) { return player.songFrames - notHandedOut(player); }

// Hands the block's events before `end` (all of them with `all`) to the caller's callback, each
// with its offset from `callStart`, the frame the render call began at.
void handOutEvents(PlayerState& player, uint64_t callStart, uint64_t end, bool all) {
  EventSink* sink = player.sequencer.events;
  if (sink == nullptr || player.eventCallback == nullptr) return;
  for (; sink->taken < sink->count; ++sink->taken) {
    const SongEvent& e = sink->events[sink->taken];
    if (!all && e.frame >= end) break;
    const capsule_event out = eventOf(e, static_cast<uint32_t>(e.frame - callStart));
    player.eventCallback(player.eventUser, &out);
  }
}

// Hands out the next frames of the stream, a block at a time, to `take(from, frames, at)`, and
// the events that fall in them; returns the frames handed out, fewer than `frames` only once
// the song has ended.
template <typename Take>
uint32_t nextFrames(PlayerState& player, uint32_t frames, Take take) {
  const uint64_t callStart = handedOut(player);
  uint32_t done = 0;
  bool moved = false;
  while (done < frames) {
    if (!player.blockOpen) {
      if (player.ended) break;
      startBlock(player);
      player.pcmBlockUsed = 0;
    }
    // Only as far as this call takes: what is asked for before the next acts from its first frame.
    const int32_t target = player.pcmBlockUsed +
        static_cast<int32_t>(std::min<uint32_t>(frames - done, static_cast<uint32_t>(
                                                      player.blockFrames - player.pcmBlockUsed)));
    mixPiece(player, target);
    finishUntil(player, std::min(target, player.blockMixed), player.pcmBlock);
    moved = true;
    const auto run = static_cast<uint32_t>(std::max(
        std::min({target, player.blockEnd, player.blockMixed}) - player.pcmBlockUsed, 0));
    take(player.pcmBlock + 2 * player.pcmBlockUsed, run, done);
    player.pcmBlockUsed += static_cast<int32_t>(run);
    done += run;
    handOutEvents(player, callStart, callStart + done, false);
    if (player.pcmBlockUsed >= player.blockEnd || player.pcmBlockUsed >= player.blockFrames) {
      closeBlock(player);
      moved = false;
    } else if (player.held && player.pcmBlockUsed >= player.blockMixed) {
      break;  // at the row it stops before: the caller goes on with something else
    }
  }
  if (moved) measureProgress(player);
  // The song's end (and the pass that ends there) falls on the frame after the last one.
  if (player.ended && !player.blockOpen) handOutEvents(player, callStart, 0, true);
  return done;
}

}  // namespace

Error seekToFrame(PlayerState& player, uint64_t frame, const std::atomic<bool>* cancel) {
  if (frame > longestFrames(player.sequencer.outputRate)) return Error::tooFar;
  resetPlayer(player, player.startGlobalVolume);
  const auto blockFrames = static_cast<uint64_t>(player.blockFrames);
  constexpr uint64_t kBlocksBetweenLooks = 64;  // about a millisecond of work
  const uint64_t blocks = frame / blockFrames;
  // From the nearest state kept on the way before, as if those blocks had been skipped.
  const uint64_t resumed =
      player.extras != nullptr ? player.extras->resumeSeek(player, blocks) : 0;
  if (resumed != 0 && resumed == blocks) recordBlock(player);
  for (uint64_t block = blocks - resumed; block > 0; --block) {
    if (cancel != nullptr && block % kBlocksBetweenLooks == 0 &&
        cancel->load(std::memory_order_acquire))
      return Error::state;
    skipBlock(player, block == 1);
    if (player.ended) {  // past the end nothing moves: the rest would only take time
      if (block != 1) skipBlock(player, true);
      break;
    }
  }
  // The block the frame falls in is rendered, for the frames after it.
  const auto within = static_cast<int32_t>(frame % blockFrames);
  if (within != 0 && !player.ended) {
    startBlock(player);
    mixPiece(player, within);
    player.blockFinished = within;  // never handed out
    player.pcmBlockUsed = std::min(within, player.blockEnd);
    if (player.pcmBlockUsed >= player.blockEnd) {
      closeBlock(player);
    } else {
      measureProgress(player);
    }
    // Only what follows the target is handed over, as if the render had gone on from there.
    EventSink* sink = player.sequencer.events;
    if (sink != nullptr)
      while (sink->taken < sink->count && sink->events[sink->taken].frame < frame) ++sink->taken;
  }
  publishStatus(player);
  return Error::none;
}

Error seekToTimeMs(PlayerState& player, uint64_t ms) {
  if (ms > kLongestSeekMs) return Error::tooFar;
  return seekToFrame(player, ms * static_cast<uint64_t>(player.sequencer.outputRate) / 1000);
}

uint32_t renderS16(PlayerState& player, int16_t* stereo, uint32_t frames) {
  const uint32_t done =
      nextFrames(player, frames, [&](const int16_t* from, uint32_t run, uint32_t at) {
        std::memcpy(stereo + 2 * size_t{at}, from, 4 * size_t{run});
      });
  publishStatus(player);
  return done;
}

uint32_t renderF32(PlayerState& player, float* stereo, uint32_t frames) {
  constexpr float kScale = 1.0f / 32768.0f;  // a power of two: the division is exact
  // The mix itself, unclipped: what the 16-bit stream is the clipped conversion of.
  const uint32_t done =
      nextFrames(player, frames, [&](const int16_t* from, uint32_t run, uint32_t at) {
        const float* mix = player.mixBlock + (from - player.pcmBlock);
        for (uint32_t i = 0; i < 2 * run; ++i) stereo[2 * size_t{at} + i] = mix[i] * kScale;
      });
  publishStatus(player);
  return done;
}

Error setEvents(PlayerState& player, uint32_t kinds, uint32_t rowsPerBeat,
                capsule_event_callback callback, void* user) {
  if ((kinds & ~kAllSongEventKinds) != 0 || rowsPerBeat < 1 || rowsPerBeat > 255)
    return Error::argument;
  if (kinds != 0 && player.eventSink == nullptr) {
    player.eventSink = static_cast<EventSink*>(allocZeroed(sizeof(EventSink)));
    if (player.eventSink == nullptr) return Error::memory;
  }
  if (player.eventSink != nullptr) {
    player.eventSink->kinds = kinds;
    player.eventSink->rowsPerBeat = rowsPerBeat;
  }
  (void)changeSettings(player, [&](ListenerSettings& s) {  // so the sink keeps them
    s.eventKinds = kinds;
    s.rowsPerBeat = rowsPerBeat;
  });
  // Wanted from the next block on: the one under way was rendered without them.
  if (player.sequencer.events == nullptr && player.eventSink != nullptr) {
    player.eventSink->count = 0;
    player.eventSink->taken = 0;
  }
  player.sequencer.events = kinds != 0 ? player.eventSink : nullptr;
  player.eventCallback = callback;
  player.eventUser = user;
  return Error::none;
}

void setPasses(PlayerState& player, uint32_t passes) {
  player.runKept = false;  // the passes counted so far start again
  player.passesWanted = passes;
  player.passesDone = 0;
  resetPasses(player.sequencer);
}

bool sameShape(const Song& a, const Song& b) {
  if (a.channelCount != b.channelCount || a.songLength != b.songLength ||
      a.restartPosition != b.restartPosition || a.patternCount != b.patternCount ||
      a.instrumentCount != b.instrumentCount || a.sampleRecords != b.sampleRecords ||
      !std::equal(a.orderTable, a.orderTable + a.songLength, b.orderTable))
    return false;
  for (uint32_t i = 0; i < a.instrumentCount; ++i) {
    const Instrument& x = a.instruments[i];
    const Instrument& y = b.instruments[i];
    if (x.sampleCount != y.sampleCount) return false;
    for (uint32_t s = 0; s < kMaxSamplesPerInstrument; ++s) {
      const Sample* p = x.samples[s];
      const Sample* q = y.samples[s];
      if ((p == nullptr) != (q == nullptr)) return false;
      if (p != nullptr && (p->length != q->length || p->loopStart != q->loopStart ||
                           p->loopLength != q->loopLength || p->loopMode != q->loopMode ||
                           p->index != q->index))
        return false;
    }
  }
  return true;
}

Error switchSong(PlayerState& player, const Song& to) {
  const Song& from = *player.sequencer.song;
  if (&from == &to) return Error::none;
  if (!sameShape(from, to)) return Error::argument;
  const auto sampleIn = [&](const Sample* s) -> const Sample* {
    if (s == nullptr || s == &silentSample) return s;
    for (uint32_t i = 0; i < from.instrumentCount; ++i)
      for (uint32_t n = 0; n < kMaxSamplesPerInstrument; ++n)
        if (from.instruments[i].samples[n] == s) return to.instruments[i].samples[n];
    return &silentSample;
  };
  for (Voice& v : player.mixer.voices) v.sample = sampleIn(v.sample);
  player.sequencer.song = &to;
  player.runKept = false;  // its voices read the other song's samples
  return Error::none;
}

}  // namespace capsule
