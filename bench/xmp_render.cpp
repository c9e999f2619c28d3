// Renders a module with libxmp, as a black-box reference for capsule-render's speed: 16-bit
// stereo at 44100 Hz with linear interpolation, for a given number of seconds, into nothing.
// Only the library's public interface is used.
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xmp-render SECONDS MODULE\n");
    return 1;
  }
  const double seconds = std::atof(argv[1]);
  xmp_context context = xmp_create_context();
  if (xmp_load_module(context, argv[2]) != 0) {
    std::fprintf(stderr, "xmp-render: %s: cannot load\n", argv[2]);
    return 2;
  }
  constexpr int kRate = 44100;
  xmp_start_player(context, kRate, 0);
  xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
  constexpr int kFrames = 882;
  std::vector<short> buffer(2 * kFrames);
  long long left = static_cast<long long>(seconds * kRate);
  unsigned checksum = 0;
  for (; left > 0; left -= kFrames) {
    xmp_play_buffer(context, buffer.data(), static_cast<int>(buffer.size() * sizeof(short)), 0);
    checksum += static_cast<unsigned short>(buffer[0]);  // keep the work observable
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return checksum == 0xFFFFFFFFu ? 3 : 0;
}
