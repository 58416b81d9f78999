// A block library named by the user, loaded as a private copy (fresh state).
// The loader's failures are the user's bad input.
#pragma once

#include <string>

#include "bench/errors/errors.h"
#include "host/loader/private_module.h"

namespace vsi::bench {

// A block library that cannot be copied, loaded or lacks simuser.
class BlockLoadError : public BadInput {
 public:
  using BadInput::BadInput;
};

// A private copy of the library at `path`. Throws BlockLoadError with the
// loader's message.
host::PrivateModule load_block_library(const std::string& path);
// The same for a library whatever it exports (a simuser block or an IEEE/CIGRE model).
host::PrivateModule load_any_library(const std::string& path);

}  // namespace vsi::bench
