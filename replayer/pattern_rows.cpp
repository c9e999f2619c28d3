#include "replayer/pattern_rows.h"

#include "replayer/channel.h"

#include <cstddef>

namespace capsule {

namespace {
constexpr uint8_t kKeyOff = 97;
const PatternCell kEmptyRow[kMaxChannels] = {};
}  // namespace

const PatternCell* currentRowCells(const Song& song) {
  const uint8_t pattern = song.orderTable[song.orderPosition & 0xFF];
  if (pattern >= song.patternCount || song.patterns == nullptr) return kEmptyRow;
  const PatternSlot& slot = song.patterns[pattern];
  if (slot.cells == nullptr) return nullptr;
  if (song.row < 0 || static_cast<uint32_t>(song.row) >= slot.rowCount) return kEmptyRow;
  return slot.cells + static_cast<size_t>(song.row) * song.channelCount;
}

const PatternCell& playableCell(const PatternCell& cell) {
  return cell.note > kKeyOff ? kEmptyRow[0] : cell;
}

}  // namespace capsule
