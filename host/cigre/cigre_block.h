// A block instance inside an IEEE/CIGRE DLL model: the fourth kind of
// instance behind a BlockHandle, beside a private library copy, an
// in-process record and an FMU.
//
// Loading checks the model as a host needs it: Model_GetInfo read and
// checked (interface version 1, the block's six real64 inputs and six
// outputs by name, its seven real64 parameters by name, a positive base
// sample time, state arrays of a sane size), then the parameter buffer from
// the model's defaults with the given parameters set by name,
// Model_FirstCall (when exported), Model_CheckParameters and
// Model_Initialize. The handle owns the instance record and its arrays.
//
// One call through the handle is one Model_Outputs at time t: the model's
// step is its FixedStepBaseSampleTime, so a call whose dt differs is
// refused. A refused call leaves NaN outputs and the model's message in
// failure(); hosts check it after the run.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/block_handle.h"

namespace vsi::host {

// A model that cannot be used, with the reason naming the file.
class CigreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parameter to set before initialisation: its name, its value.
using CigreParameter = std::pair<std::string, double>;

class CigreBlock {
 public:
  // `module` is a private copy of the model's library (PrivateModule::any_library).
  // Throws CigreError.
  CigreBlock(PrivateModule module, const std::vector<CigreParameter>& parameters = {});
  ~CigreBlock();
  CigreBlock(const CigreBlock&) = delete;
  CigreBlock& operator=(const CigreBlock&) = delete;

  BlockHandle handle();
  // The model's FixedStepBaseSampleTime [s]: the only step it takes.
  double base_sample_time() const;
  // The parameters' declared defaults (Model_GetInfo), in the contract's
  // order; each is within the contract's range, or loading refused the model.
  const std::vector<double>& declared_defaults() const;
  // Empty while every call succeeded; else the first refusal.
  const std::string& failure() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the library exports the entry points of an IEEE/CIGRE model.
bool is_cigre_model(const PrivateModule& module);

}  // namespace vsi::host
