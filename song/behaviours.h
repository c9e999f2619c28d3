// How each module format plays where trackers differ, as data the sequencer reads: one row per
// format, chosen by the song's format when it is loaded. `if (behaviours.slidesRemember)` reads
// as the reason; the format itself is never tested in row or tick processing.
#pragma once

#include <cstdint>

namespace capsule {

// The module formats a song can come from; stored in a song image's header.
enum class SongFormat : uint8_t { xm = 0, mod = 1 };
inline constexpr uint8_t kSongFormatCount = 2;

struct Behaviours {
  const char* format;  // the format's name, as --info says it
  // Effects 1, 2, A, E1, E2, EA and EB keep their last non-zero parameter and repeat it for
  // 0 (XM); else 0 does nothing (ProTracker).
  bool slidesRemember;
  // A note's instrument sets the channel's panning from its sample (XM); else the channel keeps
  // its own, from the song's channel layout and the panning effects (MOD).
  bool samplePanning;
  // Amiga periods: the clock over a period (at XM scale, four times a MOD period) is the
  // frequency, and slides stop at these periods (0: no limit).
  int64_t amigaClock;
  int32_t lowestPeriod, highestPeriod;
  // Effect F with a parameter of 0 does nothing (MOD, as both peers play it); else it sets a
  // speed of 0 (XM).
  bool speedZeroIgnored;
  // A sample offset (effect 9) beyond the end of a looped sample starts the note at the loop
  // (MOD, as both peers play it); else the note is not heard (XM).
  bool offsetPastEndLoops;
  // An Amiga period's step is the clock over the period and the rate, exactly (MOD); else the
  // frequency is rounded to whole hertz first (XM, as this player always has).
  bool exactAmigaPitch;
  // A tick lasts the whole frames below rate x 2.5 / BPM (MOD, as both peers cut it); else the
  // nearest whole number of frames (XM, as this player always has).
  bool ticksCut;
  // The mix is scaled by the channel count, 256 / n sixty-fourths for 2 to 8 channels (n = 4:
  // unchanged), as openmpt123 mixes MOD modules; else it is not.
  bool gainByChannelCount;
};

const Behaviours& behavioursOf(SongFormat format);

}  // namespace capsule
