// Encoders on Linux: libsndfile writes a WAVE stream in memory, and its data chunk is the
// compressed bytes. Its block layouts at 8000 Hz mono match the decode formats exactly.
#include <cstring>

#include "codecs/codec_names.h"
#include "platform/encode.h"
#include "platform/linux/wave_stream.h"

namespace capsule {

namespace {

int sndfileSubtype(uint16_t formatTag) {
  constexpr struct {
    CodecIndex codec;
    int subtype;
  } kEncoders[] = {{kCodecALaw, SF_FORMAT_ALAW},         {kCodecMuLaw, SF_FORMAT_ULAW},
                   {kCodecMsAdpcm, SF_FORMAT_MS_ADPCM},  {kCodecImaAdpcm, SF_FORMAT_IMA_ADPCM},
                   {kCodecGsm610, SF_FORMAT_GSM610}};
  for (const auto& e : kEncoders)
    if (formatTagOf(e.codec) == formatTag) return e.subtype;
  return 0;
}

}  // namespace

std::vector<uint8_t> encodeFromPcm16(const uint8_t* waveFormat, uint32_t waveFormatBytes,
                                     const int16_t* frames, uint32_t frameCount,
                                     const char** error) {
  const char* ignored = nullptr;
  const char*& why = error != nullptr ? *error : ignored;
  if (waveFormat == nullptr || waveFormatBytes < 18) {
    why = "not a wave format";
    return {};
  }
  const uint16_t tag = static_cast<uint16_t>(waveFormat[0] | waveFormat[1] << 8);
  const int subtype = sndfileSubtype(tag);
  if (subtype == 0) {
    why = "no encoder exists for this codec";
    return {};
  }
  MemoryStream stream;
  SF_VIRTUAL_IO io = memoryStreamIo();
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &stream);
  if (file == nullptr) {
    why = "the encoder cannot be opened";
    return {};
  }
  const bool complete = frameCount == 0 || sf_write_short(file, frames, frameCount) == frameCount;
  sf_close(file);  // flushes the last, padded block
  uint32_t fmtAt = 0, fmtSize = 0, dataAt = 0, dataSize = 0;
  if (!complete || !findWaveChunk(stream.bytes, "fmt ", fmtAt, fmtSize) ||
      !findWaveChunk(stream.bytes, "data", dataAt, dataSize)) {
    why = "the encoder failed";
    return {};
  }
  // The block size must be the one the decoder is told, or the blocks would be misread.
  if (fmtSize < 14 || std::memcmp(stream.bytes.data() + fmtAt + 12, waveFormat + 12, 2) != 0) {
    why = "the encoder wrote another block size";
    return {};
  }
  return {stream.bytes.begin() + dataAt, stream.bytes.begin() + dataAt + dataSize};
}

}  // namespace capsule
