// The Escape key on Linux: the controlling terminal in non-canonical, no-echo mode, watched by
// a thread that sleeps until the terminal has input, so a key is seen the moment it arrives,
// reading the key state is one load, and a waiter is woken at once. The terminal's mode is restored
// on every way out: Escape, end of input, and the signals that end the process. Without a terminal
// no key is ever seen.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "platform/key_state.h"
#include "platform/linux/terminal_mode.h"

namespace capsule {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kEndOfInput = 0x04;  // Ctrl-D

std::atomic<int32_t> keyPressed{0};
pthread_mutex_t keyLock = PTHREAD_MUTEX_INITIALIZER;  // with keySeen, wakes a waiter on the key
pthread_cond_t keySeen = PTHREAD_COND_INITIALIZER;
pthread_t watcher{};
bool watcherRunning = false;
int wakePipe[2] = {-1, -1};  // written to end the watcher

void onSignal(int signal) {
  restoreTerminalMode();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// True when these bytes end playback: end of input, or a lone Escape (not the start of a
// key's escape sequence such as an arrow's).
bool endsPlayback(const unsigned char* bytes, ssize_t n) {
  for (ssize_t i = 0; i < n; ++i) {
    if (bytes[i] == kEndOfInput) return true;
    if (bytes[i] == kEscape && (i + 1 == n || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')))
      return true;
  }
  return false;
}

void* watchKeys(void*) {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // interrupted
    if (fds[1].revents != 0) return nullptr;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    unsigned char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n == 0 || (n > 0 && endsPlayback(bytes, n))) break;
  }
  pthread_mutex_lock(&keyLock);
  keyPressed.store(1, std::memory_order_release);
  pthread_cond_broadcast(&keySeen);
  pthread_mutex_unlock(&keyLock);
  return nullptr;
}

}  // namespace

void beginKeyWatch() {
  if (!isatty(STDIN_FILENO)) return;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, onSignal);
  if (!enterRawMode()) return;
  if (pipe(wakePipe) == 0 && pthread_create(&watcher, nullptr, watchKeys, nullptr) == 0) {
    watcherRunning = true;
    pthread_setname_np(watcher, "key-watch");
  }
}

int32_t escapeKeyState() { return keyPressed.load(std::memory_order_acquire); }

// Sleeps until the watcher sees the key: no wake-ups while the song plays. Without a terminal
// nothing ever ends the wait but a signal.
int32_t waitForKeyState(uint32_t) {
  pthread_mutex_lock(&keyLock);
  while (keyPressed.load(std::memory_order_acquire) == 0) pthread_cond_wait(&keySeen, &keyLock);
  pthread_mutex_unlock(&keyLock);
  return 1;
}

void endKeyWatch() {
  if (watcherRunning) {
    const char wake = 1;
    if (write(wakePipe[1], &wake, 1) == 1) pthread_join(watcher, nullptr);
    watcherRunning = false;
  }
  for (int& fd : wakePipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  restoreTerminalMode();
}

int exitStatusForKey(int32_t) { return 0; }

}  // namespace capsule
