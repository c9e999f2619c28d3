// The controlling terminal's mode, saved once and restored from anywhere, signal handlers
// included.
#pragma once

namespace capsule {

// Saves the mode of standard input and switches it to non-canonical, no-echo reading of one
// byte at a time. False when standard input is no terminal or refuses.
bool enterRawMode();

// Puts the saved mode back, once; safe in a signal handler.
void restoreTerminalMode();

}  // namespace capsule
