#include "replayer/sequencer_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "replayer/row_processing.h"
#include "replayer/tick_effects.h"

namespace capsule {

void setTempo(Song* song, int32_t bpm) {
  const float kMsPerSecond = 1000.0f;
  const float kBeatTicks = 0.4f;
  const float kSecondsPerMs = 0.001f;
  // A tempo of 0 has no tick length: it plays as the slowest tempo instead.
  const double beats = std::max(bpm, 1);
  const double frames = kMsPerSecond / (beats * kBeatTicks) * song->outputRate * kSecondsPerMs;
  // Every tick must last at least a frame, or the renderer would never get past it.
  const double limited = std::clamp(frames, 1.0, double{std::numeric_limits<int32_t>::max()});
  song->samplesPerTick = static_cast<int32_t>(std::nearbyint(limited));
  song->tempo = bpm;
}

namespace {

uint32_t rowCountAt(const Song* song, int32_t orderPosition) {
  const uint8_t pattern = song->orderTable[orderPosition & 0xFF];
  // An order entry naming a missing pattern plays as an empty 64-row pattern.
  return pattern < song->patternCount ? song->patterns[pattern].rowCount : 64;
}

}  // namespace

void sequencerTick(Song* song) {
  if (song->tick == 0) {
    if (song->nextOrder >= 0) song->orderPosition = song->nextOrder;
    if (song->nextRow >= 0) song->row = song->nextRow;
    const int32_t advanceBase = processRow(song);
    if (song->nextRow == -1) {
      song->nextRow = advanceBase + 1;
      if (static_cast<uint32_t>(song->nextRow) >= rowCountAt(song, song->orderPosition)) {
        song->nextOrder = song->orderPosition + 1;
        if (song->nextOrder >= song->songLength) song->nextOrder = song->restartPosition;
        song->nextRow = 0;
      }
    }
  } else {
    processTick(song);
  }
  song->tick += 1;
  if (song->tick >= song->speed + song->patternDelayTicks) {
    song->tick = 0;
    song->patternDelayTicks = 0;
  }
}

void jumpToPosition(Song* song, int32_t order, int32_t row) {
  song->nextOrder = order < song->songLength ? order : 0;
  song->nextRow = row;
}

}  // namespace capsule
