// A shared library opened by path, its symbols looked up by name
// (dlopen on Linux, LoadLibrary under Windows).
#pragma once

#include <string>

namespace vsi::fmu::testing {

class SharedLibrary {
 public:
  explicit SharedLibrary(const std::string& path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool is_open() const { return handle_ != nullptr; }
  // Why opening failed.
  const std::string& error() const { return error_; }
  // The address of an exported function, or nullptr.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vsi::fmu::testing
