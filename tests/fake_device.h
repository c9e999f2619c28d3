// An audio device whose play position the test sets, counting what the output asks of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_device.h"

namespace capsule {

struct FakeDevice {
  std::atomic<uint32_t> bytes{0};
  std::atomic<int> plays{0}, resets{0}, closes{0}, pauses{0};
  std::atomic<const int16_t*> ring{nullptr};
  std::atomic<uint32_t> ringBytes{0};
  std::atomic<bool> gone{false};  // the device failed for good

  AudioDevice device() {
    AudioDevice d;
    d.context = this;
    d.play = [](void* c, const int16_t* ring, uint32_t bytes, const RingSlots*) {
      auto* f = static_cast<FakeDevice*>(c);
      f->ring = ring;
      f->ringBytes = bytes;
      f->plays++;
    };
    d.positionBytes = [](void* c) { return static_cast<FakeDevice*>(c)->bytes.load(); };
    d.reset = [](void* c) { static_cast<FakeDevice*>(c)->resets++; };
    d.close = [](void* c) { static_cast<FakeDevice*>(c)->closes++; };
    d.pause = [](void* c, bool) { static_cast<FakeDevice*>(c)->pauses++; };
    d.lost = [](void* c) { return static_cast<FakeDevice*>(c)->gone.load(); };
    return d;
  }
};

}  // namespace capsule
