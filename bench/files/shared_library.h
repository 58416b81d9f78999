// A system library the bench opens by its soname the first time a feature needs it, rather
// than links: a process that does not use the feature never loads it (nor what it pulls in:
// libmatio brings HDF5 and curl, some 4 ms of every start). It is opened through the host's
// one loader (host/loader/shared_library.h), with the bench's messages and error types.
#pragma once

#include <memory>
#include <string>

#include "host/loader/shared_library.h"

namespace vsi::bench::files {

// The library `soname`, opened now (every symbol resolved, kept out of the global namespace).
// `what` names it for messages ("ngspice's library"). Throws `Error` with the system loader's
// reason when it cannot be opened. The callers keep it open for the process's life once they
// have every function they need (ngspice's background thread and exit handlers, a MAT file
// written until the end).
template <class Error>
std::unique_ptr<host::SharedLibrary> open_library(const char* soname, const std::string& what) {
  try {
    return std::make_unique<host::SharedLibrary>(soname);
  } catch (const host::LoadError& e) {
    throw Error("cannot load " + what + " " + soname + ": " + e.reason());
  }
}

// Its function `name` into `f`; throws `Error` naming the library when it has none.
template <class Error, class F>
void resolve(const host::SharedLibrary& library, const std::string& what, const char* name, F& f) {
  f = library.function<F>(name);
  if (f == nullptr) throw Error(what + " " + library.name() + " has no " + name);
}

}  // namespace vsi::bench::files
