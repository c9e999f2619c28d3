// The Escape key on Linux: the controlling terminal in non-canonical, no-echo mode, read
// without blocking. The terminal's mode is restored on every way out: Escape, end of input,
// and the signals that end the process. Without a terminal no key is ever seen.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <initializer_list>
#include <unistd.h>

#include "platform/key_state.h"

namespace capsule {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kEndOfInput = 0x04;  // Ctrl-D

termios savedMode{};
volatile sig_atomic_t watching = 0;

void restoreTerminal() {
  if (watching) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  watching = 0;
}

void onSignal(int signal) {
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void beginKeyWatch() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
  termios raw = savedMode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, onSignal);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) watching = 1;
}

int32_t escapeKeyState() {
  if (!watching) return 0;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) return 0;
  if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) return 1;
  unsigned char bytes[64];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n == 0) return 1;  // end of input
  for (ssize_t i = 0; i < n; ++i) {
    if (bytes[i] == kEndOfInput) return 1;
    // A lone Escape, not the start of a key's escape sequence such as an arrow's.
    if (bytes[i] == kEscape && (i + 1 == n || (bytes[i + 1] != '[' && bytes[i + 1] != 'O'))) return 1;
  }
  return 0;
}

void endKeyWatch() { restoreTerminal(); }

int exitStatusForKey(int32_t) { return 0; }

}  // namespace capsule
