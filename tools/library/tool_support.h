// What the command-line tools share: reading input files, writing output files whole or not
// at all, parsing option values, and the one-line error convention.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capsule/capsule.hpp"
#include "player/listener_settings.h"

namespace capsule::tools {

// A failure that ends the tool: "TOOL: FILE: what is wrong", then the exit status.
struct ToolError {
  std::string file;  // empty for errors that concern no file
  std::string message;
  int status;
};

inline constexpr int kUsageStatus = 1;
inline constexpr int kInputStatus = 2;

// Reads a whole file; throws ToolError when it cannot.
std::vector<uint8_t> readFile(const std::string& path);

// An output file written piece by piece into a temporary file in the same folder, renamed into
// place by commit() only when everything was written, so a failure never leaves a partial
// file (the destructor removes an uncommitted one); the file replaced keeps its mode and owner.
// A symbolic link is written through: its target is the file replaced. A device, a FIFO or a
// socket (or a file whose owner could not be kept) is written into as it is, never replaced.
// A path of "-" writes to standard output.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* bytes, size_t count);  // throws ToolError
  // Overwrites `count` bytes at `offset` of what was written (a header whose sizes are known
  // only at the end); not for standard output. Throws ToolError.
  void patch(uint64_t offset, const void* bytes, size_t count);
  void commit();

 private:
  std::string path_;
  std::string target_;     // the file path_ names through its links
  std::string temporary_;  // empty when writing straight into the target or standard output
  std::FILE* file_ = nullptr;
  bool committed_ = false;
  std::vector<char> buffer_;
};

// Writes `bytes` to `path` as one OutputFile.
void writeFileWhole(const std::string& path, const std::vector<uint8_t>& bytes);

// A whole number in [low, high] from an option's value; throws a usage ToolError otherwise.
int64_t parseInteger(const std::string& option, const std::string& value, int64_t low,
                     int64_t high);
double parseNumber(const std::string& option, const std::string& value, double low, double high);

// Walks a command line: -h and --help print `usage` and end the program; for every other
// argument that starts with '-' (but "-" alone) calls `option(name, value)`, where `value()`
// takes the option's value; returns the other arguments. An option that `option` does not know
// (it returns false) or a missing value is a usage error.
std::vector<std::string> parseCommandLine(
    int argc, char** argv, const char* usage,
    const std::function<bool(const std::string& name, const std::function<std::string()>& value)>&
        option);

// Prints the error line and returns its status.
int reportError(const char* tool, const ToolError& error);

bool endsWith(const std::string& text, const std::string& suffix);

// --interpolation's value: a filter's length (2, 4, 8) or its name (linear, cubic, sinc); throws a
// usage ToolError for anything else.
Interpolation parseInterpolation(const std::string& option, const std::string& value);

// The options of how a song is heard, which the tools that play share: their lines of --help
// (each option's text from `column` on), and an option of them into `settings` (true), its
// value read with `value` and checked; false for any other option.
std::string listenerOptionsHelp(size_t column);
bool parseListenerOption(const std::string& arg, const std::function<std::string()>& value,
                         ListenerSettings& settings);

// Whether two paths name one file, however they are written (links, "./", "..") and whether or
// not it exists yet.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace capsule::tools
