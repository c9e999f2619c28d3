#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/encode.h"
#include "platform/linux/wave_stream.h"
#include "song/codec_formats.h"
#include "tools/library/adpcm_search.h"
#include "songs/builder/song_builder.h"

namespace capsule {
namespace {

// The guard sees a write that lands in these 64 bytes; one that jumps beyond them goes unnoticed
// here.
constexpr uint32_t kCanaryBytes = 64;
// Not zero, so that a decoder which pads with zeros past the end is caught as well as one that
// writes samples there.
constexpr uint8_t kCanary = 0xA5;

// Decodes into a buffer with a canary after `decodedBytes`, and checks that nothing past the
// requested size was written.
std::vector<int16_t> decode(uint32_t codec, const std::vector<uint8_t>& bytes,
                            uint32_t decodedBytes) {
  std::vector<uint8_t> out(decodedBytes + kCanaryBytes, kCanary);
  // Frames that the codec leaves untouched must read as 0 afterwards, not as the canary; the tests
  // of short input rely on that.
  std::fill(out.begin(), out.begin() + decodedBytes, 0);
  const WaveFormatBytes& format = kCodecTable[codec];
  convertCodecToPcm16(format.bytes, format.size, kDecodeFormat.bytes, bytes.data(),
                      static_cast<uint32_t>(bytes.size()), out.data(), decodedBytes);
  for (uint32_t i = decodedBytes; i < out.size(); ++i)
    EXPECT_EQ(out[i], kCanary) << codecName(codec) << " wrote past the destination at " << i;
  // An odd size loses its last byte here: 3 bytes requested give one frame. The canary check above
  // still covers the exact byte count.
  std::vector<int16_t> frames(decodedBytes / 2);
  std::memcpy(frames.data(), out.data(), frames.size() * 2);
  return frames;
}

// An empty result is recorded as a failure but still returned, so the calling test goes on with no
// bytes.
std::vector<uint8_t> encode(uint32_t codec, const std::vector<int16_t>& pcm) {
  const char* error = nullptr;
  const WaveFormatBytes& format = kCodecTable[codec];
  std::vector<uint8_t> bytes = encodeFromPcm16(format.bytes, format.size, pcm.data(),
                                               static_cast<uint32_t>(pcm.size()), &error);
  EXPECT_FALSE(bytes.empty()) << codecName(codec) << ": " << (error ? error : "");
  return bytes;
}

// Ratio of the signal's energy to the error's, in decibels: an error with a hundredth of the
// energy gives 20 dB. The decoded signal must have at least as many frames as the original;
// further ones are ignored.
double snrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    signal += double(original[i]) * original[i];
    const double d = double(original[i]) - decoded[i];
    noise += d * d;
  }
  // Without any error the division would be by zero, so a perfect copy counts as 200 dB, a figure
  // that still compares and prints as a number.
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// A second, independent decoder: sox reads the same bytes wrapped in a WAVE file.
bool decodeWithSox(uint32_t codec, const std::vector<uint8_t>& bytes, uint32_t frames,
                   std::vector<int16_t>& out) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) return false;
  // Named by the test: ctest runs tests side by side, each in a process of its own, and two of
  // them decoding one codec once shared (and removed) one folder.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  std::replace(name.begin(), name.end(), '/', '-');
  const auto dir = std::filesystem::temp_directory_path() /
                   ("capsule-sox-" + name + "-" + codecName(codec));
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "in.wav").string(), raw = (dir / "out.raw").string();
  const WaveFormatBytes& format = kCodecTable[codec];
  const std::vector<uint8_t> file =
      buildWaveFile(format.bytes, format.size, bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::ofstream(wav, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string command =
      "sox -q -V0 '" + wav + "' -t raw -e signed-integer -b 16 -L '" + raw + "' 2>/dev/null";
  const bool ran = std::system(command.c_str()) == 0;
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  if (!ran) return false;
  out.assign(frames, 0);
  std::memcpy(out.data(), data.data(), std::min<size_t>(data.size(), size_t{frames} * 2));
  return true;
}

struct CodecCase {
  uint32_t codec;
  double snrFloorDb;  // measured figures sit well above these
};

// GoogleTest finds this by argument-dependent lookup and prints the codec's name for a parameter
// instead of its raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << codecName(c.codec); }

class EncodedSignal : public ::testing::TestWithParam<CodecCase> {};

TEST_P(EncodedSignal, DecodesToTheFrameCountWithinItsSnrFloorAndAsSoxDoes) {
  const CodecCase c = GetParam();
  const uint32_t frames = 12345;  // not a whole number of blocks for any codec
  const std::vector<int16_t> pcm = fixture::sweepWithNoise(frames);
  const std::vector<uint8_t> bytes = encode(c.codec, pcm);
  const CodecBlockShape shape = codecBlockShape(c.codec);
  EXPECT_EQ(bytes.size() % shape.blockBytes, 0u) << "whole blocks";
  // The encoder has to round up to whole blocks. For MS ADPCM, at 500 frames in 256 bytes, 12345
  // frames need at least 25 blocks, which hold 12500.
  EXPECT_GE(bytes.size() / shape.blockBytes * shape.framesPerBlock, frames);

  // Asks for the original frame count, so the padding in the last block stays out of both the SNR
  // and the comparison with sox.
  const std::vector<int16_t> decoded = decode(c.codec, bytes, frames * 2);
  ASSERT_EQ(decoded.size(), frames);
  const double snr = snrDb(pcm, decoded);
  RecordProperty("snr_db", std::to_string(snr));
  std::printf("  %s: %zu bytes, SNR %.2f dB\n", codecName(c.codec), bytes.size(), snr);
  EXPECT_GE(snr, c.snrFloorDb) << codecName(c.codec);

  std::vector<int16_t> reference;
  // Placed after the SNR check, which therefore runs with or without sox.
  if (!decodeWithSox(c.codec, bytes, frames, reference)) GTEST_SKIP() << "sox is not available";
  // Counts all differences but reports one line with the first of them, where one assertion per
  // frame could print thousands. The first one matters most, as an ADPCM error carries on into
  // later frames.
  uint32_t differing = 0, first = frames;
  for (uint32_t i = 0; i < frames; ++i) {
    if (decoded[i] != reference[i]) {
      ++differing;
      first = std::min(first, i);
    }
  }
  EXPECT_EQ(differing, 0u) << codecName(c.codec) << ": first difference at frame " << first;
}

// The last argument names each test after its codec. GoogleTest accepts only letters, digits and
// underscores there, and no name twice, so codecName has to keep to that.
INSTANTIATE_TEST_SUITE_P(Codecs, EncodedSignal,
                         ::testing::Values(CodecCase{kCodecALaw, 30}, CodecCase{kCodecMuLaw, 30},
                                           CodecCase{kCodecMsAdpcm, 12},
                                           CodecCase{kCodecImaAdpcm, 15},
                                           CodecCase{kCodecGsm610, 3}),
                         [](const auto& info) { return std::string(codecName(info.param.codec)); });

TEST(G711, EveryCodeDecodesAsThePublishedTables) {
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  // G.711 turns one byte into one 16-bit frame, so 256 codes fill exactly 512 bytes and the index
  // of a frame is its code.
  const std::vector<int16_t> alaw = decode(kCodecALaw, codes, 512);
  const std::vector<int16_t> mulaw = decode(kCodecMuLaw, codes, 512);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(alaw[i], fixture::alawToLinear(static_cast<uint8_t>(i))) << "A-law code " << i;
    EXPECT_EQ(mulaw[i], fixture::mulawToLinear(static_cast<uint8_t>(i))) << "mu-law code " << i;
  }
  // Landmarks of the tables themselves.
  EXPECT_EQ(alaw[0xD5], 8);
  // The top bit is the sign, set for positive values. A-law has no code for zero, so its quietest
  // values are 8 and -8. Written out as numbers, these also catch a mistake that the decoder and
  // the fixture might share.
  EXPECT_EQ(alaw[0x55], -8);
  EXPECT_EQ(alaw[0xAA], 32256);
  // Mu-law codes are stored inverted, so all ones is zero and 0x00 is the most negative value.
  EXPECT_EQ(mulaw[0xFF], 0);
  EXPECT_EQ(mulaw[0x80], 32124);
  EXPECT_EQ(mulaw[0x00], -32124);
}

TEST(Adpcm, ShortFinalBlockDeliversTheFramesItHolds) {
  struct Case {
    uint32_t codec;
    uint32_t wholeBlockFrames;
    uint32_t tailBytes;
    uint32_t tailFrames;  // frames of the block header, then two per byte
  };
  // An MS ADPCM header is 7 bytes and holds 2 frames: a tail of 54 bytes gives 2 + 47 * 2 = 96. An
  // IMA header is 4 bytes and holds 1: 100 bytes give 1 + 96 * 2 = 193. The second and fourth
  // cases are tails of a header alone.
  const Case cases[] = {
      {kCodecMsAdpcm, 500, 54, 96},
      {kCodecMsAdpcm, 0, 7, 2},
      {kCodecImaAdpcm, 505, 100, 193},
      {kCodecImaAdpcm, 1010, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << codecName(c.codec) << " tail of " << c.tailBytes);
    const uint32_t frames = c.wholeBlockFrames + c.tailFrames;
    const std::vector<int16_t> pcm = fixture::sweepWithNoise(frames);
    std::vector<uint8_t> bytes = encode(c.codec, pcm);
    const std::vector<int16_t> whole = decode(c.codec, bytes, frames * 2);
    // Cuts the last block after the codes that carry real frames, leaving out only padding. In the
    // third case 698 frames take two blocks, 512 bytes, and 256 + 100 = 356 remain.
    bytes.resize(c.wholeBlockFrames / codecBlockShape(c.codec).framesPerBlock * 256 + c.tailBytes);
    // Room for more: nothing past the tail's frames is delivered.
    const std::vector<int16_t> shortened = decode(c.codec, bytes, (frames + 300) * 2);
    // A decoded frame depends only on the codes up to it, so the cut must not change any frame
    // before it.
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), shortened.begin()));
    EXPECT_TRUE(
        std::all_of(shortened.begin() + frames, shortened.end(), [](int16_t v) { return v == 0; }));
    std::vector<int16_t> reference;
    if (decodeWithSox(c.codec, bytes, frames, reference)) {
      EXPECT_TRUE(std::equal(reference.begin(), reference.end(), shortened.begin()));
    }
  }
}

TEST(Codecs, GarbageAndTruncatedInputNeverCrashOrOverrun) {
  std::vector<uint8_t> garbage(4000);
  uint32_t state = 99;
  // A fixed seed makes the same garbage on each run, so a failure can be repeated. The top byte is
  // taken because the low bits of such a generator repeat after short periods.
  for (auto& b : garbage) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  // Capturing has to start before the first decode and end with the matching Get call below, which
  // also hands stderr back to the process.
  testing::internal::CaptureStderr();
  for (uint32_t codec = 0; codec < kCodecCount; ++codec) {
    SCOPED_TRACE(codecName(codec));
    decode(codec, garbage, 40000);
    // One and a half frames: the size requested need not be a whole number of samples.
    decode(codec, garbage, 3);
    decode(codec, {}, 100);
    // Lengths at and around the edges of blocks and headers: 255 and 257 lie on either side of a
    // 256-byte ADPCM block, 7 is exactly an MS ADPCM header, and 31 is one short of a TrueSpeech
    // block. The samples are ignored; the canary in decode does the checking.
    for (uint32_t cut : {1u, 7u, 31u, 64u, 65u, 255u, 257u}) {
      std::vector<uint8_t> truncated(garbage.begin(), garbage.begin() + cut);
      decode(codec, truncated, 4000);
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "library chatter reached stderr";
}

// An odd count of GSM blocks is odd in bytes too: no block beyond them may be made up.
TEST(Codecs, FramesTheCodecDoesNotDeliverStayZero) {
  for (uint32_t frames : {1000u, 300u}) {
    const std::vector<int16_t> pcm = fixture::sweepWithNoise(frames);
    for (uint32_t codec : {kCodecALaw, kCodecMsAdpcm, kCodecImaAdpcm, kCodecGsm610}) {
      const std::vector<uint8_t> bytes = encode(codec, pcm);
      const CodecBlockShape shape = codecBlockShape(codec);
      // Taken from the encoded size, not from `frames`, because the padding in the last block is
      // delivered too: 300 frames in MS ADPCM are one block and give 500.
      const uint32_t delivered =
          static_cast<uint32_t>(bytes.size() / shape.blockBytes * shape.framesPerBlock);
      const std::vector<int16_t> decoded = decode(codec, bytes, (delivered + 500) * 2);
      for (uint32_t i = delivered; i < delivered + 500; ++i)
        ASSERT_EQ(decoded[i], 0) << codecName(codec) << " of " << frames << " frames: frame " << i;
    }
  }
}

TEST(TrueSpeech, DecodesWholeBlocksOfTwoHundredFortyFrames) {
  // No encoder exists; any 32-byte block is a valid bitstream frame to the decoder.
  std::vector<uint8_t> blocks(3 * 32);
  // A fixed byte pattern, so that both decodes below get the same varied input.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 37 + 11);
  // Three blocks give 720 frames; the extra 200 bytes leave room for 100 more, which must stay 0.
  const std::vector<int16_t> first = decode(kCodecTrueSpeech, blocks, 3 * 240 * 2 + 200);
  // Decoding again must give the same samples, so no decoder state may carry over from one call to
  // the next.
  const std::vector<int16_t> again = decode(kCodecTrueSpeech, blocks, 3 * 240 * 2 + 200);
  EXPECT_EQ(first, again);
  // Without this, a decoder that delivered nothing would pass, since two silent results are equal
  // as well.
  bool sounds = false;
  for (int i = 0; i < 720; ++i) sounds |= first[i] != 0;
  EXPECT_TRUE(sounds);
  for (int i = 720; i < 820; ++i) EXPECT_EQ(first[i], 0) << i;
}

TEST(Encoders, RefuseTrueSpeech) {
  const int16_t pcm[4] = {};
  const char* error = nullptr;
  // Calls the encoder directly, because the encode helper counts an empty result as a failure.
  const WaveFormatBytes& format = kCodecTable[kCodecTrueSpeech];
  EXPECT_TRUE(encodeFromPcm16(format.bytes, format.size, pcm, 4, &error).empty());
  EXPECT_STREQ(error, "no encoder exists for this codec");
}

}  // namespace
}  // namespace capsule

namespace capsule {
namespace {

// Signals at the codecs' extremes, each decoded by the player's decoder and by sox.
std::vector<int16_t> extremeSignal(const std::string& kind, uint32_t frames) {
  // Silence is what remains when no branch matches, so a misspelt kind also yields silence and not
  // an error.
  std::vector<int16_t> pcm(frames, 0);
  uint32_t x = 99;
  for (uint32_t i = 0; i < frames; ++i) {
    if (kind == "full-scale noise") {
      x = x * 1664525u + 1013904223u;
      pcm[i] = static_cast<int16_t>(x >> 16);
    } else if (kind == "square at 0 dBFS") {
      // Frames 0 to 36 are at the bottom, 37 to 73 at the top, and so on. Block lengths are no
      // multiple of 74, so blocks start at different points of the wave.
      pcm[i] = (i / 37) % 2 ? 32767 : -32768;
    } else if (kind == "alternating extremes") {
      pcm[i] = i % 2 ? 32767 : -32768;
    }  // "silence" stays 0
  }
  return pcm;
}

TEST(Codecs, ExtremeSignalsDecodeAsSoxDecodesThem) {
  const uint32_t codecs[] = {kCodecALaw, kCodecMuLaw, kCodecMsAdpcm, kCodecImaAdpcm, kCodecGsm610};
  const char* kinds[] = {"full-scale noise", "square at 0 dBFS", "alternating extremes", "silence"};
  for (const uint32_t codec : codecs) {
    for (const char* kind : kinds) {
      for (const uint32_t frames :
           {4000u, 777u}) {  // 777: a short final block for every block codec
        SCOPED_TRACE(std::string(codecName(codec)) + ", " + kind + ", " + std::to_string(frames) +
                     " frames");
        const std::vector<uint8_t> bytes = encode(codec, extremeSignal(kind, frames));
        const std::vector<int16_t> decoded = decode(codec, bytes, frames * 2);
        std::vector<int16_t> reference;
        // GTEST_SKIP returns from the test function, so this ends all remaining cases, not just
        // the current one.
        if (!decodeWithSox(codec, bytes, frames, reference)) GTEST_SKIP() << "sox is not available";
        ASSERT_EQ(decoded, reference);
      }
    }
  }
}

TEST(AdpcmSearch, WritesTheFormatsBlocksAndBeatsTheLibraryEncoder) {
  struct Case {
    uint32_t codec;
    std::vector<uint8_t> (*search)(const int16_t*, uint32_t);
  };
  const Case cases[] = {{kCodecImaAdpcm, tools::encodeImaAdpcmBySearch},
                        {kCodecMsAdpcm, tools::encodeMsAdpcmBySearch}};
  for (const Case& c : cases) {
    SCOPED_TRACE(codecName(c.codec));
    // 3000 is exactly six MS ADPCM blocks and 505 * 3 exactly three IMA blocks; 777 leaves a
    // part-filled last block in both, and 1 fits in a header.
    for (const uint32_t frames : {3000u, 505u * 3, 1u, 777u}) {
      const std::vector<int16_t> pcm = fixture::sweepWithNoise(frames, 16000.0);
      const std::vector<uint8_t> searched = c.search(pcm.data(), frames);
      const std::vector<uint8_t> library = encode(c.codec, pcm);
      EXPECT_EQ(searched.size() % 256, 0u);
      EXPECT_EQ(searched.size(), library.size()) << frames << " frames: the same whole blocks";
      const double searchSnr = snrDb(pcm, decode(c.codec, searched, frames * 2));
      const double librarySnr = snrDb(pcm, decode(c.codec, library, frames * 2));
      std::printf("  %s, %u frames: search %.2f dB, library %.2f dB\n", codecName(c.codec), frames,
                  searchSnr, librarySnr);
      // A single frame is stored uncoded in the block header, so the search has nothing to improve
      // on there.
      if (frames > 2) {
        EXPECT_GT(searchSnr, librarySnr + 1.0) << frames;
      }
    }
  }
}

// A softened saw wave, stored in 8 bits as most tracker samples are: every period ends in a
// jump of most of the range. IMA must raise its step for the jump within a frame or two and
// lower it again at once; only a search that keeps differing paths for long plans that (one
// that keeps only distinct states gained under 1 dB over the library's encoder here).
TEST(AdpcmSearch, ImaSearchPlansTheJumpsOfASawWave) {
  // Eight whole IMA blocks, so no padding takes part.
  const uint32_t frames = 505 * 8;
  std::vector<int16_t> pcm(frames);
  double phase = 0.0, smoothed = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    // 220 / 8000 is 0.0275 of a period per frame, so the jump comes about every 36 frames.
    phase = std::fmod(phase + 220.0 / 8000.0, 1.0);
    // Moves 30 % of the way to the saw each frame. At the jump the distance is about 36000, so the
    // first frame alone falls by about 11000.
    smoothed += 0.3 * (20000.0 * (2.0 * phase - 1.0) - smoothed);
    // Rounds to a multiple of 256, the steps of an 8-bit sample: 1000 becomes 1024. The smoothed
    // value stays within 20000 either way, so the result fits 16 bits.
    pcm[i] = static_cast<int16_t>(std::lround(smoothed / 256.0) * 256);
  }
  const double searchSnr = snrDb(
      pcm, decode(kCodecImaAdpcm, tools::encodeImaAdpcmBySearch(pcm.data(), frames), frames * 2));
  const double librarySnr =
      snrDb(pcm, decode(kCodecImaAdpcm, encode(kCodecImaAdpcm, pcm), frames * 2));
  std::printf("  saw: search %.2f dB, library %.2f dB\n", searchSnr, librarySnr);
  EXPECT_GT(searchSnr, librarySnr + 6.0);
}

TEST(MsAdpcm, AStepDrivenAbove32767DecodesAsSoxDecodesIt) {
  // One block by hand: predictor 1, step 16, both samples 0; nine nibbles of -8 triple the
  // step every frame (16, 48, ... 34992 after seven, 314928 after nine); then +1 and -1, which
  // swing between the rails while the step shrinks by 230/256 a frame, back to ordinary values;
  // then small codes of both signs, whose step stays ordinary.
  std::vector<uint8_t> block = {1, 16, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) block.push_back(0x88);
  // The high nibble comes first: 8 is the ninth -8, and F is -1 as a signed four-bit number.
  block.push_back(0x8F);
  for (int i = 0; i < 60; ++i) block.push_back(0x1F);
  // Fills the block up to 256 bytes. The header and the codes so far take 72 bytes and make frames
  // 0 to 131, so these codes begin at frame 132.
  for (int i = 0; block.size() < 256; ++i)
    block.push_back(i % 3 == 0 ? 0x3C : i % 3 == 1 ? 0x14 : 0x2D);
  const uint32_t frames = 500;
  const std::vector<int16_t> decoded = decode(kCodecMsAdpcm, block, frames * 2);
  std::vector<int16_t> reference;
  if (!decodeWithSox(kCodecMsAdpcm, block, frames, reference))
    GTEST_SKIP() << "sox is not available";
  for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(decoded[i], reference[i]) << "frame " << i;
  // Not one long run at the rail: the decoded values move on once the step shrinks.
  const auto rail = std::count(decoded.begin() + 300, decoded.end(), int16_t{-32768});
  // Looks at the last 200 frames, all made by the small codes; fewer than half of them may sit at
  // the negative rail.
  EXPECT_LT(rail, 100);
}

}  // namespace
}  // namespace capsule
