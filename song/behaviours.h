// How each module format plays where trackers differ, as data the sequencer reads: one row per
// format, chosen by the song's format when it is loaded. `if (behaviours.slidesRemember)` reads
// as the reason; the format itself is never tested in row or tick processing.
#pragma once

#include <cstdint>

namespace capsule {

// The module formats a song can come from; stored in a song image's header.
// Scream Tracker 3.00 and modules flagged for it slide volumes on a row's first tick too: a
// format of its own, so that the table says so.
// An S3M saved by Impulse Tracker plays its notes in tune, as Impulse Tracker does: a row too.
// Impulse Tracker's own modules play by row and tick processing of their own (Replay).
enum class SongFormat : uint8_t {
  xm = 0, mod = 1, s3m = 2, s3mFastSlides = 3, s3mImpulseTracker = 4, it = 5
};
inline constexpr uint8_t kSongFormatCount = 6;

// Which row and tick processing play the song's cells: the one of XM and the formats it can
// stand for, or Impulse Tracker's (new-note actions, background notes, three envelopes).
enum class Replay : uint8_t { tracker = 0, impulse = 1 };

// Where a note's Amiga period comes from.
enum class NotePeriods : uint8_t {
  xmTable,          // the XM format's table, eighths of a semitone interpolated (XM, MOD)
  screamTracker,    // Scream Tracker's: 8363 x the table's period of the key over the sample's
                    // C-4 speed, truncated
  equalTempered,    // exactly in tune, to the nearest period (Impulse Tracker)
};

// How a format sets the level of the mix.
enum class MixLevel : uint8_t {
  asWritten,       // unchanged (XM)
  byChannelCount,  // 256 / n sixty-fourths for 2 to 8 channels (n = 4: unchanged), as
                   // openmpt123 mixes MOD modules
  byMasterVolume,  // the song's master volume, as openmpt123 mixes S3M modules
};

// What a format can hold, as its trackers allow (this player plays at most 32 channels).
struct FormatLimits {
  uint16_t channels, orders, patterns, instruments, samples;  // samples: per instrument
};

struct Behaviours {
  const char* format;  // the format's name, as --info says it
  FormatLimits limits;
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
  MixLevel mixLevel;
  // The highest effect number the format has: a cell's effect above it does nothing (an XM
  // module's effect 36 is no S3M command).
  uint8_t highestEffect;
  // The effects (bit n for effect n) that share one memory per channel: a parameter of 0 takes
  // the last non-zero one any of them was given (S3M); 0 for none.
  uint64_t sharedMemoryEffects;
  // Volume slides act on a row's first tick as well (Scream Tracker 3.00).
  bool fastVolumeSlides;
  // The song's starting global volume applies (S3M); else it starts full (XM, MOD).
  bool songGlobalVolume;
  // Order entries 254 and 255 are markers: 254 is passed over, 255 ends the song, which starts
  // again where it began (S3M); else they name patterns (XM, MOD).
  bool orderMarkers;
  NotePeriods notePeriods;
  // A note that stops at its sample's end leaves its last value to fade, by 1/256 a frame,
  // instead of stopping at once (MOD, S3M: as openmpt123 plays them, with no click where a
  // sample ends away from 0); else it stops (XM).
  bool endsFadeOut;
  // How many frames (at 44100 Hz, in proportion at other rates) a voice's gain takes to rise and
  // to fall: 16 and 44 as openmpt123 ramps MOD and S3M; 0 for the player's own 128 (XM).
  uint16_t rampUpFrames, rampDownFrames;
  Replay replay;
  // A pattern loop that has played its last repeat starts any next loop of its channel on the
  // row after it (Impulse Tracker); else the start set last stays (XM, MOD, S3M).
  bool loopStartMovesOn;
  // Amiga periods in units this many times finer than XM's (the clock likewise): notes in tune
  // then hold to a sixteenth of a period (an S3M Impulse Tracker saved). Every slide and
  // vibrato moves by as many units as ever at XM's scale, times this.
  int32_t periodScale;
};

const Behaviours& behavioursOf(SongFormat format);

}  // namespace capsule
