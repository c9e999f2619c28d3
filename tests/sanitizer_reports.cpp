// The tests' main. Programs a test starts (the player, the tools, the example) write any
// sanitizer report into a folder of this process's instead of into output the test may
// swallow or never read. After each test the reports found there are printed, and a report
// fails the run even when the test's own checks passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

class SanitizerReports : public ::testing::EmptyTestEventListener {
 public:
  explicit SanitizerReports(fs::path dir) : dir_(std::move(dir)) {}
  bool anyReport() const { return anyReport_; }

 private:
  void OnTestStart(const ::testing::TestInfo&) override { collect(nullptr); }
  void OnTestEnd(const ::testing::TestInfo& test) override { collect(&test); }
  // Prints and removes the reports written since the last call; `test` null: removes only.
  void collect(const ::testing::TestInfo* test) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, error)) {
      if (test != nullptr) {
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::printf("==== sanitizer report of a program run by %s.%s (%s):\n%s==== end of report\n",
                    test->test_suite_name(), test->name(), entry.path().filename().c_str(),
                    text.c_str());
        anyReport_ = true;
      }
      fs::remove(entry.path(), error);
    }
    std::fflush(stdout);
  }
  fs::path dir_;
  bool anyReport_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const fs::path dir =
      fs::temp_directory_path() / ("capsule-sanitizer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Read by the runtimes of the children only: this process read its options at start.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* before = std::getenv(name);
    const std::string options =
        (before != nullptr && *before != '\0' ? std::string(before) + " " : std::string()) +
        "log_path=" + (dir / "report").string();
    setenv(name, options.c_str(), 1);
  }
  auto* reports = new SanitizerReports(dir);
  ::testing::UnitTest::GetInstance()->listeners().Append(reports);  // owned by the listener list
  const int result = RUN_ALL_TESTS();
  const bool reported = reports->anyReport();
  std::error_code error;
  fs::remove_all(dir, error);
  if (reported)
    std::printf("a program run by the tests wrote a sanitizer report (printed above)\n");
  return result != 0 || reported ? 1 : 0;
}
