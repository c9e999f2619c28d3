#include "mixer/block_renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mixer/mix_loops.h"
#include "mixer/output_state.h"
#include "mixer/voice_mixer.h"
#include "song/song.h"

namespace capsule {

void convertToPcm16(int16_t* destination, const float* source, int32_t frames) {
  if (frames <= 0 || destination == nullptr || source == nullptr) return;
  convertLoop(destination, source, 2 * frames);
}

void renderBlock() {
  Song* song = output.currentSong;
  const int32_t block = output.fillBlock.load(std::memory_order_relaxed);
  const int32_t start = block * output.blockFrames;
  float* cursor = output.mixBuffer + 2 * start;
  std::fill(cursor, cursor + 2 * output.blockFrames, 0.0f);

  const float kMsPerSecond = 1000.0f;
  int32_t done = 0;
  int32_t left = song->tickSamplesLeft;
  while (done < output.blockFrames) {
    if (left == 0) {
      song->tickHandler(song);
      left = song->samplesPerTick;
    }
    const int32_t run = std::min(left, output.blockFrames - done);
    mixVoices(cursor, run);
    done += run;
    left -= run;
    cursor += 2 * run;
    const double ms = static_cast<double>(run) * output.inverseRate * kMsPerSecond;
    // Low 32 bits added: the time wraps after 49 days instead of overflowing.
    const uint32_t added = static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(ms)));
    song->playTimeMs = static_cast<int32_t>(static_cast<uint32_t>(song->playTimeMs) + added);
  }

  // Position queries read the records from any thread.
  PositionRecord& record = output.positionRecords[block];
  std::atomic_ref<uint32_t>(record.timeMs).store(static_cast<uint32_t>(song->playTimeMs), std::memory_order_relaxed);
  std::atomic_ref<uint8_t>(record.row).store(static_cast<uint8_t>(song->row), std::memory_order_relaxed);
  std::atomic_ref<uint8_t>(record.order).store(static_cast<uint8_t>(song->orderPosition), std::memory_order_relaxed);
  song->tickSamplesLeft = left;

  convertToPcm16(output.pcmRing + 2 * start, output.mixBuffer + 2 * start, output.blockFrames);
  const int32_t next = block + 1 == blockCount() ? 0 : block + 1;
  output.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule
