// Codec conversion on Linux: G.711, IMA and Microsoft ADPCM have decoders of our own, GSM 6.10
// goes through the reference library, and TrueSpeech through libavcodec, opened only when a
// song uses it.
extern "C" {
#include <gsm.h>
#if CAPSULE_TRUESPEECH
#include <libavutil/log.h>
#endif
}

#include <algorithm>
#include <cstring>

#include "codecs/codec_names.h"
#include "codecs/g711.h"
#include "codecs/ima_adpcm.h"
#include "platform/codec.h"
#if CAPSULE_TRUESPEECH
#include "platform/linux/avcodec_library.h"
#endif
#include "codecs/ms_adpcm.h"

namespace capsule {

namespace {

// Compared with the first word of the caller's WAVEFORMATEX to choose a row of kDecoders.
constexpr uint16_t kALawTag = formatTagOf(kCodecALaw);
constexpr uint16_t kMuLawTag = formatTagOf(kCodecMuLaw);
constexpr uint16_t kMsAdpcmTag = formatTagOf(kCodecMsAdpcm);
constexpr uint16_t kImaAdpcmTag = formatTagOf(kCodecImaAdpcm);
constexpr uint16_t kGsmTag = formatTagOf(kCodecGsm610);
constexpr uint16_t kTrueSpeechTag = formatTagOf(kCodecTrueSpeech);
// 33 bytes for the first GSM frame and 32 for the second; each decodes to 160 samples, hence 320
// below.
constexpr uint32_t kGsmBlockBytes = 65;
constexpr uint32_t kGsmBlockFrames = 320;
constexpr uint32_t kTrueSpeechBlockBytes = 32;

// Reads a little-endian word: bytes 0x02 0x01 give 0x0102. It checks no length, so the caller must
// know that offset + 1 lies within the format bytes.
uint16_t formatWord(const uint8_t* waveFormat, uint32_t offset) {
  return static_cast<uint16_t>(waveFormat[offset] | waveFormat[offset + 1] << 8);
}

// GSM 6.10 in its WAVE packing: 65-byte blocks, each two frames of 320 frames in all, through
// the reference library. A short final block is decoded as if zeros filled it.
void decodeGsm(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
               uint32_t destinationBytes) {
  // One decoder serves the whole sample, because GSM predicts from earlier frames; a new one per
  // block would lose that history.
  gsm decoder = gsm_create();
  if (decoder == nullptr) return;
  int wav49 = 1;
  // Must be set before the first decode: without it the library expects separate 33-byte frames,
  // not the 65-byte pairs.
  gsm_option(decoder, GSM_OPT_WAV49, &wav49);
  // Counted in whole 16-bit frames, so an odd last byte of the destination is never written.
  const uint32_t capacity = destinationBytes / 2;
  uint32_t frame = 0;
  for (uint32_t at = 0; at < sourceBytes && frame < capacity; at += kGsmBlockBytes) {
    // Zeroed anew for each block, so a short final one has zeros behind its bytes and nothing from
    // the block before.
    gsm_byte block[kGsmBlockBytes] = {};
    std::memcpy(block, source + at, std::min(kGsmBlockBytes, sourceBytes - at));
    gsm_signal pcm[kGsmBlockFrames];
    // The order matters: in this packing the frames meet inside a byte, and the decoder carries
    // the leftover bits from the first call into the second.
    if (gsm_decode(decoder, block, pcm) < 0 ||
        gsm_decode(decoder, block + 33, pcm + kGsmBlockFrames / 2) < 0)
      break;
    // Cuts the last block to the room left: with a capacity of 500 frames, the first block
    // delivers 320 and the second 180.
    const uint32_t count = std::min(kGsmBlockFrames, capacity - frame);
    std::memcpy(destination + 2 * frame, pcm, count * 2);
    frame += count;
  }
  gsm_destroy(decoder);
}

#if CAPSULE_TRUESPEECH
// Feeds whole 32-byte blocks through one codec context and appends whatever comes out. Unlike in
// decodeGsm, a short final block is dropped, not padded.
void decodeTrueSpeech(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                      uint32_t destinationBytes) {
  const AvcodecLibrary* av = avcodecLibrary();
  if (av == nullptr) return;      // no library: the frames stay silent
  av->logSetLevel(AV_LOG_QUIET);  // library chatter must never reach the player's terminal
  const AVCodec* codec = av->findDecoder(AV_CODEC_ID_TRUESPEECH);
  if (codec == nullptr) return;
  AVCodecContext* context = av->allocContext(codec);
  AVPacket* packet = av->packetAlloc();
  AVFrame* frame = av->frameAlloc();
  // libavcodec may read past the end of a packet, so each block is copied to a buffer with zeroed
  // padding behind it instead of being decoded in place.
  uint8_t* block =
      static_cast<uint8_t*>(av->mallocz(kTrueSpeechBlockBytes + AV_INPUT_BUFFER_PADDING_SIZE));
  bool ready = context != nullptr && packet != nullptr && frame != nullptr && block != nullptr;
  if (ready) {
    // The bare blocks carry no header, so rate, channel count and block size must be set before
    // the codec is opened.
    context->sample_rate = 8000;
    av->channelLayoutDefault(&context->ch_layout, 1);
    context->block_align = kTrueSpeechBlockBytes;
    ready = av->open(context, codec, nullptr) == 0;
  }
  uint32_t written = 0;
  // With 70 source bytes, blocks start at 0 and 32; the 6 bytes from 64 on are ignored.
  for (uint32_t at = 0; ready && at + kTrueSpeechBlockBytes <= sourceBytes;
       at += kTrueSpeechBlockBytes) {
    std::memcpy(block, source + at, kTrueSpeechBlockBytes);
    packet->data = block;
    packet->size = static_cast<int>(kTrueSpeechBlockBytes);
    if (av->sendPacket(context, packet) != 0) break;
    // Takes every frame that is ready before the next packet goes in, as the decoder can refuse
    // input while output is waiting.
    while (av->receiveFrame(context, frame) == 0) {
      if (context->sample_fmt == AV_SAMPLE_FMT_S16 && frame->nb_samples > 0) {
        const uint32_t bytes = static_cast<uint32_t>(frame->nb_samples) * 2;
        // Cannot wrap below zero, since written only grows by amounts already limited to the room.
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
#else
// A build without libavcodec (CAPSULE_TRUESPEECH off): TrueSpeech samples stay silent.
void decodeTrueSpeech(const uint8_t*, uint32_t, uint8_t*, uint32_t) {}
#endif

// The decoders by format tag, each given the format's bytes and the data. They always deliver
// 16-bit mono PCM, which is what decodeFormat asks for.
struct Decoder {
  uint16_t tag;
  void (*decode)(const uint8_t* waveFormat, uint32_t waveFormatBytes, const uint8_t* source,
                 uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes);
};

constexpr Decoder kDecoders[] = {
    {kALawTag,
     [](const uint8_t*, uint32_t, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
        uint32_t destinationBytes) {
       decodeG711(false, source, sourceBytes, destination, destinationBytes);
     }},
    {kMuLawTag,
     [](const uint8_t*, uint32_t, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
        uint32_t destinationBytes) {
       decodeG711(true, source, sourceBytes, destination, destinationBytes);
     }},
    {kImaAdpcmTag,
     [](const uint8_t* waveFormat, uint32_t, const uint8_t* source, uint32_t sourceBytes,
        uint8_t* destination, uint32_t destinationBytes) {
       decodeImaAdpcm(formatWord(waveFormat, 12), source, sourceBytes, destination,
                      destinationBytes);
     }},
    {kMsAdpcmTag,
     [](const uint8_t* waveFormat, uint32_t waveFormatBytes, const uint8_t* source,
        uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes) {
       // The count word ends at byte 22; a shorter format would also make the subtraction below
       // wrap.
       if (waveFormatBytes < 22) return;
       // The coefficient table follows the samples-per-block and count words.
       const uint32_t count =
           std::min<uint32_t>(formatWord(waveFormat, 20), (waveFormatBytes - 22) / 4);
       decodeMsAdpcm(formatWord(waveFormat, 12), waveFormat + 22, count, source, sourceBytes,
                     destination, destinationBytes);
     }},
    {kGsmTag,
     [](const uint8_t* waveFormat, uint32_t, const uint8_t* source, uint32_t sourceBytes,
        uint8_t* destination, uint32_t destinationBytes) {
       // Any other block size is not this packing, so the destination is left as it was.
       if (formatWord(waveFormat, 12) == kGsmBlockBytes)
         decodeGsm(source, sourceBytes, destination, destinationBytes);
     }},
    {kTrueSpeechTag,
     [](const uint8_t*, uint32_t, const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
        uint32_t destinationBytes) {
       decodeTrueSpeech(source, sourceBytes, destination, destinationBytes);
     }},
};

}  // namespace

void convertCodecToPcm16(const uint8_t* waveFormat, uint32_t waveFormatBytes, const uint8_t*,
                         const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                         uint32_t destinationBytes) {
  // 18 bytes are a WAVEFORMATEX without extra bytes, enough for the words at 0, 2 and 12; the
  // Microsoft ADPCM row checks for its own extra bytes.
  if (waveFormat == nullptr || waveFormatBytes < 18 || destination == nullptr) return;
  // A null source counts as empty, so no decoder is given a length without data.
  if (source == nullptr) sourceBytes = 0;
  if (formatWord(waveFormat, 2) != 1) return;  // every format here is mono
  const uint16_t tag = formatWord(waveFormat, 0);
  // A tag with no row here matches nothing, and the destination stays untouched.
  for (const Decoder& d : kDecoders)
    if (d.tag == tag)
      d.decode(waveFormat, waveFormatBytes, source, sourceBytes, destination, destinationBytes);
}

}  // namespace capsule
