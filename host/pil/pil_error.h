// A processor-in-the-loop target that could not be started or stopped
// answering: QEMU missing, an image that does not start, a target that
// faulted, hung or sent something that is not a reply.
#pragma once

#include <stdexcept>

namespace vsi::host {

class PilError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vsi::host
