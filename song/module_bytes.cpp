/*
 * Turns a reader's failed bounds check into an offset and formatted message in the caller's error
 * record, and extracts name fields.
 */
#include "song/module_bytes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace capsule {

bool ModuleBytes::fail(uint64_t offset, const char* format, ...) const {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  error->offset = offset;
  error->message = text;
  return false;
}

bool ModuleBytes::need(uint64_t at, uint64_t count, const char* what) const {
  // Testing at first keeps size - at from wrapping: with size 100, at 96 and count 8, 4 are left,
  // so it fails.
  if (at <= size && count <= size - at) return true;
  return fail(std::min(at, size), "truncated: %s needs %llu bytes, %llu left", what,
              static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(at < size ? size - at : 0));
}

std::string ModuleBytes::text(uint64_t at, uint32_t count) const {
  const auto* start = reinterpret_cast<const char*>(bytes + at);
  // A name filling its field has no zero byte; strnlen stops at count.
  return std::string(start, strnlen(start, count));
}

}  // namespace capsule
