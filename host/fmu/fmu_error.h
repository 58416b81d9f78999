// Why an FMU cannot be hosted: a bad archive, model description or binary,
// or a refusal of the FMU itself. The message names the file and the cause.
#pragma once

#include <stdexcept>

namespace vsi::host {

class FmuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vsi::host
