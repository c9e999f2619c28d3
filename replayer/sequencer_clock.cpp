#include "replayer/sequencer_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "replayer/row_processing.h"
#include "replayer/tick_effects.h"

namespace capsule {

void setTempo(PlayerState* player, int32_t bpm) {
  const float kMsPerSecond = 1000.0f;
  const float kBeatTicks = 0.4f;
  const float kSecondsPerMs = 0.001f;
  // A tempo of 0 has no tick length: it plays as the slowest tempo instead.
  const double beats = std::max(bpm, 1);
  const double frames = kMsPerSecond / (beats * kBeatTicks) * player->outputRate * kSecondsPerMs;
  // Every tick must last at least a frame, or the renderer would never get past it.
  const double limited = std::clamp(frames, 1.0, double{std::numeric_limits<int32_t>::max()});
  player->samplesPerTick = static_cast<int32_t>(std::nearbyint(limited));
  player->tempo = bpm;
}

namespace {

uint32_t rowCountAt(const PlayerState* player, int32_t orderPosition) {
  const uint8_t pattern = player->song->orderTable[orderPosition & 0xFF];
  // An order entry naming a missing pattern plays as an empty 64-row pattern.
  return pattern < player->song->patternCount ? player->song->patterns[pattern].rowCount : 64;
}

}  // namespace

void sequencerTick(PlayerState* player) {
  if (player->tick == 0) {
    if (player->nextOrder >= 0) player->orderPosition = player->nextOrder;
    if (player->nextRow >= 0) player->row = player->nextRow;
    const int32_t advanceBase = processRow(player);
    if (player->nextRow == -1) {
      player->nextRow = advanceBase + 1;
      if (static_cast<uint32_t>(player->nextRow) >= rowCountAt(player, player->orderPosition)) {
        player->nextOrder = player->orderPosition + 1;
        if (player->nextOrder >= player->song->songLength) player->nextOrder = player->song->restartPosition;
        player->nextRow = 0;
      }
    }
  } else {
    processTick(player);
  }
  player->tick += 1;
  if (player->tick >= player->speed + player->patternDelayTicks) {
    player->tick = 0;
    player->patternDelayTicks = 0;
  }
}

void jumpToPosition(PlayerState* player, int32_t order, int32_t row) {
  player->nextOrder = order < player->song->songLength ? order : 0;
  player->nextRow = row;
}

}  // namespace capsule
