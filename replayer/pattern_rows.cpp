/*
 * Finds the cells being played and hands out one shared, constant empty row where the song has
 * none to read.
 */
#include "replayer/pattern_rows.h"

#include "replayer/channel.h"

#include <cstddef>

namespace capsule {

namespace {
const PatternCell kEmptyRow[kMaxChannels] = {};
}  // namespace

const PatternCell* currentRowCells(const Sequencer& sequencer) {
  const uint8_t pattern = sequencer.song->orderTable[sequencer.orderPosition & 0xFF];
  if (pattern >= sequencer.song->patternCount || sequencer.song->patterns == nullptr)
    return kEmptyRow;
  const PatternSlot& slot = sequencer.song->patterns[pattern];
  if (slot.cells == nullptr) return nullptr;
  if (sequencer.row < 0 || static_cast<uint32_t>(sequencer.row) >= slot.rowCount) return kEmptyRow;
  // Cells lie row after row, channelCount to a row, so row 3 of an 8-channel song starts at cell
  // 24.
  return slot.cells + static_cast<size_t>(sequencer.row) * sequencer.song->channelCount;
}

const PatternCell& playableCell(const PatternCell& cell) {
  return cell.note > kKeyOff ? kEmptyRow[0] : cell;
}

}  // namespace capsule
