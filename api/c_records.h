// What the C calls share: handles to records, caller-allocated records filled no further than
// their size, reasons into a caller's buffer, and error codes.
#pragma once

#include <cstddef>
#include <cstring>

#include "capsule/capsule_c.h"
#include "player/player.h"

namespace capsule {

inline int codeOf(Error error) { return static_cast<int>(error); }

inline Song* songOf(const capsule_module* module) {
  return reinterpret_cast<Song*>(const_cast<capsule_module*>(module));
}

// Writes `text` into the caller's buffer, cut to fit and terminated; nothing when it has no room.
void copyReason(const char* text, char* error, size_t errorSize);

// The first release's sizes of the caller's records: a smaller one is refused.
inline constexpr size_t kFirstStatusSize = offsetof(capsule_status, events_dropped);
inline constexpr size_t kFirstModuleInfoSize = offsetof(capsule_module_info, format);
inline constexpr size_t kFirstChannelStatusSize = sizeof(capsule_channel_status);
inline constexpr size_t kFirstDurationSize = sizeof(capsule_duration);

// Copies `filled` into the caller's `record` up to the size the caller set, keeping that size.
template <typename Record>
int fillRecord(Record* record, size_t firstSize, Record filled) {
  if (record == nullptr || record->size < firstSize) return CAPSULE_ERROR_ARGUMENT;
  const size_t size = record->size < sizeof(Record) ? record->size : sizeof(Record);
  filled.size = record->size;
  std::memcpy(static_cast<void*>(record), &filled, size);
  return CAPSULE_OK;
}

int fillStatus(capsule_status* out, const PlaybackStatus& status);

// The caller's control record as the engine's; false for a short record or an unknown kind.
inline bool controlOf(const capsule_control& in, ControlRecord& out) {
  if (in.size < sizeof(capsule_control) || in.kind < CAPSULE_CONTROL_JUMP ||
      in.kind > CAPSULE_CONTROL_RELEASE)
    return false;
  out.kind = static_cast<ControlRecord::Kind>(in.kind);
  out.order = in.order;
  out.row = in.row;
  out.at = static_cast<JumpAt>(in.at);
  out.rowsPerBeat = in.rows_per_beat == 0 ? 4 : in.rows_per_beat;
  out.delta = in.delta;
  out.gain = in.gain;
  out.ms = in.ms;
  out.instrument = in.instrument;
  out.note = in.note;
  out.volume = in.volume;
  out.panning = in.panning;
  out.priority = in.priority;
  out.pcm = reinterpret_cast<const PcmSound*>(in.sound);
  out.voice = in.voice;
  return true;
}
int fillChannelStatus(capsule_channel_status* out, const ChannelPlaybackStatus& status);

}  // namespace capsule
