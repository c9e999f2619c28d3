/*
 * Mixes one block of stereo sound into the ring slot that output.fillBlock names, running the
 * song's ticks as their sample counts run out. Each block is mixed as floats, converted to 16
 * bits, then summed up in the slot's position record, whose peaks come from the converted samples.
 * The tick remainder stays in the song between calls, so ticks and blocks need not line up. Other
 * threads reach the song only through the atomic requests, taken just before a tick is handled.
 */
#include "mixer/block_renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "mixer/mix_loops.h"
#include "mixer/output_state.h"
#include "mixer/voice_mixer.h"
#include "replayer/sequencer_clock.h"
#include "replayer/voice.h"
#include "song/song.h"

namespace capsule {

void convertToPcm16(int16_t* destination, const float* source, int32_t frames) {
  if (frames <= 0 || destination == nullptr || source == nullptr) return;
  convertLoop(destination, source, 2 * frames);
}

namespace {

// A jump or a volume change asked for by another thread, taken at a tick boundary: the jump
// only where a row begins, as a position jump effect would act there.
void takeRequests(Song* song) {
  if (output.requestedVolumeChange.load(std::memory_order_relaxed) != 0) {
    // The exchange takes the change and clears it in one step, so one added afterwards waits for
    // the next tick.
    const int64_t change = output.requestedVolumeChange.exchange(0, std::memory_order_relaxed);
    const int64_t ceiling = std::max(song->globalVolume, kMaxGlobalVolume);  // never lowers a higher start
    song->globalVolume = static_cast<int32_t>(std::clamp(song->globalVolume + change, int64_t{0}, ceiling));
  }
  if (song->tick == 0 && output.requestedJump.load(std::memory_order_relaxed) != kNoJump) {
    const int32_t jump = output.requestedJump.exchange(kNoJump, std::memory_order_relaxed);
    // The low byte is the first argument and the next byte the second: 0x0503 passes 3, then 5.
    if (jump != kNoJump) jumpToPosition(song, jump & 0xFF, (jump >> 8) & 0xFF);
  }
}

template <typename Field>
void publish(Field& field, uint32_t value) {
  // Each field is stored atomically on its own, so a reader may see a mix of old and new fields.
  std::atomic_ref<Field>(field).store(static_cast<Field>(value), std::memory_order_relaxed);
}

uint32_t voicesSounding() {
  uint32_t count = 0;
  for (int i = 0; i < kMixedVoiceCount; ++i) {
    const Voice& v = voices[i];
    // Targets count too, so a voice ramping up from zero gain is already included.
    count += v.sample != nullptr && (v.gainA | v.gainB | v.targetGainA | v.targetGainB) != 0;
  }
  return count;
}

// Position queries read the records from any thread.
void recordBlock(PositionRecord& record, const Song* song, const int16_t* pcm, int32_t frames) {
  int32_t peakLeft = 0, peakRight = 0;
  for (int32_t i = 0; i < frames; ++i) {
    // Widened first because -32768 has the magnitude 32768, which int16_t cannot hold.
    peakLeft = std::max(peakLeft, std::abs(int32_t{pcm[2 * i]}));
    peakRight = std::max(peakRight, std::abs(int32_t{pcm[2 * i + 1]}));
  }
  publish(record.timeMs, static_cast<uint32_t>(song->playTimeMs));
  publish(record.row, static_cast<uint32_t>(song->row));
  publish(record.order, static_cast<uint32_t>(song->orderPosition));
  publish(record.speed, static_cast<uint32_t>(song->speed));
  publish(record.tempo, static_cast<uint32_t>(song->tempo));
  publish(record.globalVolume, static_cast<uint32_t>(std::clamp(song->globalVolume, 0, 255)));
  publish(record.voicesSounding, voicesSounding());
  publish(record.peakLeft, static_cast<uint32_t>(peakLeft));
  publish(record.peakRight, static_cast<uint32_t>(peakRight));
}

}  // namespace

void renderBlock() {
  Song* song = output.currentSong;
  const int32_t block = output.fillBlock.load(std::memory_order_relaxed);
  const int32_t start = block * output.blockFrames;
  float* cursor = output.mixBuffer + 2 * start;
  std::fill(cursor, cursor + 2 * output.blockFrames, 0.0f);

  const float kMsPerSecond = 1000.0f;
  int32_t done = 0;
  int32_t left = song->tickSamplesLeft;
  // With 300 samples left, 882 per tick and blocks of 1000, the runs are 300 and 700, and 182
  // carry over. samplesPerTick must be above zero, or the loop makes no progress.
  while (done < output.blockFrames) {
    if (left == 0) {
      takeRequests(song);
      song->tickHandler(song);
      // Read after the handler, so a tick length it changes applies to this tick.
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

  song->tickSamplesLeft = left;
  convertToPcm16(output.pcmRing + 2 * start, output.mixBuffer + 2 * start, output.blockFrames);
  recordBlock(output.positionRecords[block], song, output.pcmRing + 2 * start, output.blockFrames);
  const int32_t next = block + 1 == blockCount() ? 0 : block + 1;
  // Stored last with release: a thread that acquires the new index also sees this block's samples
  // and record.
  output.fillBlock.store(next, std::memory_order_release);
}

}  // namespace capsule
