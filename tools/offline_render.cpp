/*
 * Renders a song into memory through the block renderer and ring that playback uses, and lays out
 * 16-bit stereo PCM as a WAV file. The work goes through the shared `output` state, so
 * configureOutput() must run before the block size is read, and the song and ring are released
 * only after the last block is copied out.
 */
#include "tools/offline_render.h"

#include <cmath>
#include <cstring>

#include "song/song_loader.h"
#include "mixer/block_renderer.h"
#include "mixer/playback.h"

namespace capsule::tools {

// Rounds up so the whole time is covered: 1 second at 48000 Hz in blocks of 1024 frames is 46.875,
// so 47 blocks.
int64_t blocksForSeconds(double seconds, int32_t rate) {
  configureOutput(rate);
  return static_cast<int64_t>(std::ceil(seconds * rate / output.blockFrames));
}

RenderedSong renderSongImage(const uint8_t* image, const RenderRequest& request) {
  RenderedSong result;
  configureOutput(request.rate);
  Song* song = loadSong(image);
  preparePlayback(song, request.globalVolume);
  const int32_t frames = output.blockFrames;
  const int32_t ring = blockCount();
  result.blockFrames = frames;
  result.pcm.resize(static_cast<size_t>(request.blocks) * frames * 2);
  result.records.resize(static_cast<size_t>(request.blocks));
  for (int64_t k = 0; k < request.blocks; ++k) {
    // The pre-render filled the ring; after it, every block is rendered as the device leaves it.
    int32_t block = static_cast<int32_t>(k);
    if (k >= ring) {
      // Read before renderBlock(), because the copy below needs the block this call fills; the
      // value read again afterwards becomes the play position.
      block = output.fillBlock.load(std::memory_order_relaxed);
      renderBlock();
      output.playBlock.store(output.fillBlock.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
    }
    std::memcpy(result.pcm.data() + k * frames * 2, output.pcmRing + block * frames * 2,
                static_cast<size_t>(frames) * 4);
    result.records[k] = output.positionRecords[block];
  }
  freeSong(song);
  releaseRing();
  return result;
}

std::vector<uint8_t> waveFileBytes(const std::vector<int16_t>& pcm, int32_t rate) {
  // Two bytes a sample: 88200 samples make 176400 data bytes, and the RIFF size is 176436, which
  // leaves out the file's first 8 bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  std::vector<uint8_t> out(44 + static_cast<size_t>(dataBytes));
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(out.data(), "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, 2);
  put32(24, static_cast<uint32_t>(rate));
  put32(28, static_cast<uint32_t>(rate) * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put32(40, dataBytes);
  for (size_t i = 0; i < pcm.size(); ++i) put16(44 + 2 * i, static_cast<uint16_t>(pcm[i]));
  return out;
}

}  // namespace capsule::tools
