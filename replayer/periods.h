// Notes to periods and periods to frequencies in the Amiga table's mode: a period is then the
// Amiga's own (four times a MOD period; 1712 for C-4 at finetune 0) and the frequency its
// inverse. Linear periods (64 a semitone) have their own arithmetic in the voice update and row
// processing, unchanged; slides, vibrato and portamento move either kind by the same units.
#pragma once

#include <algorithm>
#include <cstdint>

#include "song/behaviours.h"

namespace capsule {

// The Amiga period of `note` (0..119, C-0 first, the sample's relative note added) at
// `finetune` (-128..127, 16 an eighth of a semitone), interpolated between the table's eighths.
int32_t amigaNotePeriod(int32_t note, int32_t finetune);

// The period of `note` (the sample's `relativeNote` added) as above in either mode, the Amiga
// one from where the format takes it; linear periods are 64 a semitone.
// `c4Speed`, where not 0, is the sample's exact speed at C-4 (Scream Tracker's periods take it in
// place of the relative note and finetune's).
int32_t notePeriod(const Behaviours& behaviours, bool amiga, int32_t note, int32_t relativeNote,
                   int32_t finetune, uint32_t c4Speed = 0);

// The frequency in Hz of an Amiga `period` (at least 1): `clock` / period, to the nearest (the
// XM format's clock is 8363 x 1712: C-4 at 8363 Hz).
int64_t amigaFrequency(int64_t period, int64_t clock);

// A slide's or vibrato's units at XM's scale in the format's periods (Behaviours::periodScale).
inline int32_t periodUnits(const Behaviours& b, int32_t units) { return units * b.periodScale; }

// A slide stops at the format's period range, where it has one (ProTracker's B-3 and C-1).
inline int32_t periodInRange(const Behaviours& b, int32_t period) {
  return b.lowestPeriod != 0 ? std::clamp(period, b.lowestPeriod, b.highestPeriod) : period;
}

// The change of an Amiga `period` that sounds `semitones` (0..15) higher, for the arpeggio:
// the period divided by 2^(semitones / 12), to the nearest.
int32_t amigaSemitonesDelta(int32_t period, int32_t semitones);

}  // namespace capsule
