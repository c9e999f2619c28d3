/*
 * Saves standard input's termios settings, then applies an edited copy; the flag raw ties the two
 * calls together, so a restore without a successful switch changes nothing.
 */
#include "platform/linux/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace capsule {

namespace {
termios savedMode{};
// This type lets a signal handler read and clear the flag.
volatile sig_atomic_t raw = 0;
}  // namespace

bool enterRawMode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) return false;
  termios mode = savedMode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return false;
  raw = 1;
  return true;
}

void restoreTerminalMode() {
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  raw = 0;
}

}  // namespace capsule
