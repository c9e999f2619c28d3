/*
 * Converts pattern cells to and from bytes, as five plain fields or as a flag byte whose low five
 * bits tell which fields follow. The first byte alone gives a cell's length.
 */
#include "song/cell_packing.h"

#include <algorithm>

namespace capsule {

uint32_t cellBytes(uint8_t first) {
  if ((first & kPackedCellFlag) == 0) return 5;
  uint32_t bytes = 1;
  for (int bit = 0; bit < 5; ++bit) bytes += (first >> bit) & 1;  // bits 5 and 6 add nothing
  return bytes;
}

// cellBytes(p[0]) bytes must be readable. Packed fields whose bit is clear keep what `cell` held
// before, so callers wanting zeros must clear it first.
uint32_t unpackCell(const uint8_t* p, PatternCell& cell) {
  const uint8_t first = p[0];
  uint32_t used = 1;
  if (first & kPackedCellFlag) {
    uint8_t* fields[5] = {&cell.note, &cell.instrument, &cell.volumeCommand, &cell.effect,
                          &cell.effectParam};
    for (int bit = 0; bit < 5; ++bit) {
      if (first & (1 << bit)) *fields[bit] = p[used++];
    }
  } else {
    cell.note = first;
    cell.instrument = p[1];
    cell.volumeCommand = p[2];
    cell.effect = p[3];
    cell.effectParam = p[4];
    used = 5;
  }
  // An instrument number out of range becomes 0 in either form, not the highest one.
  if (cell.instrument > kMaxCellInstrument) cell.instrument = 0;
  return used;
}

// An empty cell takes one byte, a note with an instrument three. `out` needs room for six: all
// fields set and a note with bit 7, which the plain form would misread as the flag.
uint32_t packCell(const PatternCell& cell, uint8_t* out) {
  const uint8_t values[5] = {cell.note, cell.instrument, cell.volumeCommand, cell.effect,
                             cell.effectParam};
  uint8_t packed[kMaxCellBytes];
  packed[0] = kPackedCellFlag;
  uint32_t used = 1;
  for (int bit = 0; bit < 5; ++bit) {
    if (values[bit] != 0) {
      packed[0] |= static_cast<uint8_t>(1 << bit);
      packed[used++] = values[bit];
    }
  }
  // Every field set: the plain form is one byte shorter, if the note leaves bit 7 clear.
  if (used == 6 && (cell.note & kPackedCellFlag) == 0) {
    std::copy(values, values + 5, out);
    return 5;
  }
  std::copy(packed, packed + used, out);
  return used;
}

}  // namespace capsule
