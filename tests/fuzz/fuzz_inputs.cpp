#include "tests/fuzz/fuzz_inputs.h"

#include <vector>

#include "song/codec_formats.h"
#include "song/image_check.h"
#include "song/song_loader.h"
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

}  // namespace capsule
