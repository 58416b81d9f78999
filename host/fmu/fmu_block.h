// A block instance inside an FMU: the third kind of instance behind a
// BlockHandle, beside a private library copy and an in-process record.
//
// Loading checks the FMU as a host needs it: the archive (fmu_archive.h),
// the model description (FMI 3.0 or 2.0 co-simulation, the block's six
// inputs and six outputs as Float64/Real variables by name, every
// parameter to be set as a parameter), the Linux binary present. The binary
// is unpacked into a private temporary folder, loaded, and driven by the
// importer of its FMI version (fmi_importer.h): instantiated with the model
// description's token, given its parameters and initialised at time 0; the
// folder is removed once the binary is loaded (and on failure). The
// instance is terminated where allowed and freed with the block.
//
// One call through the handle is one communication step, as the FMU's
// timing contract has it: set the six inputs, doStep(t, dt), get the six
// outputs. A step the FMU refuses leaves NaN outputs and the FMU's message
// in failure(); hosts check it after the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/block_handle.h"

namespace vsi::host {

// A parameter to set before initialisation: the variable's name, its value.
using FmuParameter = std::pair<std::string, double>;

class FmuBlock {
 public:
  // Throws FmuError naming the FMU and what is wrong with it.
  explicit FmuBlock(const std::string& fmu_path, const std::vector<FmuParameter>& parameters = {});
  ~FmuBlock();
  FmuBlock(const FmuBlock&) = delete;
  FmuBlock& operator=(const FmuBlock&) = delete;

  BlockHandle handle();
  // Empty while every step succeeded; else the first refusal.
  const std::string& failure() const;
  int fmi_version() const;
  // The start value the model description declares for the Float64 (Real)
  // variable `name`, or none.
  std::optional<double> start_value(const std::string& name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vsi::host
