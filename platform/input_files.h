// A file read whole, once, from a path as the caller wrote it (UTF-8 on every system): through
// its links, and from a device or a FIFO as from a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace capsule {

enum class FileRead {
  ok,
  cannotRead,   // with the reason: "is a folder, not a file", "cannot open: ...", "cannot read: ..."
  outOfMemory,
};

FileRead readWholeFile(const char* path, std::vector<uint8_t>& bytes, std::string& reason);

// Grows `bytes` to `size`; false when memory runs out (where exceptions are off, running out
// ends the program, as any allocation there does).
inline bool growBytes(std::vector<uint8_t>& bytes, size_t size) {
#if defined(__cpp_exceptions)
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
#else
  bytes.resize(size);
#endif
  return true;
}

}  // namespace capsule
