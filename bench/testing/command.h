// Test support: running a program the way a user does, in a scratch folder,
// with its exit code and both output streams captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vsi::testing_support {

struct CommandResult {
  int code;  // exit code, -1 if the program did not exit normally
  std::string out, err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder under the test's temporary directory.
inline std::string make_scratch_dir(const std::string& prefix) {
  std::string tmpl = ::testing::TempDir() + "/" + prefix + "_XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a scratch folder from " << tmpl;
    return {};
  }
  return tmpl;
}

// Runs `command` through /bin/sh from inside `cwd`. The streams are captured
// in files outside `cwd` that are removed again, so the folder holds only
// what the program itself wrote.
inline CommandResult run_in(const std::string& cwd, const std::string& command) {
  const std::string capture = make_scratch_dir("capture");
  const std::string cmd =
      "cd '" + cwd + "' && " + command + " >'" + capture + "/stdout' 2>'" + capture + "/stderr'";
  const int status = std::system(cmd.c_str());
  CommandResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(capture + "/stdout"),
                  read_file(capture + "/stderr")};
  std::filesystem::remove_all(capture);
  return r;
}

}  // namespace vsi::testing_support
