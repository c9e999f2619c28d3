// The host interface over its one default output: what the entry program calls. (The check
// of an image from outside lives apart, in host_image_check.cpp: a player that carries its
// song links none of it.)
#include <atomic>

#include "capsule/capsule.h"
#include "output/output.h"
#include "song/song_loader.h"

namespace capsule {

Song* loadSong(const uint8_t* image) { return image != nullptr ? buildSong(image) : nullptr; }

namespace {

// The default output, made by openOutput and freed by closeOutput. The queries read it from
// any thread; the lifecycle calls change it from one.
std::atomic<OutputState*>& defaultOutput() {
  static std::atomic<OutputState*> output{nullptr};
  return output;
}

// The record of the block heard on the default output; false when nothing plays.
bool heard(uint32_t enabled, PositionRecord& record) {
  OutputState* output = defaultOutput().load(std::memory_order_acquire);
  return enabled != 0 && output != nullptr && heardRecord(*output, record);
}

}  // namespace

bool openOutput(int32_t rate, char* reason, uint32_t reasonBytes) {
  closeOutput();
  OutputState* output = nullptr;
  // The entry program's interface: its output hears songs as the entry program always has.
  if (createOutput(rate, kDefaultLatencyMs, output, reason, reason != nullptr ? reasonBytes : 0,
                   kEntryProgramRendition, nullptr) != Error::none)
    return false;
  defaultOutput().store(output, std::memory_order_release);
  return true;
}

void openOutput(int32_t rate) { openOutput(rate, nullptr, 0); }

void startPlayback(Song* song, int32_t globalVolume) {
  OutputState* output = defaultOutput().load(std::memory_order_acquire);
  if (output != nullptr)
    (void)playOutput(*output, song, globalVolume);  // the interface reports nothing
}

uint32_t currentOrder(uint32_t enabled) {
  PositionRecord record{};
  return heard(enabled, record) ? record.order : 0;
}

uint32_t currentRow(uint32_t enabled) {
  PositionRecord record{};
  return heard(enabled, record) ? record.row : 0;
}

uint32_t currentTimeMs(uint32_t enabled) {
  PositionRecord record{};
  return heard(enabled, record) ? record.timeMs : 0;
}

void freeSong(Song* song) {
  if (song == nullptr) return;
  OutputState* output = defaultOutput().load(std::memory_order_acquire);
  if (output != nullptr) (void)stopOutput(*output);  // Error::state when nothing played: fine
  releaseSong(song);
}

void closeOutput() { freeOutput(defaultOutput().exchange(nullptr, std::memory_order_acq_rel)); }

}  // namespace capsule
