// Test support: running a program the way a user does, in a scratch folder,
// with its exit code and both output streams captured.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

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

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in `dir` (none if it cannot be read).
inline std::set<std::string> list_dir(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// The names one after the other, for a failure message.
inline std::string joined(const std::set<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

// `s` in single quotes, for a /bin/sh command line.
inline std::string quoted(const std::string& s) {
  return "'" + s + "'";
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

// A test around one scratch folder, made before and removed after each test:
// files written into it, and `program` run from inside it.
class ScratchFolderTest : public ::testing::Test {
 protected:
  ScratchFolderTest(std::string prefix, std::string program)
      : prefix_(std::move(prefix)), program_(std::move(program)) {}
  void SetUp() override {
    dir_ = make_scratch_dir(prefix_);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  // The program with `args`, from inside the folder, so that files it writes
  // by default (the report page) land there too.
  CommandResult run(const std::string& args) const { return run_in(dir_, program_ + " " + args); }
  // The names in the folder.
  std::set<std::string> files() const { return list_dir(dir_); }

  std::string dir_;

 private:
  std::string prefix_, program_;
};

}  // namespace vsi::testing_support
