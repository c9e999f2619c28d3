/*
 * Shared plumbing for the command-line tools: whole-file input, output that appears only when
 * complete, and parsing of arguments and option values. OutputFile writes to standard output,
 * straight into a device or FIFO, or into a temporary file that commit() renames over the target;
 * destroying it uncommitted discards the temporary. The parsers throw ToolError with a usage
 * status, which reportError prints and hands back as the exit status. parseCommandLine walks the
 * arguments and leaves each option to a callback, and a parser such as parseListenerOption returns
 * false for names it doesn't know, so several can be tried in turn.
 */
#include "tools/library/tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/input_files.h"
#include "platform/output_files.h"
#include "platform/temporary_files.h"

namespace capsule::tools {

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string reason;
  switch (readWholeFile(path.c_str(), bytes, reason)) {
    case FileRead::ok: return bytes;
    case FileRead::outOfMemory: throw std::bad_alloc();
    case FileRead::cannotRead: break;
  }
  throw ToolError{path, reason, kInputStatus};
}

// Chooses one of three modes that the other methods tell apart by state: file_ equal to stdout, an
// empty temporary_ for a target written in place, or a non-empty temporary_ for one that is
// replaced on commit().
OutputFile::OutputFile(const std::string& path) : path_(path) {
  // Few, large writes: a block of audio is only a few KB. Standard output keeps its buffer
  // until the process ends, so that one lives as long.
  constexpr size_t kBufferBytes = 1 << 18;
  if (path == "-") {
    static char stdoutBuffer[kBufferBytes];
    file_ = stdout;
    std::setvbuf(file_, stdoutBuffer, _IOFBF, kBufferBytes);
    return;
  }
  buffer_.resize(kBufferBytes);
  OutputTarget target;
  std::string reason;
  if (!findOutputTarget(path, target, reason)) throw ToolError{path, reason, kInputStatus};
  target_ = target.path;
  if (!target.replaceable) {  // a device or a FIFO: written into, never replaced
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr)
      throw ToolError{path, std::string("cannot open: ") + std::strerror(errno), kInputStatus};
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    return;
  }
  const std::filesystem::path beside(target_);
  std::random_device entropy;
  // Placed in the target's own directory so that the final rename stays within one file system.
  // For out/song.wav the name is out/.song.wav.tmp followed by a random number, which keeps
  // parallel runs apart.
  temporary_ = (beside.parent_path() /
                ("." + beside.filename().string() + ".tmp" + std::to_string(entropy())))
                   .string();
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr)
    throw ToolError{path, std::string("cannot create: ") + std::strerror(errno), kInputStatus};
  removeIfSignalled(temporary_.c_str());  // a signal before commit() leaves no partial file
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

// Without commit() the output counts as failed. The stream is closed here in the body, while
// buffer_, which stdio still writes from, exists.
OutputFile::~OutputFile() {
  if (committed_ || file_ == stdout) return;
  if (temporary_.empty()) {  // written into as it is: closed, never removed
    std::fclose(file_);
    return;
  }
  std::fclose(file_);
  std::remove(temporary_.c_str());
  // Dropped from the signal list only after the removal; in the other order, a signal in between
  // would leave the file behind.
  keepIfSignalled(temporary_.c_str());
}

// Data may only reach the stdio buffer here, so a full disk can go unnoticed until a later write
// or commit().
void OutputFile::write(const void* bytes, size_t count) {
  if (count != 0 && std::fwrite(bytes, 1, count, file_) != count)
    throw ToolError{file_ == stdout ? "standard output" : path_,
                    std::string("cannot write: ") + std::strerror(errno), kInputStatus};
}

// Overwrites bytes already written, such as a header whose sizes are known only at the end, then
// returns to the end so that the next write() appends. Standard output is refused outright, and a
// target that cannot seek fails at the first fseek.
void OutputFile::patch(uint64_t offset, const void* bytes, size_t count) {
  const bool done = file_ != stdout && std::fflush(file_) == 0 &&
                    std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
                    std::fwrite(bytes, 1, count, file_) == count &&
                    std::fseek(file_, 0, SEEK_END) == 0;
  if (!done)
    throw ToolError{file_ == stdout ? "standard output" : path_,
                    file_ == stdout ? "cannot write" : "cannot seek back to write its header",
                    kInputStatus};
}

// Must be the last call on the object, as it closes any file but standard output. The target keeps
// its old contents until the rename, so a failure before that leaves it untouched.
void OutputFile::commit() {
  if (file_ == stdout) {
    if (std::fflush(stdout) != 0) throw ToolError{"standard output", "cannot write", kInputStatus};
    committed_ = true;
    return;
  }
  const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
  // Done while the stream is still open, since it works on file_; a target written in place has no
  // new file to adjust.
  const bool kept = temporary_.empty() || keepModeAndOwner(file_, target_);
  // Kept apart from the checks above so that the file is closed even when the flush failed.
  // Closing can itself report a late write error.
  const bool closed = std::fclose(file_) == 0;
  committed_ = true;  // the file is closed either way; only the temporary is left to remove
  if (temporary_.empty()) {
    if (!written || !closed) throw ToolError{path_, "cannot write", kInputStatus};
    return;
  }
  if (!written || !closed || !kept) {
    std::remove(temporary_.c_str());
    keepIfSignalled(temporary_.c_str());
    throw ToolError{path_, "cannot write", kInputStatus};
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  if (ec) std::remove(temporary_.c_str());
  keepIfSignalled(temporary_.c_str());
  if (ec) throw ToolError{path_, "cannot write: " + ec.message(), kInputStatus};
}

void writeFileWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  OutputFile out(path);
  out.write(bytes.data(), bytes.size());
  out.commit();
}

int64_t parseInteger(const std::string& option, const std::string& value, int64_t low,
                     int64_t high) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(value.c_str(), &end, 10);
  // An empty value needs its own test, because strtoll then leaves end on the terminator as if all
  // had been read. "12k" stops at the k, and a number too large for long long sets errno.
  if (value.empty() || *end != '\0' || errno != 0 || v < low || v > high)
    throw ToolError{{},
                    option + " takes a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not '" + value + "'",
                    kUsageStatus};
  return v;
}

double parseNumber(const std::string& option, const std::string& value, double low, double high) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // The range test is written as a negation so that "nan", which strtod accepts, is refused: every
  // comparison with NaN is false.
  if (value.empty() || *end != '\0' || errno != 0 || !(v >= low && v <= high)) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    throw ToolError{
        {}, option + " takes a number from " + range + ", not '" + value + "'", kUsageStatus};
  }
  return v;
}

// Returns the arguments that are not options, in order. Options and positionals may be mixed, and
// --help exits at once, before later arguments are looked at.
std::vector<std::string> parseCommandLine(
    int argc, char** argv, const char* usage,
    const std::function<bool(const std::string& name, const std::function<std::string()>& value)>&
        option) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is positional, since it stands for a standard stream, and so is an empty
    // argument.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    // Advances the loop's own index, so a handler must call it at most once per option. The next
    // argument is taken whatever it looks like, which lets "--gain -6" work.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw ToolError{{}, arg + " needs a value", kUsageStatus};
      return argv[++i];
    };
    if (!option(arg, value))
      throw ToolError{{}, "unknown option " + arg + " (see --help)", kUsageStatus};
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
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  // "-" is not a path, so it matches only itself, even if a file of that name exists.
  if (a == "-" || b == "-") return a == b;
  std::error_code ec;
  // When both exist the file system decides, so links to one file count as the same.
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec))
    return std::filesystem::equivalent(a, b, ec);
  // A file yet to be created has no identity to ask for, so the normalised absolute paths are
  // compared instead.
  const std::filesystem::path first =
      std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  if (ec) return false;
  return first == std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec) && !ec;
}

Interpolation parseInterpolation(const std::string& option, const std::string& value) {
  // The filter's length, or its name.
  const int length = value == "linear" || value == "2" ? 2
                     : value == "cubic" || value == "4" ? 4
                     : value == "sinc" || value == "8"  ? 8
                                                        : -1;
  Interpolation interpolation{};
  if (!interpolationOf(length, interpolation))
    throw ToolError{{}, option + " takes 2, 4 or 8 (linear, cubic, sinc), not '" + value + "'",
                    kUsageStatus};
  return interpolation;
}

namespace {

struct ListenerOption {
  const char* name;
  const char* text;  // lines of help, joined by newlines
};

constexpr ListenerOption kListenerOptions[] = {
    {"--tempo F", "play F times as fast, 0.25 to 4, without changing the pitch"},
    {"--pitch F", "play F times as high, 0.25 to 4, without changing the tempo"},
    {"--gain DB",
     "the listener's gain, -96 to 24 dB, on the mix before it is\nconverted to 16 bits "
     "(default 0: the mix as it is)"},
    {"--interpolation 2|4|8",
     "the length of the filter between sample frames: 2 linear (the\ndefault), 4 cubic, 8 "
     "windowed sinc, the cleanest on high notes\n(also by those names)"},
    {"--stereo PERCENT", "stereo separation, 0 (mono) to 200 (default 100)"},
};

}  // namespace

// Lays out the names on the left and the text from `column` on. A name that would leave no space
// before the text gets a line of its own: "  --interpolation 2|4|8" is 23 characters, so it shares
// its line at column 24 but not at 23.
std::string listenerOptionsHelp(size_t column) {
  std::string help;
  for (const ListenerOption& option : kListenerOptions) {
    std::string line = "  " + std::string(option.name);
    if (line.size() + 1 > column) {
      help += line + "\n";
      line.clear();
    }
    for (const char* text = option.text; *text != '\0';) {
      const char* end = std::strchr(text, '\n');
      const size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
      // Pads the name on the first line; after the clear() below, it makes the blank indent of
      // each further line.
      line.resize(column, ' ');
      help += line + std::string(text, length) + "\n";
      line.clear();
      text += length + (end != nullptr ? 1 : 0);
    }
  }
  return help;
}

// value() is called only inside a matching branch, so an unknown name returns false with no
// argument consumed. A bad value throws before its setting is changed.
bool parseListenerOption(const std::string& arg, const std::function<std::string()>& value,
                         ListenerSettings& settings) {
  if (arg == "--tempo") {
    settings.tempo = parseNumber(arg, value(), kMinFactor, kMaxFactor);
  } else if (arg == "--pitch") {
    settings.pitch = parseNumber(arg, value(), kMinFactor, kMaxFactor);
  } else if (arg == "--gain") {
    settings.gainDb = static_cast<float>(parseNumber(arg, value(), kLowestGainDb, kHighestGainDb));
  } else if (arg == "--interpolation") {
    settings.interpolation = parseInterpolation(arg, value());
  } else if (arg == "--stereo") {
    settings.separation = static_cast<uint32_t>(parseInteger(arg, value(), 0, kWidestSeparation));
  } else {
    return false;
  }
  return true;
}

}  // namespace capsule::tools
