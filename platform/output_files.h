// Where a tool's output goes: the file a path names through its symbolic links, and whether it
// can be replaced whole (a missing or regular file) or must be written into as it is (a device,
// a FIFO, a socket).
#pragma once

#include <cstdio>
#include <string>

namespace capsule {

struct OutputTarget {
  std::string path;  // the file to write: the path itself, or the last target of its links
  bool exists = false;
  // Written beside and renamed over: a new file, or a regular one whose owner the program can
  // keep. Anything else is written into directly.
  bool replaceable = true;
};

// Follows `path` through its links (at most 40); false when a link cannot be read or the links
// loop, with the reason in `reason`.
bool findOutputTarget(const std::string& path, OutputTarget& target, std::string& reason);

// Gives the new file `file` (open, not yet renamed) the mode and owner of the file at `target`
// it is about to replace; true when there is none or both were kept.
bool keepModeAndOwner(std::FILE* file, const std::string& target);

}  // namespace capsule
