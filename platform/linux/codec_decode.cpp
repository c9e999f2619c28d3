// Codec conversion on Linux: libsndfile decodes G.711, IMA ADPCM and GSM 6.10 from an
// in-memory WAVE stream; Microsoft ADPCM has a decoder of its own (libsndfile's keeps the
// step in 16 bits); libavcodec decodes TrueSpeech, which libsndfile lacks.
extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codec.h"
#include "platform/linux/avcodec_library.h"
#include "platform/ms_adpcm.h"
#include "platform/linux/wave_stream.h"

namespace capsule {

namespace {

constexpr uint16_t kMsAdpcmTag = 2;
constexpr uint16_t kImaAdpcmTag = 17;
constexpr uint16_t kTrueSpeechTag = 34;
constexpr uint32_t kTrueSpeechBlockBytes = 32;

uint16_t formatWord(const uint8_t* waveFormat, uint32_t offset) {
  return static_cast<uint16_t>(waveFormat[offset] | waveFormat[offset + 1] << 8);
}

// Frames that a short final ADPCM block of `bytes` bytes holds (mono): the block header
// carries the first frames, then every byte two more.
uint32_t shortBlockFrames(uint16_t tag, uint32_t bytes) {
  if (tag == kMsAdpcmTag) return bytes >= 7 ? 2 + 2 * (bytes - 7) : 0;
  if (tag == kImaAdpcmTag) return bytes >= 4 ? 1 + 2 * (bytes - 4) : 0;
  return 0;
}

void decodeWithSndfile(const uint8_t* waveFormat, uint32_t waveFormatBytes,
                       const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                       uint32_t destinationBytes) {
  const uint16_t tag = formatWord(waveFormat, 0);
  const uint32_t blockAlign = formatWord(waveFormat, 12);
  uint32_t capacity = destinationBytes / 2;
  // libsndfile skips a short final ADPCM block. Other decoders deliver its frames, so pad it
  // to a whole block and keep only the frames that its real bytes hold.
  const uint32_t tail = blockAlign > 0 ? sourceBytes % blockAlign : 0;
  const uint32_t samplesPerBlock = waveFormatBytes >= 20 ? formatWord(waveFormat, 18) : 0;
  std::vector<uint8_t> padded;
  if (tail != 0 && (tag == kMsAdpcmTag || tag == kImaAdpcmTag)) {
    const uint64_t deliverable =
        uint64_t{sourceBytes / blockAlign} * samplesPerBlock + shortBlockFrames(tag, tail);
    capacity = static_cast<uint32_t>(std::min<uint64_t>(capacity, deliverable));
    padded.assign(source, source + sourceBytes);
    padded.resize(sourceBytes - tail + blockAlign, 0);
    source = padded.data();
    sourceBytes = static_cast<uint32_t>(padded.size());
  }
  MemoryStream stream;
  stream.bytes = buildWaveFile(waveFormat, waveFormatBytes, source, sourceBytes);
  SF_VIRTUAL_IO io = memoryStreamIo();
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &stream);
  if (file == nullptr) return;
  if (info.channels == 1) {
    int16_t chunk[4096];
    uint32_t done = 0;
    while (done < capacity) {
      const sf_count_t want = std::min<sf_count_t>(4096, capacity - done);
      const sf_count_t got = sf_read_short(file, chunk, want);
      if (got <= 0) break;
      std::memcpy(destination + 2 * done, chunk, static_cast<size_t>(got) * 2);
      done += static_cast<uint32_t>(got);
    }
  }
  sf_close(file);
}

void decodeTrueSpeech(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                      uint32_t destinationBytes) {
  const AvcodecLibrary* av = avcodecLibrary();
  if (av == nullptr) return;  // no library: the frames stay silent
  av->logSetLevel(AV_LOG_QUIET);  // library chatter must never reach the player's terminal
  const AVCodec* codec = av->findDecoder(AV_CODEC_ID_TRUESPEECH);
  if (codec == nullptr) return;
  AVCodecContext* context = av->allocContext(codec);
  AVPacket* packet = av->packetAlloc();
  AVFrame* frame = av->frameAlloc();
  uint8_t* block = static_cast<uint8_t*>(
      av->mallocz(kTrueSpeechBlockBytes + AV_INPUT_BUFFER_PADDING_SIZE));
  bool ready = context != nullptr && packet != nullptr && frame != nullptr && block != nullptr;
  if (ready) {
    context->sample_rate = 8000;
    av->channelLayoutDefault(&context->ch_layout, 1);
    context->block_align = kTrueSpeechBlockBytes;
    ready = av->open(context, codec, nullptr) == 0;
  }
  uint32_t written = 0;
  for (uint32_t at = 0; ready && at + kTrueSpeechBlockBytes <= sourceBytes;
       at += kTrueSpeechBlockBytes) {
    std::memcpy(block, source + at, kTrueSpeechBlockBytes);
    packet->data = block;
    packet->size = static_cast<int>(kTrueSpeechBlockBytes);
    if (av->sendPacket(context, packet) != 0) break;
    while (av->receiveFrame(context, frame) == 0) {
      if (context->sample_fmt == AV_SAMPLE_FMT_S16 && frame->nb_samples > 0) {
        const uint32_t bytes = static_cast<uint32_t>(frame->nb_samples) * 2;
        const uint32_t room = destinationBytes - written;
        std::memcpy(destination + written, frame->data[0], std::min(bytes, room));
        written += std::min(bytes, room);
      }
      av->frameUnref(frame);
    }
    if (written == destinationBytes) break;
  }
  av->free(block);
  av->frameFree(&frame);
  packet->data = nullptr;
  av->packetFree(&packet);
  av->freeContext(&context);
}

}  // namespace

// The decoders here always deliver 16-bit mono PCM, which is what decodeFormat asks for.
void convertCodecToPcm16(const uint8_t* waveFormat, uint32_t waveFormatBytes, const uint8_t*,
                         const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                         uint32_t destinationBytes) {
  if (waveFormat == nullptr || waveFormatBytes < 18 || destination == nullptr) return;
  if (source == nullptr) sourceBytes = 0;
  const uint16_t tag = formatWord(waveFormat, 0);
  if (tag == kTrueSpeechTag) {
    decodeTrueSpeech(source, sourceBytes, destination, destinationBytes);
  } else if (tag == kMsAdpcmTag && formatWord(waveFormat, 2) == 1 && waveFormatBytes >= 22) {
    // Mono, with the coefficient table after the samples-per-block and count words.
    const uint32_t count = std::min<uint32_t>(formatWord(waveFormat, 20), (waveFormatBytes - 22) / 4);
    decodeMsAdpcm(formatWord(waveFormat, 12), waveFormat + 22, count, source, sourceBytes, destination,
                  destinationBytes);
  } else
    decodeWithSndfile(waveFormat, waveFormatBytes, source, sourceBytes, destination,
                      destinationBytes);
}

}  // namespace capsule
