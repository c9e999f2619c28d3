// The words every layer and both public interfaces share: the errors, the interpolation filters,
// where a jump lands, and the limits of rates, volumes, gains, factors, latencies and seeks. The
// engine reads them here; the build installs this file as capsule/capsule_vocabulary.hpp for the
// C++ interface, so the two cannot differ, and capsule.hpp checks each against the C constants.
// Self-contained C++17, and guarded by a macro rather than #pragma once: the engine and the
// public header include it by two paths.
#ifndef CAPSULE_VOCABULARY_HPP
#define CAPSULE_VOCABULARY_HPP

#include <cstdint>

namespace capsule {

/// Why a call failed: the C interface's CAPSULE_OK and CAPSULE_ERROR_* codes.
enum class Error : int {
  none = 0,
  argument = 1,  ///< a null, or a value out of its range
  data = 2,      ///< neither a module nor a song image, or a broken one
  memory = 3,    ///< memory ran out
  device = 4,    ///< the audio device could not be opened or started, or was lost
  state = 5,     ///< the output plays nothing
  rate = 6,      ///< a rate outside kMinRate..kMaxRate
  tooFar = 7,    ///< a seek past kLongestSeekMs of song time
  file = 8,      ///< a file that could not be opened or read
  busy = 9,      ///< every sound voice plays a sound of a higher priority
};

/// How voices read between their samples' frames, as the length of the filter: linear (2, the
/// default), a 4-point cubic (4) or an 8-tap windowed sinc (8).
enum class Interpolation : int {
  linear = 2,
  cubic = 4,
  sinc = 8,
};

/// Where a jump lands: the next row boundary, the first row of the next beat, or where the
/// current pattern ends; and, for a song queued on an output, also where the song's pass ends.
enum class JumpAt : int {
  nextRow = 0,
  nextBeat = 1,
  patternEnd = 2,
  songEnd = 3,
};

inline constexpr int32_t kMinRate = 8000;
inline constexpr int32_t kMaxRate = 192000;
/// The longest pass measured, and the farthest seek.
inline constexpr uint32_t kLongestSeekMs = 86400000u;
/// An order entry a pass never reaches.
inline constexpr uint32_t kNeverReached = 0xFFFFFFFFu;
/// A song's own full level; a start or a change may go up to kMaxGlobalVolume.
inline constexpr int32_t kDefaultGlobalVolume = 64;
inline constexpr int32_t kMaxGlobalVolume = 255;
/// The listener's gains, in dB.
inline constexpr float kLowestGainDb = -96.0f;
inline constexpr float kHighestGainDb = 24.0f;
/// The tempo and pitch factors.
inline constexpr double kMinFactor = 0.25;
inline constexpr double kMaxFactor = 4.0;
/// The voices sound effects play on, beside the song's: as many as a player or output is made
/// with, kSoundVoices unless it asks for another count up to kMaxSoundVoices.
inline constexpr uint32_t kSoundVoices = 8;
inline constexpr uint32_t kMaxSoundVoices = 32;
/// A sound's panning that keeps its sample's own.
inline constexpr int32_t kSamplePanning = -1;
/// A sound's priority (0..255) when none is given: a sound of a higher one keeps its voice.
inline constexpr uint32_t kDefaultSoundPriority = 128;
/// An output's latency: the ring it keeps rendered ahead holds about twice it.
inline constexpr uint32_t kDefaultLatencyMs = 70;
inline constexpr uint32_t kMinLatencyMs = 70;
inline constexpr uint32_t kMaxLatencyMs = 1000;

}  // namespace capsule

#endif  // CAPSULE_VOCABULARY_HPP
