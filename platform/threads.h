// Threads, at normal priority or the highest the platform grants; a lock; millisecond sleep.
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
  bool fineTimer = false;  // the system timer was raised for it, until it is joined
};

// Starts `body` at once on a new thread of time-critical priority where the platform permits
// it, else of normal priority.
ThreadHandle startTimeCriticalThread(const ThreadStart* start);

// Starts `body` at once on a new thread of normal priority.
ThreadHandle startThread(const ThreadStart* start);

// Waits for a thread that has ended or is ending, and releases its handle.
void joinThread(ThreadHandle& thread);

void sleepMs(uint32_t milliseconds);

// A lock between threads that may wait for each other, the operating system's own (so a
// waiter sleeps, and thread checkers see it).
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  // Takes it only when no one holds it: for the rendering thread, which never waits.
  bool tryLock();
  void unlock();

 private:
  alignas(16) unsigned char storage_[64];  // the platform's lock, built in place
};

// Holds a Mutex for its own lifetime.
class MutexHold {
 public:
  explicit MutexHold(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexHold() { mutex_.unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace capsule
