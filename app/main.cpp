// capsule: plays the song it carries until Escape is pressed.
#include <cstdio>

int main() {
  // Audio output and the embedded song come with the output layer; until then say so plainly.
  std::fprintf(stderr, "capsule: playback is not available in this build yet\n");
  return 1;
}
