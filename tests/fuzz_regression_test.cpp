/*
 * Replays stored fuzz inputs as an ordinary test, without a fuzzing engine. Each file's bytes go
 * to the function for its kind, and a crash or a failure reported inside that function fails the
 * run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/fuzz_inputs.h"

namespace capsule {
namespace {

// Every seed and every input a fuzzer once crashed on goes through the same code again.
void replayFolder(const std::filesystem::path& folder, void (*feed)(const uint8_t*, size_t)) {
  // A folder that does not exist counts as one with no inputs; without this check the directory
  // iterator would throw.
  if (!std::filesystem::exists(folder)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Names the file in any failure reported while it is being fed.
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // is fed too, with size 0.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    feed(bytes.data(), bytes.size());
  }
}

TEST(FuzzInputs, SeedsAndKeptCrashInputsRunClean) {
  const std::filesystem::path root = CAPSULE_FUZZ_DIR;
  // Folder and function must match; a new input kind needs both its lines here.
  replayFolder(root / "seeds" / "xm", fuzzXmInput);
  replayFolder(root / "regressions" / "xm", fuzzXmInput);
  replayFolder(root / "seeds" / "mod", fuzzModInput);
  replayFolder(root / "regressions" / "mod", fuzzModInput);
  replayFolder(root / "seeds" / "s3m", fuzzS3mInput);
  replayFolder(root / "regressions" / "s3m", fuzzS3mInput);
  replayFolder(root / "seeds" / "it", fuzzItInput);
  replayFolder(root / "regressions" / "it", fuzzItInput);
  replayFolder(root / "seeds" / "itsample", fuzzItSampleInput);
  replayFolder(root / "regressions" / "itsample", fuzzItSampleInput);
  replayFolder(root / "seeds" / "image", fuzzImageInput);
  replayFolder(root / "regressions" / "image", fuzzImageInput);
  replayFolder(root / "seeds" / "render", fuzzRenderInput);
  replayFolder(root / "regressions" / "render", fuzzRenderInput);
  replayFolder(root / "seeds" / "module", fuzzModuleInput);
  replayFolder(root / "regressions" / "module", fuzzModuleInput);
}

}  // namespace
}  // namespace capsule
