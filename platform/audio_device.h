// The audio device as the output needs it: one buffer of 16-bit stereo PCM played from its
// first frame in an endless loop, and a play position in bytes that counts on across loops.
#pragma once

#include <atomic>
#include <cstdint>

namespace capsule {

// What the renderer has finished in the ring, for a device that copies the ring itself: slot s
// (blockFrames frames from frame s * blockFrames) holds block slots[s] of the stream, counted
// from 0 at play, or kSlotRendering while the renderer writes it. Stored with release once the
// block is complete, so a device that reads it with acquire may copy the block.
inline constexpr uint64_t kSlotRendering = UINT64_MAX;

struct RingSlots {
  const std::atomic<uint64_t>* slots;
  uint32_t blockFrames;
  uint32_t count;  // slots in the ring: count * blockFrames frames
};

struct AudioDevice {
  void* context = nullptr;
  // Starts playing `bytes` bytes at `ring` from frame 0, looping for ever. With `slots`, a
  // device that copies the ring reads a block only once it holds the stream's block for that
  // place, and plays silence for one still missing when the device would otherwise run dry.
  // Without, the whole ring is always ready.
  void (*play)(void* context, const int16_t* ring, uint32_t bytes,
               const RingSlots* slots) = nullptr;
  // Bytes played since play began.
  uint32_t (*positionBytes)(void* context) = nullptr;
  // Stops playing; the ring is no longer read afterwards.
  void (*reset)(void* context) = nullptr;
  // Releases the device.
  void (*close)(void* context) = nullptr;
  // Holds playing where it is (silent) or goes on from there; may be absent.
  void (*pause)(void* context, bool paused) = nullptr;
  // Frames played as silence since play began, in place of blocks not rendered in time; may be
  // absent (a device that reads the ring in place plays what the slot holds).
  uint64_t (*silencedFrames)(void* context) = nullptr;
  // True once the device has failed for good (its sound server gone): it plays nothing more and
  // must be opened again. May be absent.
  bool (*lost)(void* context) = nullptr;
};

// Opens the platform's audio output for 16-bit stereo at `rate`, holding about `bufferMs` of
// sound in a buffer of its own where it has one (at most half the ring it will be handed);
// false, with a reason in `reason` (`reasonBytes` long), if it cannot.
bool openAudioDevice(int32_t rate, uint32_t bufferMs, AudioDevice& device, char* reason,
                     uint32_t reasonBytes);

}  // namespace capsule
