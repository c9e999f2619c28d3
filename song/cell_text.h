// A pattern cell as a tracker shows it: "C-4 01 40 A0F" for XM and MOD, "C-4 01 64 A06" for S3M,
// "C-5 01 v64 A06" for IT. The commands are those the engine plays, in XM's letters for XM and
// MOD, Scream Tracker's and Impulse Tracker's for S3M and IT; the parameters as it plays them.
#pragma once

#include <cstddef>

#include "song/song.h"

namespace capsule {

inline constexpr size_t kCellTextBytes = 16;  // the longest cell's text and its terminating zero

// Writes the cell's text into `text` (kCellTextBytes); empty fields are dots.
void cellText(const Song& song, const PatternCell& cell, char* text);

// The characters of a cell's text in the song's notation (13 or 14).
size_t cellTextWidth(const Song& song);

}  // namespace capsule
