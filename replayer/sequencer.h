// The sequencer: the song's clock (order, row, tick, speed, tempo), its global volume and
// loops, and the channels that row and tick processing edit, once per tick. It drives the
// mixer's voices through each channel's voice; it renders nothing itself.
#pragma once

#include <cstdint>

#include "replayer/channel.h"
#include "replayer/events.h"
#include "replayer/impulse.h"
#include "replayer/voice.h"
#include "song/song.h"
#include "song/vocabulary.h"

namespace capsule {

struct Sequencer;
using TickHandler = void (*)(Sequencer&);

// The ceiling of a listener's change, 128 (twice the song's full level), unless the start was
// higher; a start or a change may reach kMaxGlobalVolume.
inline constexpr int32_t kChangeCeilingGlobalVolume = 128;

// How a player hears a song where the trackers and the entry program differ: one row per way of
// hearing it. The entry program's row is what the entry program plays, bit for bit; library
// players, outputs and the tools play the trackers' row.
struct Rendition {
  bool panningZeroOnLeft;  // panning 0 is the left (trackers); else the right
  // Gains volume x (256 - p) / 256 and volume x p / 256, so that 128 is exactly the centre;
  // else volume x (255 - p) / 255 and volume x p / 255, which lean a centred voice to one side.
  bool evenPanLaw;
  // Ticks last the author's tempo exactly, rate x 2.5 / BPM frames on average, each tick's whole
  // frames carrying the fraction left over; else each is rounded (or cut) to whole frames.
  bool exactTicks;
  // Without exactTicks: every tick cut to whole frames, as both peers play them (side-by-side
  // comparisons); else only where the format's behaviours cut them, the rest rounded.
  bool cutTicks;
};
inline constexpr Rendition kTrackersRendition{true, true, true, false};
inline constexpr Rendition kEntryProgramRendition{false, false, false, false};

struct Sequencer {
  const Song* song;
  const Behaviours* behaviours;  // the song's (behaviours.h), set when it is reset
  double mixGain;                // the format's level for the song (1: as written), likewise
  Rendition rendition;  // fixed when the player is made
  TickHandler tickHandler;  // sequencerTick; tests step their own
  int32_t outputRate;  // frames per second the song is rendered at: the tick length and the pitch

  int32_t samplesPerTick;    // a tick's whole frames, rounded or cut (the entry program's)
  uint64_t tickLengthFx;     // its exact length, frames in 32.32 fixed point (exactTicks)
  uint32_t tickPhase;        // the fraction of a frame carried into the next tick, in 2^-32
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
  int32_t startOrder;  // where the song (or the subsong chosen) starts, and starts again
  // A subsong was chosen: an end marker ends it; else the subsongs play in turn.
  bool subsongChosen;

  Channel channels[kMaxChannels];  // channel c drives voice c of the mixer's, or its twin
  // Each sample's finetune, by Sample::index: the record is shared, so a set-finetune holds
  // for every later note on that sample, on any channel, until playback starts again.
  int8_t finetunes[kMaxSampleRecords];
  float channelGain[kMaxChannels];  // the listener's gain (0..1) in force, scaling the voices'
                                    // targets

  // The rows played in this pass, one bit per order entry and row (pass_tracker.h).
  uint64_t rowsPlayed[256 * 256 / 64];

  // Where those who follow the song are told of it (events.h); null: nobody asks.
  EventSink* events;
  // Only the song's time is wanted (a duration): rows run their flow effects alone (jumps,
  // breaks, loops, delays, speed and tempo, cues), later ticks nothing; no voice is touched.
  // flowMasks, when set, names those cells: bit c of flowMasks[flowRowBase[pattern] + row]
  // (row_processing.h); else every cell is looked at.
  bool timingOnly;
  const uint32_t* flowRowBase;
  const uint32_t* flowMasks;
  uint32_t rowsMarked;  // rows marked played in this pass (pass_tracker.h): the set only grows
  bool firstRow;    // the next row is the song's first: a pattern starts with it
  bool loopJumped;  // a pattern loop went back: the next row start says so
  uint8_t loopChannel;

  // The listener's tempo and pitch: the tick length is divided by tempoFactor, every voice's
  // frequency multiplied by pitchFactor. At 1 both leave the song exactly as it is.
  double tempoFactor = 1.0;
  double pitchFactor = 1.0;
  bool pitchChanged;  // every voice takes the new pitch factor on this tick

  // Sound effects: the song's instruments played on channels the song never takes, each on a
  // voice of its own (kSoundVoice + n) and its twin (sound_effects.h).
  Channel soundChannels[kSoundChannels];
  // A sound channel playing PCM a program gave: the instrument of one sample it plays (null: one
  // of the song's), and for a stereo sound the channel of its other side (-1: none).
  const Instrument* soundInstruments[kSoundChannels];
  int8_t soundPartners[kSoundChannels];
  // Run on every tick after the song's channels (a player's sound effects); null: nothing.
  void (*afterChannels)(Sequencer&);
  uint32_t soundStarted;   // bit per sound channel started on this tick
  uint32_t soundReleased;  // bit per sound channel keyed off on this tick

  // An Impulse Tracker song's channels and notes (impulse.h); untouched for other formats.
  ImpulseState impulse;
};

// An event at the tick the sequencer is in, where it is in the song; null when not wanted.
inline SongEvent* sequencerEvent(const Sequencer& sequencer, SongEventKind kind) {
  if (!wants(sequencer.events, kind)) return nullptr;
  const int32_t order = sequencer.orderPosition;
  return addEvent(sequencer.events, kind, order, sequencer.song->orderTable[order & 0xFF],
                  sequencer.row, sequencer.tick);
}

// The same for a channel's event, with its channel.
inline SongEvent* channelEvent(const Sequencer& sequencer, SongEventKind kind, const Channel& c) {
  SongEvent* e = sequencerEvent(sequencer, kind);
  if (e != nullptr) e->channel = static_cast<uint8_t>(&c - sequencer.channels);
  return e;
}

}  // namespace capsule
