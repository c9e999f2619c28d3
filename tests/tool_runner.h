// Runs a command-line tool in a scratch folder and captures its status and output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace capsule {

struct ToolRun {
  int status;
  std::string output;
  std::string errors;
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> readBytes(const std::string& name) const;
  // Runs `program` with `args` inside the scratch folder.
  ToolRun runTool(const std::string& program, const std::vector<std::string>& args) const;
  // Starts `program` with `args` inside the scratch folder, its standard output a pipe read a
  // little at a time (a long render waits there, its files half written), and sends it
  // `signal` after `afterMs`. Returns the signal that ended it, -1 when it exited, -2 when it
  // had not ended 20 s after the signal (it is then killed).
  int signalTool(const std::string& program, const std::vector<std::string>& args, int signal,
                 int afterMs) const;
  std::filesystem::path dir;
};

}  // namespace capsule
