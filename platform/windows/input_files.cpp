/*
 * Reads a whole file into memory in binary mode, from a UTF-8 path turned into UTF-16, with the
 * bytes left empty on every failure.
 */
#include "platform/input_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace capsule {

namespace {

// The UTF-8 path as the wide one the system's file calls take; empty when it is not UTF-8.
std::wstring widePath(const char* path) {
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), count);
  // The count includes the terminating zero, since the length was passed as -1: "a.it" counts 5
  // and keeps 4.
  wide.resize(static_cast<size_t>(count - 1));
  return wide;
}

}  // namespace

FileRead readWholeFile(const char* path, std::vector<uint8_t>& bytes, std::string& reason) {
  bytes.clear();
  const std::wstring wide = widePath(path);
  const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has the directory bit set too, so it is ruled out first; a missing
  // file goes on to the open, whose errno gives the reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "is a folder, not a file";
    return FileRead::cannotRead;
  }
  std::FILE* file = wide.empty() ? nullptr : _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) {
    reason = std::string("cannot open: ") + (wide.empty() ? "the path is not UTF-8" : std::strerror(errno));
    return FileRead::cannotRead;
  }
  size_t used = 0;
  for (;;) {
    // While reading, the vector's size is the room and `used` the part filled: 100000 bytes fill
    // 65536, then part of 131072.
    if (used == bytes.size() && !growBytes(bytes, bytes.empty() ? 65536 : 2 * bytes.size())) {
      std::fclose(file);
      bytes.clear();
      return FileRead::outOfMemory;
    }
    const size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
    used += got;
    if (got == 0) break;
  }
  // A read of 0 means the end or an error; only the stream can tell which, so it is asked before
  // closing.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    bytes.clear();
    reason = "cannot read";
    return FileRead::cannotRead;
  }
  bytes.resize(used);
  return FileRead::ok;
}

}  // namespace capsule
