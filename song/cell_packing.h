// The XM cell packing that pattern data keeps: a mask byte with bit 7 set and one byte per
// field bit 0..4, or five plain bytes starting with the note.
#pragma once

#include <cstdint>

#include "song/song.h"

namespace capsule {

inline constexpr uint8_t kPackedCellFlag = 0x80;
inline constexpr uint8_t kMaxCellInstrument = 128;  // higher values read as none
inline constexpr uint32_t kMaxCellBytes = 6;

// Bytes taken by the cell whose first byte is `first`.
uint32_t cellBytes(uint8_t first);

// Decodes one cell at `p` into `cell`; returns the bytes consumed.
uint32_t unpackCell(const uint8_t* p, PatternCell& cell);

// Writes `cell` in its shortest form to `out` (room for kMaxCellBytes); returns the bytes
// written. Only a note with bit 7 set and every other field in use takes all six.
uint32_t packCell(const PatternCell& cell, uint8_t* out);

}  // namespace capsule
