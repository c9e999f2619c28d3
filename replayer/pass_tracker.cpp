#include "replayer/pass_tracker.h"

#include <algorithm>

namespace capsule {

namespace {

bool insidePatternLoop(const PlayerState& player) {
  for (int32_t c = 0; c < player.song->channelCount; ++c)
    if (player.channels[c].patternLoopCount != 0) return true;
  return false;
}

}  // namespace

int32_t nextOrderOf(const PlayerState& player) { return player.nextOrder >= 0 ? player.nextOrder : player.orderPosition; }
int32_t nextRowOf(const PlayerState& player) { return player.nextRow >= 0 ? player.nextRow : player.row; }

bool rowEndsPass(PlayerState& player) {
  if (insidePatternLoop(player)) return false;
  const uint32_t place = static_cast<uint32_t>(nextOrderOf(player) & 0xFF) << 8 |
                         static_cast<uint32_t>(nextRowOf(player) & 0xFF);
  uint64_t& word = player.rowsPlayed[place / 64];
  const uint64_t bit = uint64_t{1} << (place % 64);
  if ((word & bit) == 0) {
    word |= bit;
    return false;
  }
  resetPasses(player);
  player.rowsPlayed[place / 64] |= bit;
  return true;
}

void resetPasses(PlayerState& player) { std::fill(std::begin(player.rowsPlayed), std::end(player.rowsPlayed), 0); }

}  // namespace capsule
