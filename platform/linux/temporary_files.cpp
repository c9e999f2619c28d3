// Temporary files on Linux: a handler for the signals that end a program removes the marked
// files with unlink() (safe in a handler), then ends the program by the same signal.
#include "platform/temporary_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace capsule {

namespace {

constexpr int kSlots = 8;
constexpr size_t kLongestPath = 4096;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is written while unmarked, then marked; the handler reads only marked slots.
char paths[kSlots][kLongestPath];
std::atomic<bool> marked[kSlots];
std::atomic<bool> handling{false};

void removeMarked(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (marked[i].load(std::memory_order_acquire)) unlink(paths[i]);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

void handleSignals() {
  if (handling.exchange(true)) return;
  for (int signal : kEndingSignals) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;  // a program started to ignore it keeps doing so
    struct sigaction action {};
    action.sa_handler = removeMarked;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

bool removeIfSignalled(const char* path) {
  if (std::strlen(path) >= kLongestPath) return false;
  handleSignals();
  for (int i = 0; i < kSlots; ++i) {
    if (marked[i].load(std::memory_order_relaxed) || paths[i][0] != '\0') continue;
    std::strcpy(paths[i], path);
    marked[i].store(true, std::memory_order_release);
    return true;
  }
  return false;
}

void keepIfSignalled(const char* path) {
  for (int i = 0; i < kSlots; ++i) {
    if (!marked[i].load(std::memory_order_relaxed) || std::strcmp(paths[i], path) != 0) continue;
    marked[i].store(false, std::memory_order_release);
    paths[i][0] = '\0';
    return;
  }
}

}  // namespace capsule
