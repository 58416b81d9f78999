// libmatio, opened the first time a MAT file is written (bench/files/shared_library.h): it
// brings HDF5 and curl with it, which a run without --mat has no use for.
#pragma once

#include <matio.h>

#include "host/loader/shared_library.h"

namespace vsi::bench::matio {

// The functions of matio.h the MAT writer calls.
struct Library {
  decltype(&::Mat_CreateVer) create = nullptr;
  decltype(&::Mat_Open) open = nullptr;
  decltype(&::Mat_VarCreate) var_create = nullptr;
  decltype(&::Mat_VarWrite) var_write = nullptr;
  decltype(&::Mat_VarFree) var_free = nullptr;
  decltype(&::Mat_Close) close = nullptr;
  const host::SharedLibrary* module = nullptr;  // open for the process's life
};

// The library, loaded on the first call. Throws OutputError naming it when it cannot be
// loaded or lacks one of the functions.
const Library& library();

}  // namespace vsi::bench::matio
