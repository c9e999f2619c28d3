/*
 * Bounds checks and failure records for the readers of module bytes, with two conversions they
 * share. A reader calls need before it touches a range, since text and readMarkedOrders read
 * without checking. Failures here go through fail, which overwrites the shared Failure, so the
 * first one survives only if the reader stops there.
 */
#include "song/module_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "song/song.h"

namespace capsule {

bool ModuleBytes::fail(uint64_t offset, const char* format, ...) const {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  error->error = Error::data;
  error->offset = offset;
  error->reason = text;
  return false;
}

bool ModuleBytes::need(uint64_t at, uint64_t count, const char* what) const {
  // Subtracting after the first test avoids at + count, which could wrap for a huge count.
  if (at <= size && count <= size - at) return true;
  return fail(std::min(at, size), "truncated: %s needs %llu bytes, %llu left", what,
              static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(at < size ? size - at : 0));
}

std::string ModuleBytes::text(uint64_t at, uint32_t count) const {
  const auto* start = reinterpret_cast<const char*>(bytes + at);
  return std::string(start, strnlen(start, count));
}

bool readMarkedOrders(const ModuleBytes& r, uint64_t at, uint32_t count, uint32_t patternCount,
                      uint8_t* orders, uint16_t& length) {
  length = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(count, 255); ++i) {
    const uint8_t o = r.bytes[at + i];
    // With 5 patterns, an entry of 9 becomes 5, the index just after the last.
    orders[i] = o >= patternCount && o < kSkipOrder ? static_cast<uint8_t>(patternCount) : o;
    if (o != kEndOrder) length = static_cast<uint16_t>(i + 1);
  }
  uint32_t first = 0;
  while (first < length && orders[first] == kSkipOrder) ++first;
  if (first >= length || orders[first] == kEndOrder)
    return r.fail(at + first, "no orders before the song's end");
  return true;
}

void tuneToSpeed(uint32_t hz, int8_t& relativeNote, int8_t& finetune) {
  if (hz == 0) hz = 8363;
  const double semitones = 12.0 * std::log2(hz / 8363.0);
  long steps = std::lround(semitones * 128.0);
  steps = std::clamp<long>(steps, -96 * 128, 95 * 128 + 127);
  // Rounds down, so the finetune stays within 0 to 127: -1 step gives note -1 and finetune 127.
  long note = steps >= 0 ? steps / 128 : -((-steps + 127) / 128);
  long fine = steps - note * 128;
  if (fine > 127) {
    fine -= 128;
    ++note;
  }
  relativeNote = static_cast<int8_t>(note);
  finetune = static_cast<int8_t>(fine);
}

}  // namespace capsule
