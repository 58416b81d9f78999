// A system library the bench opens by its soname the first time a feature needs it, rather
// than links: a process that does not use the feature never loads it (nor what it pulls in:
// libmatio brings HDF5 and curl, some 4 ms of every start).
#pragma once

#include <string>

namespace vsi::bench::files {

// The library `soname`, opened now (RTLD_NOW, RTLD_LOCAL). `what` names it for messages
// ("ngspice's library"). Throws `Error` with dlerror's reason when it cannot be opened.
template <class Error>
void* open_library(const char* soname, const std::string& what);

// Its function `name`; throws `Error` naming the library when it has none.
template <class Error, class F>
void resolve(void* library, const char* soname, const std::string& what, const char* name, F& f);

// The reason dlopen or dlsym gave last.
std::string library_error();
void* library_open(const char* soname);
void* library_symbol(void* library, const char* name);

template <class Error>
void* open_library(const char* soname, const std::string& what) {
  void* h = library_open(soname);
  if (h == nullptr) throw Error("cannot load " + what + " " + soname + ": " + library_error());
  return h;
}

template <class Error, class F>
void resolve(void* library, const char* soname, const std::string& what, const char* name, F& f) {
  void* p = library_symbol(library, name);
  if (p == nullptr) throw Error(what + " " + soname + " has no " + name);
  f = reinterpret_cast<F>(p);
}

}  // namespace vsi::bench::files
