#include "tests/fuzz/fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "song/codec_formats.h"
#include "song/image_check.h"
#include "capsule/capsule.h"
#include "tests/fuzz/song_from_bytes.h"
#include "tools/offline_render.h"
#include "tools/song_packer.h"
#include "tools/xm_reader.h"

namespace capsule {

void fuzzXmInput(const uint8_t* data, size_t size) {
  try {
    tools::PackOptions options;
    options.codec = kCodecALaw;  // one fast encoder: the fuzzer is after the reader and packer
    const tools::PackResult packed = tools::packXm(tools::readXm(data, size), options);
    freeSong(loadSong(packed.image.data()));
  } catch (const tools::XmError&) {
  } catch (const tools::PackError&) {
  }
}

void fuzzImageInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> exact(data, data + size);  // a block of exactly this size
  if (validateSongImage(exact.data(), exact.size()).ok) freeSong(loadSong(exact.data()));
}

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "render fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

void fuzzRenderInput(const uint8_t* data, size_t size) {
  const fuzz::FuzzSong song = fuzz::songFromBytes(data, size);
  const std::vector<uint8_t> image = fixture::buildSongImage(song.spec);
  const ImageCheck check = validateSongImage(image.data(), image.size());
  if (!check.ok) {
    std::fprintf(stderr, "%s\n", check.message.c_str());
    fail("the checker refuses a song the format allows");
  }
  tools::RenderRequest request;
  request.rate = song.rate;
  request.blocks = fuzz::kRenderedBlocks;
  request.jumps = song.jumps;
  request.volumeChanges = song.volumeChanges;
  const tools::RenderedSong first = tools::renderSongImage(image.data(), request);
  const tools::RenderedSong second = tools::renderSongImage(image.data(), request);
  if (first.pcm != second.pcm) fail("two renders of one song differ");
}

}  // namespace capsule
