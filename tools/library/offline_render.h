// Offline rendering: the blocks the audio device would be handed, in the order it would play
// them, by a player alone: no device, no ring, no feeder thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player/player.h"

namespace capsule::tools {

// jumpToRow(order, row) called just before block `block` (in render order) is rendered.
struct JumpRequest {
  int64_t block = 0;
  uint32_t order = 0;
  uint32_t row = 0;
};

// changeGlobalVolume(delta) called just before block `block` is rendered.
struct VolumeRequest {
  int64_t block = 0;
  int32_t delta = 0;
};

struct RenderRequest {
  int32_t rate = 44100;
  int32_t globalVolume = kDefaultGlobalVolume;
  Rendition rendition = kTrackersRendition;  // or the entry program's
  int64_t blocks = 0;  // blocks in render order, the pre-rendered ring first
  std::vector<JumpRequest> jumps;
  std::vector<VolumeRequest> volumeChanges;
  int32_t subsong = -1;        // the subsong played alone (findSubsongs' index); -1: all in turn
  uint64_t startMs = 0;        // seek here first
  uint32_t passes = 0;         // end after this many passes (0: never); `blocks` is then at most
  ListenerSettings listener;   // how the song is heard: gains, filter, width, tempo, channels
  // With eventKinds (bits 1 << SongEventKind), each event is handed to onEvent as it is rendered.
  uint32_t eventKinds = 0;
  std::function<void(const capsule_event&)> onEvent;
};

struct RenderedSong {
  std::vector<int16_t> pcm;             // interleaved stereo, left first
  std::vector<PositionRecord> records;  // per block, as written right after its render
  int32_t blockFrames = 0;
};

// Blocks needed for `seconds` of audio at `rate`, rounded up.
int64_t blocksForSeconds(double seconds, int32_t rate);

// Frames in one block at `rate`.
int32_t blockFramesAt(int32_t rate);

// Each block as the device would be handed it, in the order it would play them: `frames`
// interleaved stereo frames and the position the player reports while the block is heard.
using BlockSink =
    std::function<void(const int16_t* pcm, int32_t frames, const PositionRecord& record)>;

// Loads the (already validated) image, plays it block by block into `sink` and releases it
// again. Memory stays the same whatever the number of blocks.
void renderSongBlocks(const uint8_t* image, const RenderRequest& request, const BlockSink& sink);

// The same for a loaded song, which stays loaded: a player renders it block by block, with a
// seek to startMs first, channels muted, each request asked just before its block, and an end
// after `passes` passes (the last block is then short, and none follows). The blocks are the
// ones the device's ring is handed, in the order it plays them. Throws std::bad_alloc when
// memory runs out.
void renderSongBlocks(const Song* song, const RenderRequest& request, const BlockSink& sink);

// The same, gathered into memory.
RenderedSong renderSongImage(const uint8_t* image, const RenderRequest& request);

// The 44-byte header of a 16-bit stereo PCM WAVE file with `dataBytes` bytes of frames.
std::vector<uint8_t> waveHeader(uint32_t dataBytes, int32_t rate);

// A 16-bit stereo PCM WAVE file of the frames.
std::vector<uint8_t> waveFileBytes(const std::vector<int16_t>& pcm, int32_t rate);

}  // namespace capsule::tools
