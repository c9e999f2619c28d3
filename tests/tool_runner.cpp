/*
 * Gives each test its own temporary folder and runs programs in it in two ways. The blocking way
 * goes through the shell, with both output streams redirected to files that are read back and
 * deleted. The other forks directly, so that the parent holds the child's own pid and can signal
 * it while slowly draining its output. Both depend on the folder made during set-up.
 */
#include "tests/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <chrono>
#include <thread>

namespace capsule {

namespace {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void ToolTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir = std::filesystem::temp_directory_path() /
        ("capsule-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
         std::to_string(::getpid()));
  // Clears anything left under the same name, so a test starts with an empty folder.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

void ToolTest::TearDown() { std::filesystem::remove_all(dir); }

void ToolTest::writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ToolTest::readBytes(const std::string& name) const {
  const std::string text = slurp(dir / name);
  return {text.begin(), text.end()};
}

ToolRun ToolTest::runTool(const std::string& program, const std::vector<std::string>& args) const {
  std::string command = "cd " + quoted(dir.string()) + " && " + quoted(program);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " >" + quoted((dir / ".stdout").string()) + " 2>" + quoted((dir / ".stderr").string());
  const int raw = std::system(command.c_str());
  // Braced initialisers run left to right, and both captures are read here before they are deleted
  // below. The status is -1 if the shell itself did not exit normally.
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / ".stdout"),
              slurp(dir / ".stderr")};
  std::filesystem::remove(dir / ".stdout");
  std::filesystem::remove(dir / ".stderr");
  return run;
}

int ToolTest::signalTool(const std::string& program, const std::vector<std::string>& args,
                         int signal, int afterMs) const {
  int trickle[2];
  if (pipe(trickle) != 0) return -1;
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of words, which must stay unchanged until execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // As a shell's foreground job: the signals at their defaults.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    dup2(trickle[1], STDOUT_FILENO);
    close(trickle[0]);
    // The folder changes before execv, so a relative program path is resolved inside it; execv
    // does not search PATH.
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(trickle[1]);
  // Without this, read would block on an empty pipe and hold up the timer and waitpid below.
  fcntl(trickle[0], F_SETFL, O_NONBLOCK);
  // The output is read a little at a time: the tool mostly waits to write, but its writes
  // return (where a sanitizer's runtime delivers a signal it has held).
  const auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  int status = 0;
  for (;;) {
    // At most 4096 bytes per 5 ms pass, so under about 820 kB a second.
    char bytes[4096];
    while (read(trickle[0], bytes, sizeof bytes) > 0) break;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!signalled && elapsed >= std::chrono::milliseconds(afterMs)) {
      kill(child, signal);
      signalled = true;
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (elapsed > std::chrono::milliseconds(afterMs) + std::chrono::seconds(20)) {
      kill(child, SIGKILL);  // the signal did not end it
      waitpid(child, &status, 0);
      close(trickle[0]);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(trickle[0]);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

}  // namespace capsule
