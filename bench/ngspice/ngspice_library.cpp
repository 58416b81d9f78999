/*
 * Opens ngspice's shared library, looks up each entry point by name into a field typed from
 * sharedspice.h, and keeps the filled table in one function-local static that callers share by
 * reference.
 */
#include "bench/ngspice/ngspice_library.h"

#include "bench/files/shared_library.h"
#include "bench/ngspice/netlist.h"

namespace vsi::bench::ngspice {
namespace {

const std::string kWhat = "ngspice's library";

Library load() {
  Library lib;
  auto module = files::open_library<SpiceError>(VSI_NGSPICE_SONAME, kWhat);
  const auto need = [&](const char* name, auto& f) {
    files::resolve<SpiceError>(*module, kWhat, name, f);
  };
  need("ngSpice_Init", lib.init);
  need("ngSpice_Init_Sync", lib.init_sync);
  need("ngSpice_Command", lib.command);
  need("ngSpice_Circ", lib.circ);
  need("ngSpice_SetBkpt", lib.set_breakpoint);
  // Given up only once every lookup has succeeded: a throw before this leaves `module` the owner,
  // and afterwards nothing here closes the library, so the function pointers stay valid.
  lib.module = module.release();
  return lib;
}

}  // namespace

const Library& library() {
  // Loaded once; a failed load throws again on the next call.
  static const Library lib = load();
  return lib;
}

}  // namespace vsi::bench::ngspice
