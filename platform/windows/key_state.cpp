// The Escape key on Windows: its asynchronous state, any set bit counting.
#include <windows.h>

#include "platform/key_state.h"

namespace capsule {

void beginKeyWatch() {}

int32_t escapeKeyState() { return GetAsyncKeyState(VK_ESCAPE); }  // 16 bits, sign-extended

int32_t waitForKeyState(uint32_t pollMs) {
  const int32_t state = escapeKeyState();
  if (state == 0) Sleep(pollMs);
  return state;
}

void endKeyWatch() {}

int exitStatusForKey(int32_t keyState) { return keyState; }

}  // namespace capsule
