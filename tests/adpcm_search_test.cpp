/*
 * Encodes synthesised sweeps with two search-based ADPCM encoders, decodes the blocks with the
 * platform codec and scores them against the source. The same samples also go through the
 * platform's own encoder, which sets the size to match and the signal-to-noise ratio to beat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/codec.h"
#include "platform/encode.h"
#include "song/codec_formats.h"
#include "tests/fixtures/song_builder.h"
#include "tools/adpcm_search.h"

namespace capsule {
namespace {

std::vector<int16_t> decode(uint32_t codec, const std::vector<uint8_t>& bytes, uint32_t frames) {
  // Sized to the frames asked for, at two bytes each, so padding decoded from the last block has
  // no room; whatever the codec leaves unwritten stays silent.
  std::vector<int16_t> out(frames, 0);
  const WaveFormatBytes& format = kCodecTable[codec];
  convertCodecToPcm16(format.bytes, format.size, kDecodeFormat.bytes, bytes.data(),
                      static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(out.data()), frames * 2);
  return out;
}

std::vector<uint8_t> libraryEncode(uint32_t codec, const std::vector<int16_t>& pcm) {
  const WaveFormatBytes& format = kCodecTable[codec];
  return encodeFromPcm16(format.bytes, format.size, pcm.data(), static_cast<uint32_t>(pcm.size()), nullptr);
}

double snrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double s = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], d = x - b[i];
    s += x * x;
    n += d * d;
  }
  // An exact copy would divide by zero, so 200 dB stands for it. A signal power 100 times the
  // noise gives 20 dB.
  return n == 0 ? 200 : 10 * std::log10(s / n);
}

TEST(AdpcmSearch, WritesTheFormatsBlocksAndBeatsTheLibraryEncoder) {
  struct Case {
    uint32_t codec;
    std::vector<uint8_t> (*search)(const int16_t*, uint32_t);
    uint32_t framesPerBlock;
  };
  const Case cases[] = {{kCodecImaAdpcm, tools::encodeImaAdpcmBySearch, 505},
                        {kCodecMsAdpcm, tools::encodeMsAdpcmBySearch, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(codecName(c.codec));
    // 3000 fills six 500-frame blocks and 505 * 3 fills three 505-frame blocks; 1 and 777 leave a
    // part-filled block in both formats.
    for (const uint32_t frames : {3000u, 505u * 3, 1u, 777u}) {
      const std::vector<int16_t> pcm = fixture::sweepWithNoise(frames, 16000.0);
      const std::vector<uint8_t> searched = c.search(pcm.data(), frames);
      const std::vector<uint8_t> library = libraryEncode(c.codec, pcm);
      EXPECT_EQ(searched.size() % 256, 0u);
      EXPECT_EQ(searched.size(), library.size()) << frames << " frames: the same whole blocks";
      const double searchSnr = snrDb(pcm, decode(c.codec, searched, frames));
      const double librarySnr = snrDb(pcm, decode(c.codec, library, frames));
      std::printf("  %s, %u frames: search %.2f dB, library %.2f dB\n", codecName(c.codec), frames, searchSnr,
                  librarySnr);
      // Both encoders may reproduce a single frame exactly and score 200, leaving no room for a 1
      // dB lead.
      if (frames > 2) {
        EXPECT_GT(searchSnr, librarySnr + 1.0) << frames;
      }
    }
  }
}

}  // namespace
}  // namespace capsule
