// Threads on Windows: time-critical priority, and Sleep. While the time-critical thread runs,
// the system timer ticks every millisecond: at its default 15.6 ms a Sleep(5) would last 15.6.
#include <windows.h>  // first: the headers below need its types

#include <mmsystem.h>

#include "platform/threads.h"

namespace capsule {

namespace {

DWORD WINAPI runBody(LPVOID start) {
  const auto* s = static_cast<const ThreadStart*>(start);
  return s->body(s->argument);
}

}  // namespace

ThreadHandle startTimeCriticalThread(const ThreadStart* start) {
  timeBeginPeriod(1);
  HANDLE thread = CreateThread(nullptr, 0, runBody, const_cast<ThreadStart*>(start), 0, nullptr);
  if (thread == nullptr) {
    timeEndPeriod(1);
    return {};
  }
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  return {thread, true};
}

ThreadHandle startThread(const ThreadStart* start) {
  HANDLE thread = CreateThread(nullptr, 0, runBody, const_cast<ThreadStart*>(start), 0, nullptr);
  return {thread};
}

void joinThread(ThreadHandle& thread) {
  if (thread.handle == nullptr) return;
  WaitForSingleObject(thread.handle, INFINITE);
  CloseHandle(thread.handle);
  thread.handle = nullptr;
  if (thread.fineTimer) timeEndPeriod(1);
  thread.fineTimer = false;
}

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

static_assert(sizeof(SRWLOCK) <= 64, "Mutex's storage holds one");

Mutex::Mutex() { InitializeSRWLock(reinterpret_cast<SRWLOCK*>(storage_)); }
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_)); }
bool Mutex::tryLock() {
  return TryAcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_)) != 0;
}
void Mutex::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(storage_)); }

}  // namespace capsule
