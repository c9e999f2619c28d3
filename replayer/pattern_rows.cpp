#include "replayer/pattern_rows.h"

#include "replayer/channel.h"

#include <cstddef>

namespace capsule {

namespace {
constexpr uint8_t kKeyOff = 97;
const PatternCell kEmptyRow[kMaxChannels] = {};
}  // namespace

const PatternCell* currentRowCells(const PlayerState& player) {
  const uint8_t pattern = player.song->orderTable[player.orderPosition & 0xFF];
  if (pattern >= player.song->patternCount || player.song->patterns == nullptr) return kEmptyRow;
  const PatternSlot& slot = player.song->patterns[pattern];
  if (slot.cells == nullptr) return nullptr;
  if (player.row < 0 || static_cast<uint32_t>(player.row) >= slot.rowCount) return kEmptyRow;
  return slot.cells + static_cast<size_t>(player.row) * player.song->channelCount;
}

const PatternCell& playableCell(const PatternCell& cell) {
  return cell.note > kKeyOff ? kEmptyRow[0] : cell;
}

}  // namespace capsule
