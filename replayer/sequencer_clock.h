// The song's clock: ticks within a row, rows within a pattern, order entries within the song.
#pragma once

#include <cstdint>

#include "replayer/sequencer.h"

namespace capsule {

// The song's start: playback fields reset, every channel zeroed and bound to its voice in
// `voices` (kVoiceCount of them), each sample's finetune as loaded, no rows played. Tick
// handler, rate and listener gains stay.
void resetSequencer(Sequencer& sequencer, int32_t globalVolume, Voice* voices);

// The level a song's format gives its mix (1: as written), by Behaviours::mixLevel.
double mixGainOf(const Song& song, const Behaviours& behaviours);
// The level at an S3M master volume of 48 (Scream Tracker's usual), stereo and mono, as
// openmpt123 plays such modules; it grows in proportion with the master volume.
inline constexpr double kStereoMasterGain = 0.746;
inline constexpr double kMonoMasterGain = 0.545;

// The order entry that plays for `order`: itself, but past markers where the format has them
// (Behaviours::orderMarkers); the list's end goes back to startOrder, and so does an end marker
// once a subsong is chosen (else the next subsong follows, as the peers play them).
int32_t playableOrder(const Sequencer& sequencer, int32_t order);
// The subsong that starts at order entry `order` (0 if there is none such) is chosen: it starts
// (and starts again) there, and ends at an end marker. Called after resetSequencer, before the
// first tick.
void startAtOrder(Sequencer& sequencer, int32_t order);

// Run by the renderer at every tick boundary, before the tick's frames are mixed.
void sequencerTick(Sequencer& sequencer);

// Sets samplesPerTick and the exact tick length for a tempo in beats per minute at the output
// rate (divided by the listener's tempo factor).
void setTempo(Sequencer& sequencer, int32_t bpm);

// The whole frames of the tick starting now: samplesPerTick, or with exactTicks the exact
// length plus the fraction carried, the new fraction kept for the next.
inline int32_t takeTickFrames(Sequencer& sequencer) {
  if (!sequencer.rendition.exactTicks) return sequencer.samplesPerTick;
  const uint64_t total = sequencer.tickPhase + sequencer.tickLengthFx;
  sequencer.tickPhase = static_cast<uint32_t>(total);
  return static_cast<int32_t>(total >> 32);
}

// Makes the next row `row` of order entry `order`, as a position jump on the row being played
// does (an order at or past songLength goes to 0). A row at or past the pattern's row count
// plays nothing and moves on, as a pattern break's would. Called between rows only.
void jumpToPosition(Sequencer& sequencer, int32_t order, int32_t row);

}  // namespace capsule
