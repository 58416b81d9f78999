// ngspice's shared library, loaded the first time a co-simulation needs it: a process that
// runs the exact engine (every run but --engine ngspice) never maps it, and saves the
// milliseconds its loading and relocation take.
#pragma once

#include <ngspice/sharedspice.h>

#include "host/loader/shared_library.h"

namespace vsi::bench::ngspice {

// The functions of sharedspice.h the co-simulation calls.
struct Library {
  decltype(&::ngSpice_Init) init = nullptr;
  decltype(&::ngSpice_Init_Sync) init_sync = nullptr;
  decltype(&::ngSpice_Command) command = nullptr;
  decltype(&::ngSpice_Circ) circ = nullptr;
  decltype(&::ngSpice_SetBkpt) set_breakpoint = nullptr;
  const host::SharedLibrary* module = nullptr;  // open for the process's life
};

// The library, loaded on the first call. Throws SpiceError naming it when it cannot be
// loaded or lacks one of the functions.
const Library& library();

// A function of type F the library may or may not have (a switch of newer versions), or null.
template <class F>
F optional_function(const char* name) {
  return library().module->function<F>(name);
}

}  // namespace vsi::bench::ngspice
