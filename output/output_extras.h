// What an output does beyond playing the song as written, as a table the output calls: the
// library's outputs carry the listener's side (kListenerOutputExtras); the entry program's
// carries none, so that it links none of it.
#pragma once

#include <cstdint>

namespace capsule {

struct OutputState;
struct PlayerState;
struct PositionRecord;
struct PlayerExtras;

struct OutputExtras {
  const PlayerExtras* player;  // the stages of its players
  // Onto each player of a new play: the listener's settings and an event sink; false when
  // memory runs out.
  bool (*preparePlayer)(OutputState&, PlayerState&);
  void (*beforePoll)(OutputState&);  // on the feeder thread, before a poll renders
  // Renders the ring's next block into `pcm`, to be heard as its `heardBlock`th block, with the
  // songs queued to follow; returns the block's record.
  PositionRecord (*renderBlock)(OutputState&, int16_t* pcm, uint64_t heardBlock);
};

// Settings, events, seeks, controls and the A/B switch: what the library's outputs do.
extern const OutputExtras kListenerOutputExtras;

}  // namespace capsule
