#include "tests/tool_runner.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace capsule {

namespace {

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
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

void ToolTest::TearDown() { std::filesystem::remove_all(dir); }

void ToolTest::writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / ".stdout"), slurp(dir / ".stderr")};
  std::filesystem::remove(dir / ".stdout");
  std::filesystem::remove(dir / ".stderr");
  return run;
}

}  // namespace capsule
