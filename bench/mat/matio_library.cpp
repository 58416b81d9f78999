/*
 * Opens libmatio on first use and binds the functions the writer calls, all or none.
 */
#include "bench/mat/matio_library.h"

#include "bench/files/shared_library.h"
#include "bench/output/output_file.h"

namespace vsi::bench::matio {
namespace {

const std::string kWhat = "libmatio";

Library load() {
  Library lib;
  auto module = files::open_library<OutputError>(VSI_MATIO_SONAME, kWhat);
  const auto need = [&](const char* name, auto& f) {
    files::resolve<OutputError>(*module, kWhat, name, f);
  };
  need("Mat_CreateVer", lib.create);
  need("Mat_Open", lib.open);
  need("Mat_VarCreate", lib.var_create);
  need("Mat_VarWrite", lib.var_write);
  need("Mat_VarFree", lib.var_free);
  need("Mat_Close", lib.close);
  // Given up only after every lookup succeeded; a throw before this destroys the module with its
  // unique_ptr.
  lib.module = module.release();
  return lib;
}

}  // namespace

const Library& library() {
  // Initialised once, even under concurrent calls; if load throws, the next call tries again.
  static const Library lib = load();
  return lib;
}

}  // namespace vsi::bench::matio
