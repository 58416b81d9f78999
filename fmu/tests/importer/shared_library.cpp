/*
 * Opens a library through the platform's loader, keeping either a handle or an error text; the
 * destructor releases the handle, so addresses from symbol() must not be used after the object is
 * gone.
 */
#include "fmu/tests/importer/shared_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vsi::fmu::testing {

#if defined(_WIN32)
SharedLibrary::SharedLibrary(const std::string& path) {
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr) {
    error_ = "LoadLibrary failed for " + path + " (error " + std::to_string(GetLastError()) + ")";
  }
}
SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}
void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
#else
SharedLibrary::SharedLibrary(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
  // the exports from resolving symbols of libraries loaded afterwards.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // Reading dlerror() also clears it, so one call is kept for both the test and the copy.
    const char* why = dlerror();
    error_ = why != nullptr ? why : "dlopen failed for " + path;
  }
}
SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}
void* SharedLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}
#endif

}  // namespace vsi::fmu::testing
