// The feeder: keeps every block of the ring but the one being played rendered ahead of the
// device, from a time-critical thread.
#pragma once

#include <cstdint>

namespace capsule {

struct OutputState;

// One poll: reads the device position and renders every block the device has left.
void feederPoll(OutputState& output);

// The thread body, given its OutputState: polls every 5 ms until asked to stop.
uint32_t feederThread(void* output);

}  // namespace capsule
