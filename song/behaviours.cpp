#include "song/behaviours.h"

#include "song/effects.h"

namespace capsule {

namespace {

// 8363 Hz at C-4 (period 1712): the XM format's Amiga clock.
constexpr int64_t kXmAmigaClock = int64_t{8363} * 1712;
// The Amiga's PAL clock, 7093789.2 Hz, over twice a MOD period: at XM scale (four times a MOD
// period), 14187578 over the period.
constexpr int64_t kPalAmigaClock = 14187578;
constexpr int64_t kScreamTrackerClock = 14317056;
// The engine's effects that S3M's D, E, F, I, J, K, L, Q and R become (replayer/effects.h):
// Scream Tracker keeps one memory for all of them.
constexpr uint64_t kS3mSharedMemory = uint64_t{1} << 36 | uint64_t{1} << 37 | uint64_t{1} << 38 |
                                      uint64_t{1} << 29 | uint64_t{1} << 40 | uint64_t{1} << 6 |
                                      uint64_t{1} << 5 | uint64_t{1} << 27 | uint64_t{1} << 7;

constexpr Behaviours kBehaviours[kSongFormatCount] = {
    // XM, as this player has always played it.
    {"XM", {32, 256, 256, 128, 16}, true, true, kXmAmigaClock, 0, 0, false, false, false, false, MixLevel::asWritten, 35, 0,
     false, false, false, NotePeriods::xmTable, false, 0, 0, Replay::tracker, false, 1},
    // ProTracker 2/3: no memory for slides, the channels' own panning, the PAL clock and the
    // period range of its table (B-3 at 113, C-1 at 856); F00 and offsets past a looped
    // sample's end as the peers play them; the pitch exact, ticks cut to whole frames as the
    // peers cut them, the level by channel count and ended notes fading and gains ramping as openmpt123 has them.
    {"MOD", {32, 128, 100, 31, 1}, false, false, kPalAmigaClock, 113 * 4, 856 * 4, true, true, true, true,
     MixLevel::byChannelCount, 15, 0, false, false, false, NotePeriods::xmTable, true, 16, 44, Replay::tracker, false, 1},
    // Scream Tracker 3: one memory for most commands, the channels' own panning, its clock
    // (14317056 Hz over a period), speed 0 ignored, an offset past a looped end played from the
    // loop (as openmpt123 plays it), the level from the master volume and the song's own global
    // volume; its notes' periods as it computes them; ended notes fade and gains ramp as in MOD.
    {"S3M", {32, 256, 100, 99, 1}, false, false, kScreamTrackerClock, 0, 0, true, true, true, true,
     MixLevel::byMasterVolume, 40, kS3mSharedMemory, false, true, true, NotePeriods::screamTracker, true, 16, 44, Replay::tracker, false, 1},
    {"S3M", {32, 256, 100, 99, 1}, false, false, kScreamTrackerClock, 0, 0, true, true, true, true,
     MixLevel::byMasterVolume, 40, kS3mSharedMemory, true, true, true, NotePeriods::screamTracker, true, 16, 44, Replay::tracker, false, 1},
    // Saved by Impulse Tracker, which plays the notes in tune (as openmpt123 plays such files),
    // at periods 16 times finer, so that the tuning holds.
    {"S3M", {32, 256, 100, 99, 1}, false, false, kScreamTrackerClock * 16, 0, 0, true, true, true, true,
     MixLevel::byMasterVolume, 40, kS3mSharedMemory, false, true, true, NotePeriods::equalTempered, true, 16, 44, Replay::tracker, false, 16},
    // Impulse Tracker: its own row and tick processing; of this table's fields only what the
    // flow and the mixer read: speed 0 ignored, ticks cut, the order markers, ended notes fading
    // and gains ramping as openmpt123 mixes it.
    {"IT", {32, 256, 200, 99, 16}, false, false, kScreamTrackerClock, 0, 0, true, true, true, true,
     MixLevel::asWritten, kHighestEffect, 0, false, false, true, NotePeriods::equalTempered, true, 16, 44,
     Replay::impulse, true, 1},
};

}  // namespace

const Behaviours& behavioursOf(SongFormat format) {
  const auto index = static_cast<uint8_t>(format);
  return kBehaviours[index < kSongFormatCount ? index : 0];
}

}  // namespace capsule
