/*
 * Loads a file into a byte vector, making room before each read and trimming the surplus at the
 * end. Every failing return leaves the vector empty; only cannotRead sets the reason.
 */
#include "platform/input_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capsule {

FileRead readWholeFile(const char* path, std::vector<uint8_t>& bytes, std::string& reason) {
  bytes.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot open: ") + std::strerror(errno);
    return FileRead::cannotRead;
  }
  struct stat info{};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    reason = "is a folder, not a file";
    return FileRead::cannotRead;
  }
  // A regular file is read in one piece of its size; a device or FIFO in pieces until it ends.
  size_t capacity = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 65536;
  size_t used = 0;
  for (;;) {
    // A full buffer would make read() ask for 0 bytes and return 0, which looks like the end. A
    // 10-byte file gets 11, so the read that finds the end still has room.
    if (used == capacity) capacity *= 2;
    if (bytes.size() < capacity && !growBytes(bytes, capacity)) {
      close(fd);
      bytes.clear();
      return FileRead::outOfMemory;
    }
    const ssize_t got = read(fd, bytes.data() + used, capacity - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Taken before close(), which may change errno.
      reason = std::string("cannot read: ") + std::strerror(errno);
      close(fd);
      bytes.clear();
      return FileRead::cannotRead;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  bytes.resize(used);
  return FileRead::ok;
}

}  // namespace capsule
