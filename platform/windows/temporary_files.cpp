// Temporary files on Windows: the C runtime's handlers for Ctrl-C and termination remove the
// marked files, then end the program as the signal would have.
#include "platform/temporary_files.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace capsule {

namespace {

constexpr int kSlots = 8;
constexpr size_t kLongestPath = 1024;

char paths[kSlots][kLongestPath];
std::atomic<bool> marked[kSlots];
std::atomic<bool> handling{false};

void removeMarked(int signal) {
  for (int i = 0; i < kSlots; ++i)
    if (marked[i].load(std::memory_order_acquire)) std::remove(paths[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool removeIfSignalled(const char* path) {
  if (std::strlen(path) >= kLongestPath) return false;
  if (!handling.exchange(true)) {
    std::signal(SIGINT, removeMarked);
    std::signal(SIGTERM, removeMarked);
  }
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
