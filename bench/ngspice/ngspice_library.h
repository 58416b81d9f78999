// ngspice's shared library, loaded the first time a co-simulation needs it: a process that
// runs the exact engine (every run but --engine ngspice) never maps it, and saves the
// milliseconds its loading and relocation take.
#pragma once

#include <ngspice/sharedspice.h>

namespace vsi::bench::ngspice {

// The functions of sharedspice.h the co-simulation calls.
struct Library {
  decltype(&::ngSpice_Init) init = nullptr;
  decltype(&::ngSpice_Init_Sync) init_sync = nullptr;
  decltype(&::ngSpice_Command) command = nullptr;
  decltype(&::ngSpice_Circ) circ = nullptr;
  decltype(&::ngSpice_SetBkpt) set_breakpoint = nullptr;
  void* handle = nullptr;
};

// The library, loaded on the first call. Throws SpiceError naming it when it cannot be
// loaded or lacks one of the functions.
const Library& library();

// A function the library may or may not have (a switch of newer versions), or null.
void* optional_symbol(const char* name);

}  // namespace vsi::bench::ngspice
