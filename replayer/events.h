// What the sequencer tells those who follow the song: rows, beats, patterns, notes, cues and the
// song's end, each at the exact frame of the tick it happens on. The sequencer writes them into
// a sink its player owns, only while someone asks for them; without a sink nothing is recorded.
#pragma once

#include <cstdint>

namespace capsule {

// The kinds, numbered as the C interface numbers them; a sink's `kinds` holds bit 1 << kind.
enum class SongEventKind : uint8_t {
  row = 1,       // a row starts
  beat = 2,      // a row that is a multiple of rowsPerBeat starts; value: row / rowsPerBeat
  pattern = 3,   // the first row played of an order entry
  noteOn = 4,    // a note starts sounding: a new note, a repeated one, a delayed or retriggered one
  keyOff = 5,    // a key-off note or effect
  noteCut = 6,   // effect 14's cut, at the tick it cuts
  loopJump = 7,  // a pattern loop went back; row: the row it went back to
  passEnd = 8,   // a pass ended where the next begins; value: passes done (low 8 bits)
  songEnd = 9,   // the passes asked for have played: nothing follows
  cue = 10,      // effect 14, sub-command 15, written by the composer; value: its x
  songStart = 11,  // an output's queued song starts; value: its index (outputs only)
};
inline constexpr uint32_t kAllSongEventKinds = 0xFFE;  // bits 1..11

struct SongEvent {
  uint64_t frame;   // of song time since the start, where the tick begins
  uint32_t offset;  // frames into the caller's buffer of the render call that gave it
  SongEventKind kind;
  uint8_t channel;  // 0-based; for noteOn, keyOff, noteCut, loopJump and cue
  uint8_t order;    // where the tick is
  uint8_t pattern;
  uint8_t row;
  uint8_t tick;
  uint8_t note;        // noteOn: 1..96 (an IT song's 1..120)
  uint8_t instrument;  // noteOn: 1-based
  uint8_t volume;      // noteOn: 0..64
  uint8_t value;       // beat, passEnd, cue: above
  uint8_t reserved[2];
};

// The events of one block: a player's renderer rendered the block, its callers take them out as
// the frames are handed out. Full, it counts what it could not keep.
inline constexpr uint32_t kEventsPerBlock = 1024;
struct EventSink {
  uint32_t kinds;        // bits of the kinds wanted
  uint32_t rowsPerBeat;  // 1..255
  uint64_t tickFrame;    // the frame of the tick the sequencer is in
  uint32_t count;        // events held
  uint32_t taken;        // of those, handed to the caller
  uint64_t dropped;      // events lost to a full sink since the player was made
  SongEvent events[kEventsPerBlock];
};

// "row", "beat", ..., "cue": the words the C interface and the tools use; "unknown" otherwise.
inline const char* eventName(uint32_t kind) {
  static constexpr const char* kNames[] = {"row",  "beat", "pattern",  "note",     "key-off",
                                           "cut",  "loop", "pass-end", "song-end", "cue",
                                           "song-start"};
  if (kind < 1 || kind > static_cast<uint32_t>(SongEventKind::songStart)) return "unknown";
  return kNames[kind - 1];
}

inline bool wants(const EventSink* sink, SongEventKind kind) {
  return sink != nullptr && (sink->kinds >> static_cast<uint32_t>(kind) & 1) != 0;
}

// A new event at the tick's frame, its place and kind set; the caller fills in the rest.
inline SongEvent* addEvent(EventSink* sink, SongEventKind kind, int32_t order, uint8_t pattern,
                           int32_t row, int32_t tick) {
  if (!wants(sink, kind)) return nullptr;
  if (sink->count == kEventsPerBlock) {
    ++sink->dropped;
    return nullptr;
  }
  SongEvent& e = sink->events[sink->count++];
  e = SongEvent{};
  e.frame = sink->tickFrame;
  e.kind = kind;
  e.order = static_cast<uint8_t>(order);
  e.pattern = pattern;
  e.row = static_cast<uint8_t>(row);
  e.tick = static_cast<uint8_t>(tick);
  return &e;
}

}  // namespace capsule
