#include "song/codec_formats.h"

#include <cstring>

namespace capsule {

namespace {

// One codec: the WAVEFORMATEX fields a codec manager takes beyond its tag (all mono at 8000 Hz).
struct CodecRow {
  CodecIndex codec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t cbSize;
  uint16_t extra[16];  // the extra bytes as 16-bit words
  uint32_t framesPerBlock;
};

constexpr uint32_t kCodecRate = 8000;

// By CodecIndex. The Microsoft ADPCM extra is wSamplesPerBlock, wNumCoef and the seven standard
// coefficient pairs; TrueSpeech's is revision 1, 240 samples per block, 28 zeros.
constexpr CodecRow kCodecs[kCodecCount] = {
    {kCodecALaw, 8000, 1, 8, 0, {}, 1},
    {kCodecMuLaw, 8000, 1, 8, 0, {}, 1},
    {kCodecMsAdpcm,
     4096,
     256,
     4,
     32,
     {500, 7, 256, 0, 512, static_cast<uint16_t>(-256), 0, 0, 192, 64, 240, 0, 460,
      static_cast<uint16_t>(-208), 392, static_cast<uint16_t>(-232)},
     500},
    {kCodecImaAdpcm, 4055, 256, 4, 2, {505}, 505},
    {kCodecGsm610, 1625, 65, 0, 2, {320}, 320},
    {kCodecTrueSpeech, 1067, 32, 1, 32, {1, 240}, 240},
};

constexpr void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

constexpr WaveFormatBytes toBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes,
                                  uint16_t blockAlign, uint16_t bits, uint16_t cbSize,
                                  const uint16_t* extra) {
  WaveFormatBytes f{};
  put16(f.bytes, tag);
  put16(f.bytes + 2, channels);
  put32(f.bytes + 4, rate);
  put32(f.bytes + 8, avgBytes);
  put16(f.bytes + 12, blockAlign);
  put16(f.bytes + 14, bits);
  put16(f.bytes + 16, cbSize);
  for (uint16_t i = 0; i < cbSize / 2; ++i) put16(f.bytes + 18 + 2 * i, extra[i]);
  f.size = 18u + cbSize;
  return f;
}

constexpr WaveFormatBytes codecBytes(const CodecRow& c) {
  return toBytes(formatTagOf(c.codec), 1, kCodecRate, c.avgBytesPerSec, c.blockAlign, c.bitsPerSample,
                 c.cbSize, c.extra);
}

}  // namespace

constexpr WaveFormatBytes kCodecTable[kCodecCount] = {
    codecBytes(kCodecs[0]), codecBytes(kCodecs[1]), codecBytes(kCodecs[2]),
    codecBytes(kCodecs[3]), codecBytes(kCodecs[4]), codecBytes(kCodecs[5]),
};

// Signed 16-bit little-endian mono PCM at the same nominal rate: the encoding changes, the
// frame rate does not.
constexpr WaveFormatBytes kDecodeFormat = toBytes(1, 1, kCodecRate, 16000, 2, 16, 0, nullptr);

CodecBlockShape codecBlockShape(uint32_t codecIndex) {
  if (codecIndex >= kCodecCount) return {0, 0};
  return {kCodecs[codecIndex].blockAlign, kCodecs[codecIndex].framesPerBlock};
}

const char* codecName(uint32_t codecIndex) {
  return codecIndex < kCodecCount ? kCodecNames[codecIndex].name : "unknown";
}

int codecByName(const char* name) {
  for (uint32_t i = 0; i < kCodecCount; ++i)
    if (std::strcmp(kCodecNames[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace capsule
