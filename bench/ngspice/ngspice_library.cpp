#include "bench/ngspice/ngspice_library.h"

#include <dlfcn.h>

#include <string>

#include "bench/ngspice/netlist.h"

namespace vsi::bench::ngspice {
namespace {

template <typename F>
void resolve(void* handle, const char* name, F& f) {
  void* p = ::dlsym(handle, name);
  if (p == nullptr) {
    throw SpiceError(std::string("ngspice's library ") + VSI_NGSPICE_SONAME + " has no " + name);
  }
  f = reinterpret_cast<F>(p);
}

Library load() {
  Library lib;
  lib.handle = ::dlopen(VSI_NGSPICE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    const char* why = ::dlerror();
    throw SpiceError(std::string("cannot load ngspice's library ") + VSI_NGSPICE_SONAME + ": " +
                     (why != nullptr ? why : "unknown error"));
  }
  resolve(lib.handle, "ngSpice_Init", lib.init);
  resolve(lib.handle, "ngSpice_Init_Sync", lib.init_sync);
  resolve(lib.handle, "ngSpice_Command", lib.command);
  resolve(lib.handle, "ngSpice_Circ", lib.circ);
  resolve(lib.handle, "ngSpice_SetBkpt", lib.set_breakpoint);
  return lib;
}

}  // namespace

const Library& library() {
  // Loaded once; a failed load throws again on the next call.
  static const Library lib = load();
  return lib;
}

void* optional_symbol(const char* name) {
  return ::dlsym(library().handle, name);
}

}  // namespace vsi::bench::ngspice
