/*
 * Opens a library as a private module, either as a simuser block or whatever it exports, and
 * rethrows the loader's LoadError as BlockLoadError.
 */
#include "bench/run/block_library.h"

namespace vsi::bench {

host::PrivateModule load_block_library(const std::string& path) {
  try {
    return host::PrivateModule(path);
  } catch (const host::LoadError& e) {
    throw BlockLoadError(e.what());
  }
}

host::PrivateModule load_any_library(const std::string& path) {
  try {
    return host::PrivateModule::any_library(path);
  } catch (const host::LoadError& e) {
    throw BlockLoadError(e.what());
  }
}

}  // namespace vsi::bench
