// A shared library opened by path, its symbols looked up by name: dlopen on
// Linux, LoadLibrary under Windows. The one way a host, a test host or a
// benchmark loads a binary (a block library, an FMU's binary, an IEEE/CIGRE
// model); PrivateModule (private_module.h) loads a private copy through it.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vsi::host {

// Raised when a library cannot be copied or loaded, or lacks what it must
// export. what() names the file; reason() is the system loader's own words
// when it refused the file (empty otherwise).
class LoadError : public std::runtime_error {
 public:
  explicit LoadError(const std::string& what, std::string reason = {})
      : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

class SharedLibrary {
 public:
  // No library (symbols are all null); a moved-from library is one too.
  SharedLibrary() = default;
  // Opens the library at `path`, resolving every symbol now and keeping
  // them out of the global namespace. `shown` is the name messages give the
  // file (the user's name for a copy; `path` when empty). Throws LoadError
  // "'SHOWN' is not a loadable library: WHY".
  explicit SharedLibrary(const std::string& path, const std::string& shown = {});
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept;
  // Closes this library first.
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;

  bool is_open() const { return handle_ != nullptr; }
  // The file as messages name it.
  const std::string& name() const { return shown_; }
  // The system's handle of the loaded module (under Windows its base address).
  void* native_handle() const { return handle_; }

  // The address of the exported symbol `name` (a function or data), or null.
  void* address(const char* name) const;
  bool exports(const char* name) const { return address(name) != nullptr; }

  // The exported function `name` as a pointer of type F, or null. F must be
  // the function's real type for a call through it to be defined.
  template <class F>
  F function(const char* name) const {
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
                  "F is a function pointer type");
    return reinterpret_cast<F>(any_function(name));
  }
  // The same, or LoadError "library 'NAME' does not export SYMBOL".
  template <class F>
  F required(const char* name) const {
    const F f = function<F>(name);
    if (f == nullptr) missing(name);
    return f;
  }

 private:
  using AnyFunction = void (*)();
  AnyFunction any_function(const char* name) const;
  [[noreturn]] void missing(const char* name) const;
  void close() noexcept;

  void* handle_ = nullptr;
  std::string shown_;
};

}  // namespace vsi::host
