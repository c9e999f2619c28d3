/*
 * Reads and writes whole files and turns command-line text into checked values for the tools.
 * Failures are thrown as ToolError, which carries the file concerned (empty for a usage mistake),
 * a message and an exit status; reportError turns a caught one into a stderr line and hands back
 * the status. Nothing is kept between calls.
 */
#include "tools/tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace capsule::tools {

std::vector<uint8_t> readFile(const std::string& path) {
  std::error_code ec;
  // Tested first because on some platforms a folder opens like a file and fails only when read.
  // With ec passed, a missing path doesn't throw here but falls through to the open below.
  if (std::filesystem::is_directory(path, ec)) throw ToolError{path, "is a folder, not a file", kInputStatus};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError{path, std::string("cannot open: ") + std::strerror(errno), kInputStatus};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError{path, "cannot read", kInputStatus};
  return bytes;
}

void writeFileWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      throw ToolError{"standard output", "cannot write", kInputStatus};
    return;
  }
  const std::filesystem::path target(path);
  std::random_device entropy;
  // The temporary sits beside the target, so the rename stays within one file system and readers
  // see either the old file or the complete new one. The random suffix keeps parallel runs apart.
  const std::filesystem::path temporary =
      target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(entropy()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError{path, std::string("cannot create: ") + std::strerror(errno), kInputStatus};
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk shows up in the check below, before
    // the target is replaced.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw ToolError{path, "cannot write", kInputStatus};
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ToolError{path, "cannot write: " + ec.message(), kInputStatus};
  }
}

int64_t parseInteger(const std::string& option, const std::string& value, int64_t low, int64_t high) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(value.c_str(), &end, 10);
  // An empty string would otherwise parse as 0, "12x" stops at the x, and errno catches values
  // strtoll clamped to its limits.
  if (value.empty() || *end != '\0' || errno != 0 || v < low || v > high)
    throw ToolError{{}, option + " takes a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not '" + value + "'", kUsageStatus};
  return v;
}

double parseNumber(const std::string& option, const std::string& value, double low, double high) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // Written as a negated "in range" so that "nan", which strtod accepts, is refused too.
  if (value.empty() || *end != '\0' || errno != 0 || !(v >= low && v <= high)) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    throw ToolError{{}, option + " takes a number from " + range + ", not '" + value + "'", kUsageStatus};
  }
  return v;
}

std::vector<std::string> parseCommandLine(
    int argc, char** argv, const char* usage,
    const std::function<bool(const std::string& name, const std::function<std::string()>& value)>& option) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" counts as positional, which lets it stand for standard output in writeFileWhole.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    // Moves the loop's own i, so each call consumes one more argument, even one starting with "-":
    // in "--x -3", the value is "-3".
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw ToolError{{}, arg + " needs a value", kUsageStatus};
      return argv[++i];
    };
    if (!option(arg, value)) throw ToolError{{}, "unknown option " + arg + " (see --help)", kUsageStatus};
  }
  return positional;
}

int reportError(const char* tool, const ToolError& error) {
  if (error.file.empty())
    std::fprintf(stderr, "%s: %s\n", tool, error.message.c_str());
  else
    std::fprintf(stderr, "%s: %s: %s\n", tool, error.file.c_str(), error.message.c_str());
  return error.status;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace capsule::tools
