// For scale beside the player's CPU figures: a thread that does nothing but sleep 5 ms at a
// time, through the same call as the feeder's poll, until it is killed.
#include <cstdint>

#include "platform/threads.h"

int main() {
  for (;;) capsule::sleepMs(5);
}
