// Writes a short placeholder module: a plucked arpeggio over a bass, built from synthesised
// samples, for the player to carry until it has a song of its own.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "tests/fixtures/xm_writer.h"

using namespace capsule;
using namespace capsule::fixture;

namespace {

XmSampleSpec pluck(double cycles, double decay) {
  XmSampleSpec s;
  const int frames = 8000;
  for (int i = 0; i < frames; ++i) {
    const double t = i / 8363.0;
    const double v = std::sin(2 * M_PI * cycles * t) + 0.3 * std::sin(4 * M_PI * cycles * t);
    s.pcm.push_back(static_cast<int16_t>(std::lround(9000 * v * std::exp(-decay * t))));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-placeholder-song OUTPUT.xm\n");
    return 1;
  }
  XmSpec x;
  x.channels = 4;
  x.speed = 4;
  x.bpm = 140;
  XmPatternSpec p;
  const uint8_t chord[4] = {49, 53, 56, 61};
  for (int r = 0; r < 32; ++r) {
    std::vector<PatternCell> cells(4);
    cells[0] = {static_cast<uint8_t>(chord[r % 4]), 1, 0, 0, 0};
    if (r % 8 == 0) cells[1] = {static_cast<uint8_t>(25 + (r / 8) % 2 * 5), 2, 0, 0, 0};
    p.rows.push_back(cells);
  }
  x.patterns = {p};
  XmInstrumentSpec lead, bass;
  lead.samples = {pluck(261.6, 6)};
  bass.samples = {pluck(130.8, 2)};
  x.instruments = {lead, bass};
  const std::vector<uint8_t> bytes = buildXm(x);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 2;
}
