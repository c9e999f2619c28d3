// The tests' main. Programs a test starts (the player, the tools, the example) write any
// sanitizer report into a folder of this process's instead of into output the test may
// swallow or never read. After each test the reports found there are printed, and a report
// fails the run even when the test's own checks passed.
//
// It also counts the threads each test starts: the thread sanitizer's stage runs only the tests
// labelled `threads` (tests/thread_labels.cmake), so a test that starts a thread without the
// label fails here, where it would otherwise go unchecked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::atomic<int> threadsStarted{0};

}  // namespace

#if !defined(__SANITIZE_THREAD__)
// Every thread of this process starts here (std::thread and the engine's own alike); the thread
// sanitizer has its own, and its stage needs no count.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  threadsStarted.fetch_add(1, std::memory_order_relaxed);
  return next(thread, attributes, body, argument);
}
#endif

namespace {

// A test that starts a thread must carry the `threads` label, which ctest gives it with
// CAPSULE_TEST_THREADS set.
class ThreadLabels : public ::testing::EmptyTestEventListener {
 public:
  bool anyUnlabelled() const { return anyUnlabelled_; }

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    before_ = threadsStarted.load(std::memory_order_relaxed);
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const int started = threadsStarted.load(std::memory_order_relaxed) - before_;
    if (started == 0 || std::getenv("CAPSULE_TEST_THREADS") != nullptr) return;
    std::printf("%s.%s started %d thread(s) but has no `threads` label: add it to "
                "tests/thread_labels.cmake, or the thread sanitizer never runs it\n",
                test.test_suite_name(), test.name(), started);
    anyUnlabelled_ = true;
  }
  int before_ = 0;
  bool anyUnlabelled_ = false;
};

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
  // Only a run under ctest knows the labels; a test program run by hand is not held to them.
  ThreadLabels* labels = nullptr;
  if (std::getenv("CAPSULE_CHECK_THREAD_LABELS") != nullptr) {
    labels = new ThreadLabels;
    ::testing::UnitTest::GetInstance()->listeners().Append(labels);
  }
  const int result = RUN_ALL_TESTS();
  const bool reported = reports->anyReport();
  const bool unlabelled = labels != nullptr && labels->anyUnlabelled();
  std::error_code error;
  fs::remove_all(dir, error);
  if (reported)
    std::printf("a program run by the tests wrote a sanitizer report (printed above)\n");
  return result != 0 || reported || unlabelled ? 1 : 0;
}
