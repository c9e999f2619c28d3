// Threads on Windows: time-critical priority, and Sleep.
#include <windows.h>

#include "platform/threads.h"

namespace capsule {

namespace {

DWORD WINAPI runBody(LPVOID body) { return reinterpret_cast<ThreadBody>(body)(); }

}  // namespace

ThreadHandle startTimeCriticalThread(ThreadBody body) {
  HANDLE thread = CreateThread(nullptr, 0, runBody, reinterpret_cast<LPVOID>(body), 0, nullptr);
  if (thread != nullptr) SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
  return {thread};
}

void joinThread(ThreadHandle& thread) {
  if (thread.handle == nullptr) return;
  WaitForSingleObject(thread.handle, INFINITE);
  CloseHandle(thread.handle);
  thread.handle = nullptr;
}

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace capsule
