// The C form of a playback status, shared by the players' and the output's C calls.
#pragma once

#include "capsule/capsule.h"
#include "capsule/capsule_c.h"

namespace capsule {

inline void toCStatus(const PlaybackStatus& s, capsule_status* out) {
  if (out == nullptr) return;
  *out = {s.playing ? 1 : 0, s.paused ? 1 : 0, s.channelCount, s.songLength, s.order, s.pattern, s.row,
          s.timeMs, s.speed, s.tempo, s.globalVolume, s.voicesSounding, s.peakLeft, s.peakRight, s.ended ? 1 : 0};
}

inline Song* songOf(const capsule_module* module) {
  return reinterpret_cast<Song*>(const_cast<capsule_module*>(module));
}

// Writes `text` into the caller's buffer, cut to fit and terminated; nothing when it has no room.
void copyReason(const char* text, char* error, size_t errorSize);

}  // namespace capsule
