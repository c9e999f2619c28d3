// The listener's settings of a player: how the caller wants the song heard, kept across
// restarts and seeks, and by an output for its later plays. The calls change a copy under a
// lock and publish it whole; the renderer takes it at its next tick or block (player_extras.cpp
// applies it). A new setting is a field here with its range in validSettings, its effect where
// the settings are applied, and a C and a C++ call.
#pragma once

#include <cstdint>

#include "mixer/voice_mixer.h"
#include "replayer/channel.h"
#include "replayer/events.h"
#include "song/vocabulary.h"

namespace capsule {

inline constexpr uint32_t kWidestSeparation = 200;

inline bool isUnitGain(float gain) { return gain >= 0.0f && gain <= 1.0f; }  // false for NaN
inline bool isGainDb(float db) { return db >= kLowestGainDb && db <= kHighestGainDb; }
inline bool isFactor(double factor) {
  return factor >= kMinFactor && factor <= kMaxFactor;  // false for NaN too
}

struct ListenerSettings {
  // The listener's gain on the mix after the fade and before the conversion to 16 bits (0 dB
  // leaves the mix as it is), and the sound effects' own, which the song's fade, gain and width
  // leave as they are.
  float gainDb = 0.0f;
  float soundGainDb = 0.0f;
  Interpolation interpolation = Interpolation::linear;  // every earlier render's
  uint32_t separation = 100;  // stereo separation in percent: 0 mono, 100 the mix as it is
  double tempo = 1.0;         // divides every tick's length
  double pitch = 1.0;         // multiplies every voice's frequency
  // Channels: bit c of a mask for channel c. While any channel is solo only solo channels
  // sound, muted or not (solo wins, as in trackers); a gain (0..1) scales a channel.
  uint32_t muted = 0;
  uint32_t solo = 0;
  float channelGain[kMaxChannels] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  bool measureChannels = false;  // each channel's peak, at twice the mixing cost
  // The events kept in a player's sink (bits 1 << SongEventKind), a beat every rowsPerBeat rows.
  uint32_t eventKinds = 0;
  uint32_t rowsPerBeat = 4;
};

// Whether every field lies in its range.
inline bool validSettings(const ListenerSettings& s) {
  if (!isGainDb(s.gainDb) || !isGainDb(s.soundGainDb) || s.separation > kWidestSeparation ||
      !isFactor(s.tempo) || !isFactor(s.pitch) || (s.eventKinds & ~kAllSongEventKinds) != 0 ||
      s.rowsPerBeat < 1 || s.rowsPerBeat > 255)
    return false;
  Interpolation known{};
  if (!interpolationOf(static_cast<int>(s.interpolation), known) || known != s.interpolation)
    return false;
  for (const float gain : s.channelGain)
    if (!isUnitGain(gain)) return false;
  return true;
}

// Whether two records play the song the same course, voice for voice: what the song's state
// depends on (the rest acts on the mixed block only).
inline bool sameCourse(const ListenerSettings& a, const ListenerSettings& b) {
  if (a.interpolation != b.interpolation || a.tempo != b.tempo || a.pitch != b.pitch ||
      a.muted != b.muted || a.solo != b.solo)
    return false;
  for (int c = 0; c < kMaxChannels; ++c)
    if (a.channelGain[c] != b.channelGain[c]) return false;
  return true;
}

// The channel settings back to none: nothing muted or solo, every gain 1.
inline void clearChannelSettings(ListenerSettings& s) {
  const ListenerSettings fresh;
  s.muted = fresh.muted;
  s.solo = fresh.solo;
  for (int c = 0; c < kMaxChannels; ++c) s.channelGain[c] = fresh.channelGain[c];
}

}  // namespace capsule
