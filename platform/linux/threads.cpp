// Threads on Linux: POSIX threads; the time-critical one runs at the highest priority of the
// normal class (nice -20, where permitted), as a time-critical thread does on Windows. A
// real-time class costs more here than it buys: each of the feeder's wake-ups and its calls
// into a sound server's client (whose lock then lends that class to the client's thread)
// measured several times dearer on a virtual machine, and a 5 ms poll with 100 ms of sound
// ahead needs no more than the top of the normal class to keep up on a busy machine.
#include "platform/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>

namespace capsule {

namespace {

void* runBody(void* body) {
  setpriority(PRIO_PROCESS, 0, -20);  // on Linux, this thread alone; refused without the right: fine
  reinterpret_cast<ThreadBody>(body)();
  return nullptr;
}

}  // namespace

ThreadHandle startTimeCriticalThread(ThreadBody body) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runBody, reinterpret_cast<void*>(body)) != 0) return {};
  pthread_setname_np(thread, "capsule-feeder");  // for the CPU figures per thread
  return {reinterpret_cast<void*>(thread)};
}

void joinThread(ThreadHandle& thread) {
  if (thread.handle == nullptr) return;
  pthread_join(reinterpret_cast<pthread_t>(thread.handle), nullptr);
  thread.handle = nullptr;
}

void sleepMs(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace capsule
