// A player's record: everything that playing one song changes, so that any number of players
// can play one read-only song, each on a thread of its own. It owns the sequencer and the mixer
// and adds what joins them: the blocks and buffers the song is rendered in, the passes, the
// requests other threads leave for the renderer, the listener's settings and the master fade,
// and the record of the last block that other threads read.
#pragma once

#include <atomic>
#include <cstdint>

#include "capsule/capsule_c.h"
#include "mixer/voice_mixer.h"
#include "platform/threads.h"
#include "player/checkpoints.h"
#include "player/listener_settings.h"
#include "player/requests.h"
#include "player/snapshot.h"
#include "replayer/sequencer.h"
#include "song/song.h"

namespace capsule {

// A channel as a block's rendering ended.
struct ChannelRecord {
  uint8_t note;        // 1..96 of the note sounding, 0 for none
  uint8_t instrument;  // 1-based, 0 for none
  uint8_t volume;      // 0..64
  uint8_t panning;     // 0..255
  uint8_t level;       // the louder side's gain toward which the channel's voice moves, 0..255
  uint16_t peak;       // largest magnitude of the channel's own sound in the block (when measured)
};

// Where playback stood when a block's rendering ended: what position queries report while
// that block is heard.
struct PositionRecord {
  uint8_t order;    // orderPosition when the block's rendering ended, low 8 bits
  uint8_t row;      // row then, low 8 bits
  uint32_t timeMs;  // playTimeMs then: rounded run by run, as the position queries report it
  uint64_t frame;   // songFrames then: the exact song position
  uint64_t samplesClipped;  // samples the conversion to 16 bits clipped since the start
  // For a status display, also as the block's rendering ended:
  uint8_t speed;  // low 8 bits
  uint8_t tempo;
  uint8_t globalVolume;    // 0..255, held at 255
  uint16_t voicesSounding;  // mixed voices with a sample and a gain or target above 0
  uint16_t peakLeft;       // largest magnitude of the block's samples, 0..32768
  uint16_t peakRight;
  uint8_t ended;           // 1 once the passes asked for have played
  uint64_t eventsDropped;  // events the player's sink could not keep, since it was made
  uint32_t soundsSounding;      // bit n: sound channel n's note still sounds
  uint64_t soundClaimsStarted;  // every sound claim up to this one had started
  uint32_t songIndex;           // an output's: the songs queued after the first that are heard
  ChannelRecord channels[kMaxChannels];
};

// What another thread reads of a player: the last block rendered, and where the frames handed
// out so far end within the song.
struct PlayerRecord {
  PositionRecord block;
  uint64_t frame;  // frames of song time handed out since the start
};

struct PlayerExtras;

struct PlayerState {
  // The stages beyond the song as written (player_extras.h); null: none.
  const PlayerExtras* extras = nullptr;
  // The song as the player was made for it, read by calls from other threads: a switch to its
  // other form (switchSong) changes the sequencer's song only, never its shape.
  const Song* shape = nullptr;
  Sequencer sequencer;
  Mixer mixer;

  // The clock between them: ticks run across blocks, and the song's time.
  float inverseRate;          // 1 / outputRate
  int32_t tickSamplesLeft;    // output frames before the next tick boundary
  int32_t startGlobalVolume;  // what the last restart began with: a seek starts from it again
  int32_t startOrder;         // the subsong's first order entry: a restart and a seek begin there
  bool subsongChosen;         // else the song plays from 0, its subsongs in turn
  int32_t playTimeMs;
  uint64_t songFrames;      // frames of song time rendered since the start: the exact clock
  uint64_t samplesClipped;  // since the start, counted before the conversion clips them

  // The renderer's: the song is rendered in blocks of blockFrames frames whoever asks for it,
  // so the stream is the same however a caller cuts it.
  int32_t blockFrames;
  float* mixBlock;                   // blockFrames stereo float frames, 16-byte aligned
  // The sound effects' own block (blockFrames stereo floats), mixed apart from the song's once
  // a sound has played, so that the song's fade, gain and width leave them as they are; until
  // then the song's block is all there is, exactly as before sound effects existed.
  float* soundBlock;
  bool soundsPlayed;  // the renderer's: a sound was started since the player was made
  void* mixAllocation;               // the block mixBlock lies in
  int16_t* pcmBlock;                 // the last block rendered for a caller's buffer ...
  int32_t pcmBlockUsed;              // ... and its frames handed out so far
  PositionRecord lastRecord;         // of the last block rendered or skipped: the renderer's own
  Snapshot<PlayerRecord> published;  // what the status calls read, from any thread

  // Passes: the song ends after passesWanted passes (0: never).
  uint32_t passesWanted;
  uint32_t passesDone;
  bool ended;
  int32_t blockEnd;  // frames of the current block before the end (blockFrames if none)
  // The block under way, rendered a piece at a time as callers take it (block_renderer.h): its
  // frames mixed so far (at a tick boundary or its end), and of those the ones through the
  // listener's stages; the sound effects' place in soundBlock once one sounds in it (null
  // before) and the frame it did from; the levels of its frames finished so far.
  bool blockOpen;
  uint64_t blockFrame;  // the song frame it begins at
  int32_t blockMixed;
  int32_t blockFinished;
  float* blockSounds;
  int32_t soundsFrom;
  BlockLevels blockLevels;
  // A row start the renderer stops before (an output's song transition): the first one at or
  // after where it stands of the kind asked for; `held` once it stands there, rendering nothing
  // more until `holding` is false again.
  bool holding = false;
  JumpAt holdAt = JumpAt::nextRow;
  uint32_t holdRowsPerBeat = 4;
  bool held = false;

  // One-shot requests (requests.h): the callers add theirs under the lock and raise the flag;
  // the renderer moves them into `pending` at its next tick or block, where each waits until
  // it is due.
  Mutex requestsLock;
  Requests requests;
  std::atomic<bool> requestsGiven{false};
  Requests pending;
  // Requests for a frame of the stream (requests.h): the callers' under the lock, moved with the
  // rest into the renderer's, which waits until each is due.
  TimedRequests<kTimedRequests> timed;
  TimedRequests<kTimedRequests> timedPending;

  // The listener's settings (listener_settings.h): the calls' copy, changed under the lock by
  // one call at a time from any thread and published whole; the renderer takes what was
  // published at its next tick or block into `heard`, with the gains as factors.
  Mutex settingsLock;
  ListenerSettings settings;
  Snapshot<ListenerSettings> publishedSettings;
  ListenerSettings heard;
  uint32_t heardVersion;  // of publishedSettings, when heard was taken
  float gainFactor;       // of heard.gainDb: exactly 1 at 0 dB
  float soundGainFactor;
  bool tickSettingsPending;  // heard changed since the song's part of it was last applied
  uint32_t eventsVersion;    // heardVersion when the event sink last took its kinds from heard

  // The master gain after mixing, where a fade asked for starts at a block's start: it moves by
  // masterStep a frame for masterFramesLeft frames. At 1 with no fade the mix is left exactly
  // as it is.
  float masterGain;
  float masterTarget;
  float masterStep;
  int64_t masterFramesLeft;

  // Events for the caller, set on the rendering thread: the sink the sequencer writes each
  // block's events into (made when first asked for, kept until the player is freed; the
  // sequencer's pointer is null while none are wanted) and the callback the render calls hand
  // them to, in frame order, as the frames they fall in are handed out.
  EventSink* eventSink;
  capsule_event_callback eventCallback;
  void* eventUser;

  // Which sound channel a sound effect takes (player_control.cpp): a free one in turn, else the
  // one whose sound has the lowest priority, the oldest of equals, if not above the new one's.
  // The claims are the callers', under requestsLock; the renderer counts the claims it has
  // started, and each block's record says which channels still sound.
  struct SoundClaim {
    uint8_t priority = 0;
    uint64_t number = 0;  // in the order they were made, from 1
  };
  uint32_t soundVoices = kSoundVoices;  // the sound channels it uses, fixed when it is made
  SoundClaim soundClaims[kSoundChannels];
  uint64_t soundClaimsMade = 0;
  uint64_t soundClaimsStarted = 0;  // the renderer's: every claim up to this one has started
  uint32_t nextSoundChannel = 0;    // where the search for a free one begins (under the lock)

  // Where the player has been (checkpoints.h), the renderer's: kept while the run since the
  // last restart or seek played the song as written (runKept), within checkpointLimit bytes.
  CheckpointStore* checkpoints = nullptr;
  CheckpointShare* checkpointShare = nullptr;  // else these, shared (not owned)
  bool runKept = true;
  uint32_t checkpointLimit = kCheckpointBytes;
};

}  // namespace capsule
