#include "replayer/sequencer_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "replayer/pass_tracker.h"

#include "replayer/row_processing.h"
#include "replayer/tick_effects.h"

namespace capsule {

double mixGainOf(const Song& song, const Behaviours& behaviours) {
  switch (behaviours.mixLevel) {
    case MixLevel::byChannelCount: {
      // 256 / n sixty-fourths for n channels, 2 to 8: the level openmpt123 gives MOD modules.
      const int32_t channels = std::clamp<int32_t>(song.channelCount, 2, 8);
      // The inner division is between integers: 4 channels give 64 / 64 = 1.0, 8 give 0.5, and 3
      // give 85 / 64, about 1.33.
      return (256 / channels) / 64.0;
    }
    case MixLevel::byMasterVolume: {
      // The low 7 bits the volume, the high one stereo: a mono song plays quieter.
      const double volume = std::max(song.mixVolume & 0x7F, 16) / 48.0;
      // A mixVolume of 0xB0 is 48 with the stereo bit, so 1.0 * 0.746; 0x30 is the same volume in
      // mono, 0.545. Volumes below 16 count as 16, so the gain never reaches 0.
      return volume * ((song.mixVolume & 0x80) != 0 ? kStereoMasterGain : kMonoMasterGain);
    }
    default: return 1.0;
  }
}

// Steps over markers until it meets an entry that is neither. In a list of pattern, skip, pattern,
// end, pattern, order 1 gives 2; order 3 gives 4 if no subsong is chosen, else the start order. An
// end marker on the start order itself is stepped over, as going back would lead to the same
// entry.
int32_t playableOrder(const Sequencer& sequencer, int32_t order) {
  if (!sequencer.behaviours->orderMarkers) return order;
  const Song& song = *sequencer.song;
  for (int32_t passed = 0; passed <= 2 * song.songLength; ++passed) {  // a list of markers ends
    if (order < 0 || order >= song.songLength) order = sequencer.startOrder;
    const uint8_t entry = song.orderTable[order & 0xFF];
    if (entry == kSkipOrder)
      ++order;
    else if (entry == kEndOrder && !sequencer.subsongChosen)
      ++order;  // no subsong chosen: the songs play in turn, as the peers play them
    else if (entry == kEndOrder)
      order = sequencer.startOrder == order ? order + 1 : sequencer.startOrder;
    else
      return order;
  }
  // Reached when the steps run out among markers; the order returned may then be one itself.
  return order;
}

void startAtOrder(Sequencer& sequencer, int32_t order) {
  sequencer.startOrder = order >= 0 && order < sequencer.song->songLength ? order : 0;
  // Set before the search, because playableOrder treats end markers by it.
  sequencer.subsongChosen = true;
  const int32_t first = playableOrder(sequencer, sequencer.startOrder);
  sequencer.orderPosition = first;
  // Set as well as orderPosition, so the first tick takes this order and row 0 as it would after a
  // jump.
  sequencer.nextOrder = first;
  sequencer.nextRow = 0;
}

void resetSequencer(Sequencer& sequencer, int32_t globalVolume, Voice* voices) {
  const Behaviours& behaviours = behavioursOf(*sequencer.song);
  sequencer.behaviours = &behaviours;
  sequencer.mixGain = mixGainOf(*sequencer.song, behaviours);
  sequencer.nextOrder = -1;
  sequencer.nextRow = -1;
  sequencer.row = 0;
  sequencer.orderPosition = 0;
  sequencer.tick = 0;
  sequencer.patternDelayTicks = 0;
  sequencer.globalVolume = globalVolume;
  if (behaviours.songGlobalVolume) sequencer.globalVolume = globalVolume * sequencer.song->initialGlobalVolume / 64;
  sequencer.globalVolumeSlideMemory = 0;
  sequencer.speed = sequencer.song->initialSpeed;
  sequencer.tickPhase = 0;
  setTempo(sequencer, sequencer.song->initialTempo);
  sequencer.startOrder = 0;
  sequencer.subsongChosen = false;
  for (int c = 0; c < kMaxChannels; ++c) {
    sequencer.channels[c] = Channel{};
    sequencer.channels[c].voice = &voices[c];
    sequencer.channels[c].periodScale = behaviours.periodScale;
    // Where samples carry no panning, each channel starts where the format puts it.
    if (!behaviours.samplePanning) sequencer.channels[c].panning = sequencer.song->channelPanning[c];
  }
  for (int n = 0; n < kSoundChannels; ++n) {
    sequencer.soundChannels[n] = Channel{};
    sequencer.soundChannels[n].periodScale = behaviours.periodScale;
    sequencer.soundChannels[n].voice = &voices[kSoundVoice + n];
    sequencer.soundInstruments[n] = nullptr;
    sequencer.soundPartners[n] = -1;
  }
  sequencer.firstRow = true;
  sequencer.loopJumped = false;
  sequencer.pitchChanged = false;
  sequencer.soundStarted = 0;
  sequencer.soundReleased = 0;
  const Song& song = *sequencer.song;
  sequencer.finetunes[0] = 0;  // silentSample
  for (uint32_t i = 0; i < song.instrumentCount && song.instruments != nullptr; ++i) {
    for (const Sample* sample : song.instruments[i].samples) {
      if (sample != nullptr && sample->index < kMaxSampleRecords)
        sequencer.finetunes[sample->index] = sample->finetune;
    }
  }
  resetPasses(sequencer);
  if (behaviours.replay == Replay::impulse) resetImpulse(sequencer, voices + kImpulseVoice);
  if (behaviours.orderMarkers) {  // the list may begin with a marker
    startAtOrder(sequencer, 0);
    sequencer.subsongChosen = false;
  }
}

void setTempo(Sequencer& sequencer, int32_t bpm) {
  const float kMsPerSecond = 1000.0f;
  const float kBeatTicks = 0.4f;
  const float kSecondsPerMs = 0.001f;
  // A tempo of 0 has no tick length: it plays as the slowest tempo instead.
  const double beats = std::max(bpm, 1);
  const double frames = kMsPerSecond / (beats * kBeatTicks) * sequencer.outputRate * kSecondsPerMs;
  // Every tick must last at least a frame, or the renderer would never get past it.
  const double scaled = sequencer.tempoFactor == 1.0 ? frames : frames / sequencer.tempoFactor;
  const double limited = std::clamp(scaled, 1.0, double{std::numeric_limits<int32_t>::max()});
  const bool cut = sequencer.rendition.cutTicks ||
                   (sequencer.behaviours != nullptr && sequencer.behaviours->ticksCut);
  sequencer.samplesPerTick = static_cast<int32_t>(cut ? std::floor(limited) : std::nearbyint(limited));
  // The exact length, rate x 5 / (2 x BPM), in 2^-32 of a frame, rounded up: tick i then starts
  // at the whole frame at or before i x the length, exactly, for days of ticks. A tempo factor
  // divides it in double, rounded up likewise.
  const uint64_t twice = 2 * static_cast<uint64_t>(beats);
  const uint64_t scaled5 = (static_cast<uint64_t>(std::max(sequencer.outputRate, 1)) * 5) << 32;
  uint64_t lengthFx = (scaled5 + twice - 1) / twice;
  if (sequencer.tempoFactor != 1.0)
    lengthFx = static_cast<uint64_t>(std::ceil(static_cast<double>(lengthFx) / sequencer.tempoFactor));
  const uint64_t longest = uint64_t{static_cast<uint32_t>(std::numeric_limits<int32_t>::max())} << 32;
  sequencer.tickLengthFx = std::clamp<uint64_t>(lengthFx, uint64_t{1} << 32, longest);
  sequencer.tempo = bpm;
}

namespace {

uint32_t rowCountAt(const Sequencer& sequencer, int32_t orderPosition) {
  const uint8_t pattern = sequencer.song->orderTable[orderPosition & 0xFF];
  // An order entry naming a missing pattern plays as an empty 64-row pattern.
  return pattern < sequencer.song->patternCount ? sequencer.song->patterns[pattern].rowCount : 64;
}

// A row starts: what follows the song hears of it before the row's own notes.
void rowEvents(Sequencer& sequencer, bool patternStarts) {
  if (sequencer.events == nullptr) return;
  if (sequencer.loopJumped) {
    if (SongEvent* e = sequencerEvent(sequencer, SongEventKind::loopJump))
      e->channel = sequencer.loopChannel;
  }
  if (patternStarts) sequencerEvent(sequencer, SongEventKind::pattern);
  sequencerEvent(sequencer, SongEventKind::row);
  const int32_t rowsPerBeat = static_cast<int32_t>(std::max(sequencer.events->rowsPerBeat, 1u));
  if (sequencer.row % rowsPerBeat == 0) {
    if (SongEvent* e = sequencerEvent(sequencer, SongEventKind::beat))
      e->value = static_cast<uint8_t>(sequencer.row / rowsPerBeat);
  }
}

}  // namespace

void sequencerTick(Sequencer& sequencer) {
  if (sequencer.tick == 0) {
    const bool patternStarts = sequencer.nextOrder >= 0 || sequencer.firstRow;
    if (sequencer.nextOrder >= 0) sequencer.orderPosition = sequencer.nextOrder;
    if (sequencer.nextRow >= 0) sequencer.row = sequencer.nextRow;
    rowEvents(sequencer, patternStarts);
    sequencer.firstRow = false;
    sequencer.loopJumped = false;
    const bool impulse = sequencer.behaviours->replay == Replay::impulse;
    if (impulse)
      for (ImpulseChannel& c : sequencer.impulse.channels) c.tempoSlideRow = 0;
    const int32_t advanceBase = processRow(sequencer);
    if (sequencer.nextRow == -1) {
      sequencer.nextRow = advanceBase + 1;
      if (static_cast<uint32_t>(sequencer.nextRow) >=
          rowCountAt(sequencer, sequencer.orderPosition)) {
        sequencer.nextOrder = sequencer.orderPosition + 1;
        if (sequencer.nextOrder >= sequencer.song->songLength)
          sequencer.nextOrder = sequencer.behaviours->orderMarkers || sequencer.startOrder != 0
                                     ? sequencer.startOrder
                                     : sequencer.song->restartPosition;
        sequencer.nextRow = 0;
      }
    }
    if (sequencer.nextOrder >= 0) sequencer.nextOrder = playableOrder(sequencer, sequencer.nextOrder);
  } else {
    if (sequencer.behaviours->replay == Replay::impulse) slideImpulseTempo(sequencer);
    if (!sequencer.timingOnly) processTick(sequencer);
  }
  if (sequencer.afterChannels != nullptr && !sequencer.timingOnly)
    sequencer.afterChannels(sequencer);
  sequencer.pitchChanged = false;
  sequencer.tick += 1;
  if (sequencer.tick >= sequencer.speed + sequencer.patternDelayTicks) {
    sequencer.tick = 0;
    sequencer.patternDelayTicks = 0;
  }
}

void jumpToPosition(Sequencer& sequencer, int32_t order, int32_t row) {
  sequencer.nextOrder = playableOrder(sequencer, order < sequencer.song->songLength ? order : 0);
  sequencer.nextRow = row;
}

}  // namespace capsule
