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
//
// Every entry point's answer is read as the interface defines it: OK (0)
// goes on; a message (1) goes on too, and its text (LastGeneralMessage, or
// LastErrorMessage when the model left only that) is handed to the host's
// message sink once per distinct text; an error (2) refuses the load or the
// call with LastErrorMessage; any other value is an error naming it.
// Model_Terminate's answer is not read: nothing follows it.
#pragma once

#include <functional>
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

// Where the model's messages go: `show` gets one line per distinct text
// ("IEEE/CIGRE model 'FILE' says in Model_Outputs at t = 1e-06 s: TEXT"),
// at most kMaxCigreMessages of them and then one line saying that further
// messages are not shown. The text is the model's bytes, up to
// kMaxCigreMessageBytes of them: the host makes it printable. With
// `load_shown`, the messages of loading were shown by an earlier load of
// the same model with the same parameters: they count as shown, so only
// messages of the steps appear.
struct CigreMessages {
  std::function<void(const std::string& line)> show;
  bool load_shown = false;
};
inline constexpr int kMaxCigreMessages = 20;
inline constexpr std::size_t kMaxCigreMessageBytes = 512;

class CigreBlock {
 public:
  // `module` is a private copy of the model's library (PrivateModule::any_library).
  // Throws CigreError.
  CigreBlock(PrivateModule module, const std::vector<CigreParameter>& parameters = {},
             CigreMessages messages = {});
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
