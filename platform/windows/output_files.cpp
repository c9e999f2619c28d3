// Output targets on Windows: paths are written as they are; the tools' outputs there are
// regular files, replaced whole.
#include "platform/output_files.h"

namespace capsule {

bool findOutputTarget(const std::string& path, OutputTarget& target, std::string&) {
  std::FILE* existing = std::fopen(path.c_str(), "rb");
  target = {path, existing != nullptr, true};
  if (existing != nullptr) std::fclose(existing);
  return true;
}

bool keepModeAndOwner(std::FILE*, const std::string&) { return true; }

}  // namespace capsule
