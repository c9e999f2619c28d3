#include "song/sample_decoder.h"

#include <algorithm>

#include "platform/codec.h"
#include "song/codec_formats.h"
#include "song/memory.h"
#include "song/rounding.h"
#include "song/song.h"

namespace capsule {

void amplifyFrames(int16_t* data, uint32_t frames, uint32_t amplification) {
  const float kSixteenth = 0.0625f;
  const float kHighest = 32767.0f;
  const float kLowest = -32768.0f;
  const double gain = static_cast<double>(amplification + 16) * kSixteenth;
  for (uint32_t i = 0; i < frames; ++i) {
    double v = data[i] * gain;  // exact
    if (v > kHighest) v = kHighest;
    if (v < kLowest) v = kLowest;
    data[i] = static_cast<int16_t>(roundTiesToEven(v));
  }
}

void crossfadeLoop(int16_t* data, uint32_t frames, uint32_t loopStart, uint32_t loopEnd,
                   uint32_t crossfadePercent) {
  const uint32_t end = std::min(loopEnd, frames);
  // A loop that starts at or past its (lowered) end has nothing to blend; without this the
  // length below would wrap around.
  if (loopStart >= end) return;
  const uint32_t percent = std::min<uint32_t>(crossfadePercent, 100);
  // 64-bit so that loops longer than 2^32 / 100 frames do not wrap to a shorter fade.
  const uint32_t count = static_cast<uint32_t>(uint64_t{end - loopStart} * percent / 100);
  if (count == 0) return;

  // The blend reads the loop's start as it was before any frame was blended.
  auto* head = static_cast<int16_t*>(allocZeroed(count * 2));
  if (head == nullptr) return;
  std::copy(data + loopStart, data + loopStart + count, head);

  const float kOne = 1.0f;
  const double r = kOne / static_cast<double>(count);  // held in double: ties land exactly
  int16_t* tail = data + (end - count);
  for (uint32_t i = 0; i < count; ++i) {
    const double w = i * r;
    const double own = (1.0 - w) * tail[i];
    const double other = w * head[count - 1 - i];
    tail[i] = static_cast<int16_t>(roundTiesToEven(own + other));
  }
  freeBlock(head);
}

void decodeSample(DecodeRequest& request) {
  auto* block = static_cast<uint8_t*>(
      allocZeroed(kLeadingGuardBytes + request.decodedBytes + kGuardPaddingBytes));
  request.data =
      block != nullptr ? reinterpret_cast<int16_t*>(block + kLeadingGuardBytes) : nullptr;
  if (request.data == nullptr) return;
  // An index outside the table is a codec that cannot be opened: the frames stay 0.
  if (request.codecIndex < kCodecCount) {
    const WaveFormatBytes& format = kCodecTable[request.codecIndex];
    convertCodecToPcm16(format.bytes, format.size, kDecodeFormat.bytes, request.source,
                        request.compressedBytes, reinterpret_cast<uint8_t*>(request.data),
                        request.decodedBytes);
  }
  const uint32_t frames = request.decodedBytes / 2;
  amplifyFrames(request.data, frames, request.amplification);
  if (request.loopType != 0 && request.crossfadePercent != 0)
    crossfadeLoop(request.data, frames, request.loopStart, request.loopEnd,
                  request.crossfadePercent);
}

int16_t* copySampleData(const int16_t* pcm, uint32_t frames) {
  auto* block =
      static_cast<uint8_t*>(allocZeroed(kLeadingGuardBytes + frames * 2 + kGuardPaddingBytes));
  if (block == nullptr) return nullptr;
  auto* data = reinterpret_cast<int16_t*>(block + kLeadingGuardBytes);
  std::copy(pcm, pcm + frames, data);
  return data;
}

void copyShortLoop(Sample& sample) {
  const uint32_t loop = sample.loopLength;
  if (sample.data == nullptr || sample.loopMode != kLoopForward || loop == 0 ||
      loop > kMostCopiedLoopFrames)
    return;
  const uint32_t length = (kLoopCopyFrames + loop - 1) / loop * loop;
  auto* block = static_cast<uint8_t*>(
      allocZeroed(kLeadingGuardBytes + (length + 1) * 2 + kGuardPaddingBytes));
  if (block == nullptr) return;
  auto* copies = reinterpret_cast<int16_t*>(block + kLeadingGuardBytes);
  const int16_t* first = sample.data + sample.loopStart;
  for (uint32_t i = 0; i <= length; ++i) copies[i] = first[i % loop];
  sample.loopCopies = copies;
  sample.loopCopiesLength = length;
}

void releaseSampleData(int16_t* data) {
  if (data != nullptr) freeBlock(reinterpret_cast<uint8_t*>(data) - kLeadingGuardBytes);
}

}  // namespace capsule
