/*
 * Plays a song through a player of its own and hands the sound on block by block, and lays PCM out
 * as WAVE bytes. The overload taking an image loads the song, passes it to the one taking a Song
 * and releases it afterwards; renderSongImage puts a gathering sink on top of that. A setup step
 * that reports an error ends the call with an exception, before the sink has seen a block.
 */
#include "tools/library/offline_render.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "player/player.h"
#include "song/song_loader.h"

namespace capsule::tools {

int64_t blocksForSeconds(double seconds, int32_t rate) {
  // The product is a double, so the division keeps its fraction for ceil: with blocks of, say,
  // 1024 frames, one second at 44100 gives 43.07 and so 44 blocks.
  return static_cast<int64_t>(std::ceil(seconds * rate / blockFramesFor(rate)));
}

int32_t blockFramesAt(int32_t rate) { return blockFramesFor(rate); }

void renderSongBlocks(const uint8_t* image, const RenderRequest& request, const BlockSink& sink) {
  const std::unique_ptr<Song, void (*)(Song*)> song(buildSong(image), releaseSong);
  renderSongBlocks(song.get(), request, sink);
}

void renderSongBlocks(const Song* song, const RenderRequest& request, const BlockSink& sink) {
  const std::unique_ptr<PlayerState, void (*)(PlayerState*)> owned(
      createPlayer(song, request.rate, request.rendition), freePlayer);
  if (owned == nullptr) throw std::bad_alloc();
  PlayerState& player = *owned;
  if (restartPlayer(player, request.globalVolume) != Error::none)
    throw std::invalid_argument("global volume");
  if (request.subsong >= 0 &&
      selectSubsong(player, static_cast<uint32_t>(request.subsong)) != Error::none)
    throw std::invalid_argument("subsong");
  // The seek further down comes after subsong, passes, settings and events, so it runs on the
  // player as configured.
  setPasses(player, request.passes);
  if (changeSettings(player, [&](ListenerSettings& s) { s = request.listener; }) != Error::none)
    throw std::invalid_argument("listener settings");
  // Without captures the lambda converts to a plain function pointer; `user` carries the address
  // of request.onEvent, which outlives the player. The const_cast below only fits the void*
  // parameter, as the callback casts back to const.
  const capsule_event_callback handOn = [](void* user, const capsule_event* event) {
    (*static_cast<const std::function<void(const capsule_event&)>*>(user))(*event);
  };
  if (request.eventKinds != 0 && setEvents(player, request.eventKinds, 4, handOn,
                                           const_cast<std::function<void(const capsule_event&)>*>(
                                               &request.onEvent)) != Error::none)
    throw std::bad_alloc();
  if (request.startMs != 0 && seekToTimeMs(player, request.startMs) != Error::none)
    throw std::invalid_argument("start");
  const int32_t frames = blockFramesFor(request.rate);
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  // Blocks count from 0 after any seek. Requests for the same block run in list order, jumps
  // before volume changes.
  for (int64_t block = 0; block < request.blocks; ++block) {
    for (const JumpRequest& jump : request.jumps)
      if (jump.block == block) (void)jumpToRow(player, jump.order, jump.row);
    for (const VolumeRequest& change : request.volumeChanges)
      if (change.block == block) changeGlobalVolume(player, change.delta);
    // A short block is still handed on before the loop ends; an empty one is not.
    const uint32_t rendered = renderS16(player, pcm.data(), static_cast<uint32_t>(frames));
    if (rendered > 0) sink(pcm.data(), static_cast<int32_t>(rendered), player.lastRecord);
    if (rendered < static_cast<uint32_t>(frames)) break;  // the passes have played
  }
}

RenderedSong renderSongImage(const uint8_t* image, const RenderRequest& request) {
  RenderedSong result;
  result.blockFrames = blockFramesAt(request.rate);
  result.pcm.reserve(static_cast<size_t>(request.blocks) * result.blockFrames * 2);
  result.records.reserve(static_cast<size_t>(request.blocks));
  renderSongBlocks(image, request,
                   [&](const int16_t* pcm, int32_t frames, const PositionRecord& record) {
                     result.pcm.insert(result.pcm.end(), pcm, pcm + 2 * frames);
                     result.records.push_back(record);
                   });
  return result;
}

std::vector<uint8_t> waveHeader(uint32_t dataBytes, int32_t rate) {
  std::vector<uint8_t> out(44);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(out.data(), "RIFF", 4);
  // RIFF counts what follows its first 8 bytes: the other 36 header bytes plus the data.
  put32(4, 36 + dataBytes);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, 2);
  put32(24, static_cast<uint32_t>(rate));
  // Bytes per second at 4 bytes a stereo frame: 44100 gives 176400.
  put32(28, static_cast<uint32_t>(rate) * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put32(40, dataBytes);
  return out;
}

std::vector<uint8_t> waveFileBytes(const std::vector<int16_t>& pcm, int32_t rate) {
  std::vector<uint8_t> out = waveHeader(static_cast<uint32_t>(pcm.size() * 2), rate);
  out.reserve(out.size() + pcm.size() * 2);
  for (const int16_t v : pcm) {
    out.push_back(static_cast<uint8_t>(v));
    // Low byte first: -2 is 0xFFFE and is written as FE FF.
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return out;
}

}  // namespace capsule::tools
