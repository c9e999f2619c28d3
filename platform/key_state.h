// The Escape key, read without blocking.
#pragma once

#include <cstdint>

namespace capsule {

// Prepares key reading (a terminal goes to non-canonical, no-echo mode, restored on every way
// out of the process).
void beginKeyWatch();

// Non-zero when Escape was pressed since the last read, or when input has ended.
int32_t escapeKeyState();

// The key state as escapeKeyState gives it; while it is 0, first waits, for the key itself
// where the platform can watch for it, else for `pollMs` milliseconds.
int32_t waitForKeyState(uint32_t pollMs);

// Restores the terminal.
void endKeyWatch();

// The process's exit status after the key ended playback: the key state itself where the
// platform's convention is so (Windows), else 0.
int exitStatusForKey(int32_t keyState);

}  // namespace capsule
