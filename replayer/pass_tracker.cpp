/*
 * Finds where a song's pass ends by keeping one bit in rowsPlayed for each order and row.
 * rowEndsPass tests and sets the bit of the row about to start, so it must run once per row start;
 * rowWouldEndPass and rowStartIsDue only look. While any channel's pattern loop count is nonzero,
 * rows are neither tested nor marked.
 */
#include "replayer/pass_tracker.h"

#include <algorithm>
#include <iterator>

namespace capsule {

namespace {

bool insidePatternLoop(const Sequencer& sequencer) {
  for (int32_t c = 0; c < sequencer.song->channelCount; ++c)
    if (sequencer.channels[c].patternLoopCount != 0) return true;
  return false;
}

}  // namespace

int32_t nextOrderOf(const Sequencer& sequencer) {
  return sequencer.nextOrder >= 0 ? sequencer.nextOrder : sequencer.orderPosition;
}
int32_t nextRowOf(const Sequencer& sequencer) {
  return sequencer.nextRow >= 0 ? sequencer.nextRow : sequencer.row;
}

namespace {

// The bit of rowsPlayed that stands for the row the next row start plays.
uint32_t nextPlace(const Sequencer& sequencer) {
  return static_cast<uint32_t>(nextOrderOf(sequencer) & 0xFF) << 8 |
         static_cast<uint32_t>(nextRowOf(sequencer) & 0xFF);
}

}  // namespace

bool rowEndsPass(Sequencer& sequencer) {
  if (insidePatternLoop(sequencer)) return false;
  const uint32_t place = nextPlace(sequencer);
  // Order 2, row 5 is place 517, which is bit 5 of word 8.
  uint64_t& word = sequencer.rowsPlayed[place / 64];
  const uint64_t bit = uint64_t{1} << (place % 64);
  if ((word & bit) == 0) {
    word |= bit;
    ++sequencer.rowsMarked;
    return false;
  }
  // The repeated row is the first of the new pass, so its bit is set again after the clearing;
  // otherwise that pass would not count it.
  resetPasses(sequencer);
  sequencer.rowsPlayed[place / 64] |= bit;
  sequencer.rowsMarked = 1;
  return true;
}

bool rowWouldEndPass(const Sequencer& sequencer) {
  if (insidePatternLoop(sequencer)) return false;
  const uint32_t place = nextPlace(sequencer);
  return (sequencer.rowsPlayed[place / 64] >> (place % 64) & 1u) != 0;
}

bool rowStartIsDue(const Sequencer& sequencer, JumpAt at, uint32_t rowsPerBeat) {
  const int32_t row = nextRowOf(sequencer);
  switch (at) {
    case JumpAt::nextBeat:
      // Zero rows per beat is taken as 1, which avoids a division by zero and makes every row due.
      return row % static_cast<int32_t>(std::max(rowsPerBeat, 1u)) == 0;
    case JumpAt::patternEnd:
      return row == 0;
    case JumpAt::songEnd:
      return rowWouldEndPass(sequencer);
    case JumpAt::nextRow:
      break;
  }
  return true;
}

void resetPasses(Sequencer& sequencer) {
  std::fill(std::begin(sequencer.rowsPlayed), std::end(sequencer.rowsPlayed), 0);
  sequencer.rowsMarked = 0;
}

}  // namespace capsule
