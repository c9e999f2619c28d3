// The terminal on Linux: poll() on standard input for keys, sigaction() without restart so a
// caught signal ends a wait at once.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/terminal_mode.h"
#include "platform/terminal.h"

namespace capsule {

namespace {

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr unsigned char kEndOfTransmission = 0x04;  // Ctrl-D
// The bytes of a key's escape sequence arrive together; a lone Escape has none after it.
constexpr int kSequenceMs = 30;

volatile sig_atomic_t stopRequested = 0;
bool keysReadable = false;

void onSignal(int) { stopRequested = 1; }

// One byte within `timeoutMs`: the byte, or -1 on timeout, signal or end of input (then
// `ended` is set).
int readByte(int timeoutMs, bool& ended) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return -1;
  unsigned char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) {
    ended = true;
    return -1;
  }
  return byte;
}

int32_t readEscapeSequence() {
  bool ended = false;
  const int introducer = readByte(kSequenceMs, ended);
  if (introducer != '[' && introducer != 'O') return kKeyEscape;
  // Parameters (digits and ';') until the final byte names the key.
  for (int i = 0; i < 8; ++i) {
    const int final = readByte(kSequenceMs, ended);
    switch (final) {
      case 'A': return kKeyUp;
      case 'B': return kKeyDown;
      case 'C': return kKeyRight;
      case 'D': return kKeyLeft;
      default:
        if (final < 0 || final >= 0x40) return kKeyNone;  // a key this program does not use
    }
  }
  return kKeyNone;
}

}  // namespace

bool beginTerminal() {
  stopRequested = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: poll() returns when a signal arrives
  for (int s : kCaughtSignals) sigaction(s, &action, nullptr);
  keysReadable = enterRawMode();
  return keysReadable;
}

int32_t readKey(uint32_t timeoutMs) {
  if (stopRequested) return kKeyNone;
  if (!keysReadable) {
    poll(nullptr, 0, static_cast<int>(timeoutMs));  // ends early on a signal
    return kKeyNone;
  }
  bool ended = false;
  const int byte = readByte(static_cast<int>(timeoutMs), ended);
  if (ended || byte == kEndOfTransmission) return kKeyEndOfInput;
  if (byte < 0) return kKeyNone;
  if (byte == kKeyEscape) return readEscapeSequence();
  return byte;
}

bool stopSignalled() { return stopRequested != 0; }

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

int32_t terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void endTerminal() {
  restoreTerminalMode();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int s : kCaughtSignals) sigaction(s, &action, nullptr);
}

}  // namespace capsule
