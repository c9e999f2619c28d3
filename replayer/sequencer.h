// The sequencer: the song's clock (order, row, tick, speed, tempo), its global volume and
// loops, and the channels that row and tick processing edit, once per tick. It drives the
// mixer's voices through each channel's voice; it renders nothing itself.
#pragma once

#include <cstdint>

#include "replayer/channel.h"
#include "replayer/voice.h"
#include "song/song.h"

namespace capsule {

struct Sequencer;
using TickHandler = void (*)(Sequencer*);

inline constexpr int32_t kMaxGlobalVolume = 128;   // the ceiling of a listener's volume change
inline constexpr int32_t kMostGlobalVolume = 255;  // the most a start or a change may reach

struct Sequencer {
  const Song* song;
  TickHandler tickHandler;  // sequencerTick; tests step their own
  int32_t outputRate;  // frames per second the song is rendered at: the tick length and the pitch

  int32_t samplesPerTick;
  int32_t tempo;  // beats per minute, as last set
  int32_t globalVolume;
  uint8_t globalVolumeSlideMemory;
  int32_t tick;
  int32_t speed;
  int32_t row;
  int32_t orderPosition;
  int32_t patternDelayTicks;
  int32_t nextRow;    // -1 = not set
  int32_t nextOrder;  // -1 = not set

  Channel channels[kMaxChannels];  // channel c drives voice c of the mixer's, or its twin
  // Each sample's finetune, by Sample::index: the record is shared, so a set-finetune holds
  // for every later note on that sample, on any channel, until playback starts again.
  int8_t finetunes[kMaxSampleRecords];
  float channelGain[kMaxChannels];  // the listener's gain (0..1) in force, scaling the voices'
                                    // targets

  // The rows played in this pass, one bit per order entry and row (pass_tracker.h).
  uint64_t rowsPlayed[256 * 256 / 64];
};

}  // namespace capsule
