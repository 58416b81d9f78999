/*
 * Wraps the system's dynamic loader in an object that owns one loaded library. Each platform
 * branch defines the same three helpers, open_module, close_module and find, so the class methods
 * further down rarely need to know which one is compiled. The handle is the shared state: the
 * constructor sets it or throws, moves pass it on and leave null behind, and closing gives it back
 * once. Lookups go through the handle and yield null without one; a pointer they return must not
 * be used after the library is unloaded.
 */
#include "host/loader/shared_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace vsi::host {
namespace {

#if defined(_WIN32)

// The system's text of the last error, with its code.
std::string last_error_text() {
  // Taken before anything else, since a later system call may overwrite the thread's error code.
  const DWORD code = GetLastError();
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of &text and the LocalFree below.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : "unknown error";
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break; without them the code can follow on the
  // same line, as in "Access is denied (error 5)".
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message + " (error " + std::to_string(code) + ")";
}

// The module, or null with the reason in `why`.
void* open_module(const std::string& path, std::string& why) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) why = last_error_text();
  return reinterpret_cast<void*>(module);
}

void close_module(void* handle) {
  FreeLibrary(static_cast<HMODULE>(handle));
}

void (*find(void* handle, const char* name))() {
  // FARPROC to the generic function pointer type, which stands for any.
  return reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

#else

void* open_module(const std::string& path, std::string& why) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    why = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void close_module(void* handle) {
  ::dlclose(handle);
}

void (*find(void* handle, const char* name))() {
  void* p = ::dlsym(handle, name);
  void (*f)() = nullptr;
  static_assert(sizeof f == sizeof p);
  std::memcpy(&f, &p, sizeof f);  // dlsym's data pointer to a function pointer, as POSIX allows
  return f;
}

#endif

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path, const std::string& shown)
    : shown_(shown.empty() ? path : shown) {
  std::string why;
  handle_ = open_module(path, why);
  if (handle_ == nullptr) {
    // The loader's words name the file it was given; name it as the user knows it.
    if (const auto at = why.find(path); at != std::string::npos && !path.empty()) {
      // Only the first mention is replaced: "/tmp/x.so: invalid ELF header" shown as "user.so"
      // becomes "user.so: invalid ELF header". The edited text is also what reason() returns.
      why.replace(at, path.size(), shown_);
    }
    throw LoadError("'" + shown_ + "' is not a loadable library: " + why, why);
  }
}

SharedLibrary::~SharedLibrary() {
  close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), shown_(std::move(other.shown_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this test a self-move would unload the library it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    shown_ = std::move(other.shown_);
  }
  return *this;
}

void SharedLibrary::close() noexcept {
  if (handle_ != nullptr) close_module(std::exchange(handle_, nullptr));
}

SharedLibrary::AnyFunction SharedLibrary::any_function(const char* name) const {
  return handle_ != nullptr ? find(handle_, name) : nullptr;
}

void* SharedLibrary::address(const char* name) const {
  // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole process instead
  // of finding nothing.
  if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(find(handle_, name));
#else
  return ::dlsym(handle_, name);
#endif
}

void SharedLibrary::missing(const char* name) const {
  throw LoadError("library '" + shown_ + "' does not export " + name);
}

}  // namespace vsi::host
