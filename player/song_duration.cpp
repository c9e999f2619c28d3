// The length of one pass, by running the replayer tick by tick without mixing: a tick lasts
// samplesPerTick frames whatever the blocks, so the count is exact at the rate. Only the rows'
// flow is run (unless notes are asked for), and a pattern loop whose iterations begin alike is
// counted, not played, so that nested loops cost what their depth costs, not their length.
#include <algorithm>
#include <memory>
#include <new>

#include "mixer/voice_mixer.h"
#include "player/player.h"
#include "replayer/pass_tracker.h"
#include "replayer/row_processing.h"
#include "replayer/sequencer_clock.h"
#include "song/memory.h"

namespace capsule {

namespace {

// What decides the time of the rows to come, where a row starts.
struct TimingState {
  int32_t order, row, speed, tempo, samplesPerTick;
  uint32_t rowsMarked;
  int32_t loopRow[kMaxChannels];
  int32_t loopCount[kMaxChannels];
  bool operator==(const TimingState&) const = default;
};

TimingState timingStateOf(const Sequencer& s) {
  TimingState t{nextOrderOf(s), nextRowOf(s), s.speed, s.tempo, s.samplesPerTick, s.rowsMarked,
                {}, {}};
  for (int c = 0; c < kMaxChannels; ++c) {
    t.loopRow[c] = s.channels[c].patternLoopRow;
    t.loopCount[c] = s.channels[c].patternLoopCount;
  }
  return t;
}

// A channel's pattern loop as its last jump back left it.
struct LoopMark {
  bool set;
  TimingState state;
  uint64_t frames;
  uint32_t phase;   // the tick's fraction carried then (exact ticks)
  uint64_t events;  // events recorded and dropped by then
};

// The sequencer and the voices it drives, from the engine's pages, released on every way out.
struct Replayer {
  Sequencer sequencer;
  Voice voices[kVoiceCount];
  LoopMark loops[kMaxChannels];
};

uint64_t eventsSoFar(const EventSink* events) {
  return events == nullptr ? 0 : events->count + events->dropped;
}

// At a row that a pattern loop jumped back to: when the loop's last iteration began exactly as
// this one (but for its count), every iteration still to come takes as long as that one did
// and ends alike, so they are counted at once and the loop goes on from its last. Returns the
// frames skipped.
uint64_t countLoopIterations(Replayer& r, uint64_t frames) {
  Sequencer& s = r.sequencer;
  const int c = s.loopChannel;
  LoopMark& mark = r.loops[c];
  if (s.channels[c].patternLoopCount <= 1) {  // the loop's last jump: nothing to count
    mark.set = false;
    return 0;
  }
  const TimingState now = timingStateOf(s);
  const uint64_t events = eventsSoFar(s.events);
  TimingState before = mark.state;
  before.loopCount[c] = now.loopCount[c];
  const int32_t left = now.loopCount[c] - 1;  // jumps still to come
  if (mark.set && mark.state.loopCount[c] == now.loopCount[c] + 1 && before == now &&
      mark.events == events && left > 0) {
    mark.set = false;
    s.channels[c].patternLoopCount = 1;
    // Each iteration lasts its whole frames and a step of the carried fraction: added up as
    // the ticks would add them, so the count is exact with exact ticks too.
    constexpr int64_t kOne = int64_t{1} << 32;
    const int64_t step = static_cast<int64_t>(s.tickPhase) - static_cast<int64_t>(mark.phase);
    const int64_t carried = static_cast<int64_t>(s.tickPhase) + left * step;
    const int64_t wholes = carried >= 0 ? carried / kOne : -((-carried + kOne - 1) / kOne);
    s.tickPhase = static_cast<uint32_t>(carried - wholes * kOne);
    return static_cast<uint64_t>(static_cast<int64_t>((frames - mark.frames) * static_cast<uint64_t>(left)) + wholes);
  }
  mark = {true, now, frames, s.tickPhase, events};
  return 0;
}

struct ReleaseReplayer {
  void operator()(Replayer* r) const {
    r->~Replayer();
    freeBlock(r);
  }
};

}  // namespace

bool songDuration(const Song* song, int32_t rate, SongDuration& duration,
                  const std::atomic<bool>* cancel, uint64_t longestMs, double tempo,
                  EventSink* events, int32_t startOrder, const bool* taken) {
  if (song == nullptr || rate < kMinRate || rate > kMaxRate) return false;
  if (!isFactor(tempo)) return false;
  void* memory = allocZeroed(static_cast<uint32_t>(sizeof(Replayer)));
  if (memory == nullptr) return false;
  const std::unique_ptr<Replayer, ReleaseReplayer> owned(new (memory) Replayer{});
  Sequencer& sequencer = owned->sequencer;
  sequencer.song = song;
  sequencer.tickHandler = sequencerTick;
  sequencer.outputRate = rate;
  sequencer.rendition = duration.rendition;
  sequencer.tempoFactor = tempo;
  sequencer.events = events;
  constexpr uint32_t kNoteKinds = 1u << static_cast<uint32_t>(SongEventKind::noteOn) |
                                  1u << static_cast<uint32_t>(SongEventKind::keyOff) |
                                  1u << static_cast<uint32_t>(SongEventKind::noteCut);
  sequencer.timingOnly = events == nullptr || (events->kinds & kNoteKinds) == 0;
  // Which cells carry flow effects, once, so that a row without them costs nothing.
  const uint32_t flowWords = flowMapWords(*song);
  const std::unique_ptr<void, void (*)(void*)> flowMap(
      sequencer.timingOnly ? allocZeroed(flowWords * 4 + 4) : nullptr, freeBlock);
  if (sequencer.timingOnly && flowMap == nullptr) return false;
  if (sequencer.timingOnly) buildFlowMap(sequencer, static_cast<uint32_t*>(flowMap.get()));
  for (float& gain : sequencer.channelGain) gain = 1.0f;
  for (int i = 0; i < kVoiceCount; ++i) {
    owned->voices[i].index = i;
    owned->voices[i].stepInteger = 1;  // as the mixer resets them
  }
  resetSequencer(sequencer, kDefaultGlobalVolume, owned->voices);
  if (startOrder != kNoSubsong) startAtOrder(sequencer, startOrder);
  uint32_t* const rowMs = duration.rowMs;
  const Rendition rendition = duration.rendition;
  duration = SongDuration{};
  duration.rowMs = rowMs;
  duration.rendition = rendition;
  std::fill(std::begin(duration.orderMs), std::end(duration.orderMs), kNeverReached);
  if (rowMs != nullptr) std::fill(rowMs, rowMs + 256 * 256, kNeverReached);
  const auto toMs = [&](uint64_t frames) {
    return static_cast<uint32_t>(frames * 1000 / static_cast<uint64_t>(rate));
  };
  const uint64_t longest =
      std::min(longestMs, uint64_t{kLongestSeekMs}) * static_cast<uint64_t>(rate) / 1000;
  constexpr uint64_t kTicksBetweenLooks = 4096;  // about a millisecond of work
  uint64_t frames = 0;
  for (uint64_t ticks = 1;; ++ticks) {
    if (cancel != nullptr && ticks % kTicksBetweenLooks == 0 &&
        cancel->load(std::memory_order_acquire))
      return false;
    if (events != nullptr) events->tickFrame = frames;
    if (sequencer.tick == 0) {
      if (sequencer.loopJumped) frames += countLoopIterations(*owned, frames);
      if (frames >= longest) {
        duration.endless = true;
        frames = longest;
        break;
      }
      if (taken != nullptr && sequencer.nextOrder >= 0 && taken[sequencer.nextOrder & 0xFF]) break;
      if (rowEndsPass(sequencer)) break;
      const int32_t order = nextOrderOf(sequencer) & 0xFF;
      uint32_t& first = duration.orderMs[order];
      if (first == kNeverReached) first = toMs(frames);
      if (rowMs != nullptr) {
        uint32_t& row = rowMs[order * 256 + (nextRowOf(sequencer) & 0xFF)];
        if (row == kNeverReached) row = toMs(frames);
      }
    }
    sequencer.tickHandler(sequencer);
    frames += static_cast<uint64_t>(takeTickFrames(sequencer));
    if (frames >= longest) {
      duration.endless = true;
      frames = longest;
      break;
    }
  }
  duration.frames = frames;
  duration.ms = toMs(frames);
  return true;
}

bool findSubsongs(const Song* song, int32_t rate, SubsongList& subsongs,
                  const std::atomic<bool>* cancel) {
  subsongs.count = 0;
  if (song == nullptr) return false;
  const bool markers = behavioursOf(*song).orderMarkers;
  bool reached[256] = {};
  SongDuration pass{};
  for (uint32_t order = 0; order < song->songLength && subsongs.count < kMaxSubsongs; ++order) {
    const uint8_t entry = song->orderTable[order];
    // The first song starts at 0 whatever is there; the others at a pattern.
    if (reached[order] || (order != 0 && markers && entry >= kSkipOrder)) continue;
    // A subsong ends where it would go on into an earlier one's orders, as openmpt123 ends it.
    if (!songDuration(song, rate, pass, cancel, kLongestSeekMs, 1.0, nullptr,
                      static_cast<int32_t>(order), subsongs.count != 0 ? reached : nullptr))
      return false;
    for (uint32_t i = 0; i < 256; ++i) reached[i] |= pass.orderMs[i] != kNeverReached;
    reached[order] = true;
    subsongs.list[subsongs.count++] = {order, pass.frames, pass.ms, pass.endless};
  }
  return true;
}

}  // namespace capsule
