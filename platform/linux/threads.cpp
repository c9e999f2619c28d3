// Threads on Linux: POSIX threads, raised to the highest real-time priority when permitted.
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

namespace capsule {

namespace {

// Adapts the body to the signature pthreads expects; its uint32_t result is dropped.
void* runBody(void* start) {
  const auto* s = static_cast<const ThreadStart*>(start);
  s->body(s->argument);
  return nullptr;
}

}  // namespace

ThreadHandle startTimeCriticalThread(const ThreadStart* start) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runBody, const_cast<ThreadStart*>(start)) != 0) return {};
  // Linux allows 15 characters here; a longer name would be refused.
  pthread_setname_np(thread, "capsule-feeder");  // for the CPU figures per thread
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  // The thread is already running by now, so its body may begin at normal priority.
  pthread_setschedparam(thread, SCHED_FIFO, &param);  // refused without the right: normal priority
  return {reinterpret_cast<void*>(thread)};
}

ThreadHandle startThread(const ThreadStart* start) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runBody, const_cast<ThreadStart*>(start)) != 0) return {};
  return {reinterpret_cast<void*>(thread)};
}

// A null handle, from a failed start or an earlier join, returns at once; otherwise this blocks
// until the body returns.
void joinThread(ThreadHandle& thread) {
  if (thread.handle == nullptr) return;
  pthread_join(reinterpret_cast<pthread_t>(thread.handle), nullptr);
  thread.handle = nullptr;
}

void sleepMs(uint32_t milliseconds) {
  // The nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into wait, so the retry sleeps only the
  // remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 16,
              "Mutex's storage holds one");

// Default attributes make it non-recursive: a thread that locks it twice waits for itself.
Mutex::Mutex() { pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Mutex::lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
bool Mutex::tryLock() {
  // A held lock gives EBUSY, hence false, without waiting.
  return pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(storage_)) == 0;
}
void Mutex::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

}  // namespace capsule
