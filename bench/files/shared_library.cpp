/*
 * Wraps the dynamic loader's calls; when one returns null, library_error gives the reason once,
 * since dlerror clears it on reading.
 */
#include "bench/files/shared_library.h"

#include <dlfcn.h>

namespace vsi::bench::files {

std::string library_error() {
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

void* library_open(const char* soname) {
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

}  // namespace vsi::bench::files
