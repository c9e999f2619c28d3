// Threads at the highest priority the platform grants, and millisecond sleep.
#pragma once

#include <cstdint>

namespace capsule {

using ThreadBody = uint32_t (*)(void* argument);

// What a thread runs: read once the thread has started, so it must outlive the start.
struct ThreadStart {
  ThreadBody body;
  void* argument;
};

struct ThreadHandle {
  void* handle = nullptr;
};

// Starts `body` at once on a new thread of time-critical priority where the platform permits
// it, else of normal priority.
ThreadHandle startTimeCriticalThread(const ThreadStart* start);

// Waits for a thread that has ended or is ending, and releases its handle.
void joinThread(ThreadHandle& thread);

void sleepMs(uint32_t milliseconds);

}  // namespace capsule
