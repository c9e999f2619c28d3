// Output targets on Linux: links followed by readlink, the kind and owner from stat.
#include "platform/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace capsule {

bool findOutputTarget(const std::string& path, OutputTarget& target, std::string& reason) {
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat link {};
    if (lstat(at.c_str(), &link) != 0) {  // nothing there yet: a new file
      target = {at, false, true};
      return true;
    }
    if (!S_ISLNK(link.st_mode)) {
      struct stat file {};
      stat(at.c_str(), &file);
      // A regular file is replaced whole, as long as its owner stays: root can give it back,
      // anyone else only to themselves.
      const bool ownable = geteuid() == 0 || file.st_uid == geteuid();
      target = {at, true, S_ISREG(file.st_mode) && ownable};
      return true;
    }
    std::vector<char> to(static_cast<size_t>(link.st_size > 0 ? link.st_size : 4096) + 1);
    const ssize_t length = readlink(at.c_str(), to.data(), to.size() - 1);
    if (length < 0) {
      reason = std::string("cannot read the link: ") + std::strerror(errno);
      return false;
    }
    const std::string next(to.data(), static_cast<size_t>(length));
    const size_t slash = at.find_last_of('/');
    // A relative target is relative to the link's own folder.
    at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
  }
  reason = "too many levels of links";
  return false;
}

bool keepModeAndOwner(std::FILE* file, const std::string& target) {
  struct stat was {};
  if (stat(target.c_str(), &was) != 0) return true;
  const int fd = fileno(file);
  return fchown(fd, was.st_uid, was.st_gid) == 0 && fchmod(fd, was.st_mode & 07777) == 0;
}

}  // namespace capsule
