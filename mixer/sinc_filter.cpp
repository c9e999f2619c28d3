#include "mixer/sinc_filter.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "platform/threads.h"

namespace capsule {

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin by its series after reducing the angle to [-pi, pi], and the Bessel function I0 by its
// series: basic operations and the square root only (all correctly rounded), so that every
// platform builds the same tables (a library's sin may differ in its last bits).
double seriesSin(double x) {
  const double turns = x / (2 * kPi);
  const double whole = static_cast<double>(static_cast<int64_t>(turns + (turns >= 0 ? 0.5 : -0.5)));
  x -= whole * 2 * kPi;
  double term = x, sum = x;
  for (int k = 1; k <= 16; ++k) {
    term = -term * x * x / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}
double besselI0(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The cutoffs: the sample's own Nyquist frequency up to a step of one frame, and in proportion
// below it for steps that skip frames. With a Kaiser window of beta 9 this keeps more of the
// top octave and lets less alias than the peers' 8-tap filter (bench/interpolation_compare.sh).
constexpr double kSteps[kSincTables] = {1.0, 1.5, 2.0, 3.0, 4.0};
constexpr double kCutoff = 1.0;
constexpr double kBeta = 9.0;

using Tables = std::array<float, kSincTables * kSincPhases * kSincTaps>;

void build(Tables& t) {
  const double windowScale = 1.0 / besselI0(kBeta);
  for (int phase = 0; phase < kSincPhases; ++phase) {
    const double fraction = static_cast<double>(phase) / kSincPhases;
    double window[kSincTaps];  // the Kaiser window over the filter's half-width of 4 frames
    for (int j = 0; j < kSincTaps; ++j) {
      const double r = ((j - 3) - fraction) / 4.0;
      window[j] = r * r >= 1.0 ? 0.0 : besselI0(kBeta * std::sqrt(1.0 - r * r)) * windowScale;
    }
    for (int table = 0; table < kSincTables; ++table) {
      const double cutoff = kCutoff / kSteps[table];
      double h[kSincTaps], sum = 0.0;
      for (int j = 0; j < kSincTaps; ++j) {
        const double d = (j - 3) - fraction;  // the tap's distance from the position
        const double x = kPi * cutoff * d;
        h[j] = cutoff * (d == 0.0 ? 1.0 : seriesSin(x) / x) * window[j];
        sum += h[j];
      }
      float* c = &t[(static_cast<std::size_t>(table) * kSincPhases + phase) * kSincTaps];
      for (int j = 0; j < kSincTaps; ++j) c[j] = static_cast<float>(h[j] / sum);  // DC gain 1
    }
  }
}

}  // namespace

// Made once, by the first caller (the thread that chose the sinc), then only read: shared by
// every player, like a constant. Zero until then and set by constant initialisation, not as a
// function's static: its guard would pull the C++ runtime's exception handling into the entry
// program (150 KB of its size).
namespace {
Tables gTables;
enum : int { kUnbuilt, kBuilding, kBuilt };
std::atomic<int> gTablesState{kUnbuilt};
}  // namespace

const float* sincTableFor(uint64_t step) {
  if (gTablesState.load(std::memory_order_acquire) != kBuilt) {
    int expected = kUnbuilt;
    if (gTablesState.compare_exchange_strong(expected, kBuilding, std::memory_order_acq_rel)) {
      build(gTables);
      gTablesState.store(kBuilt, std::memory_order_release);
    } else {
      while (gTablesState.load(std::memory_order_acquire) != kBuilt) sleepMs(1);  // a few ms
    }
  }
  int table = 0;
  while (table + 1 < kSincTables &&
         static_cast<double>(step) > kSteps[table] * 4294967296.0)
    ++table;
  return &gTables[static_cast<std::size_t>(table) * kSincPhases * kSincTaps];
}

}  // namespace capsule
