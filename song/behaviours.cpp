#include "song/behaviours.h"

namespace capsule {

namespace {

// 8363 Hz at C-4 (period 1712): the XM format's Amiga clock.
constexpr int64_t kXmAmigaClock = int64_t{8363} * 1712;
// The Amiga's PAL clock, 7093789.2 Hz, over twice a MOD period: at XM scale (four times a MOD
// period), 14187578 over the period.
constexpr int64_t kPalAmigaClock = 14187578;

constexpr Behaviours kBehaviours[kSongFormatCount] = {
    // XM, as this player has always played it.
    {"XM", true, true, kXmAmigaClock, 0, 0, false, false, false, false, false},
    // ProTracker 2/3: no memory for slides, the channels' own panning, the PAL clock and the
    // period range of its table (B-3 at 113, C-1 at 856); F00 and offsets past a looped
    // sample's end as the peers play them; the pitch exact, ticks cut to whole frames as the
    // peers cut them, and the level by channel count as openmpt123 has it.
    {"MOD", false, false, kPalAmigaClock, 113 * 4, 856 * 4, true, true, true, true, true},
};

}  // namespace

const Behaviours& behavioursOf(SongFormat format) {
  const auto index = static_cast<uint8_t>(format);
  return kBehaviours[index < kSongFormatCount ? index : 0];
}

}  // namespace capsule
