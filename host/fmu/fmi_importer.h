// How the FMU host drives an FMU's binary, whatever its FMI version.
//
// FmuBlock keeps what every version shares (the archive, the model
// description's checks, the value references, and the run's outcome:
// FmuSession below); an importer per version (fmi3_importer.cpp,
// fmi2_importer.cpp), chosen by the model description's fmiVersion, looks
// its functions up in the loaded binary and makes that version's calls.
//
// One communication step (communication_step below) is written once for
// every version and compiled into each importer's own step function, which
// the block handle calls directly: no virtual call per step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/block_handle.h"
#include "host/loader/shared_library.h"

namespace vsi::host {

// What an FMI call came to, in the host's terms (FMI's discard, error, fatal
// and pending are all a refusal).
enum class FmiStatus { ok, warning, refused };

// What a doStep came to: its status, and whether the FMU asked to end the
// simulation (FMI 3.0 terminateSimulation; FMI 2.0 fmi2Discard with
// fmi2Terminated true).
struct FmiStepStatus {
  FmiStatus status;
  bool asked_to_terminate;
};

// The version-neutral side of one hosted FMU: the importer's logger keeps the
// FMU's latest message here, and the steps report what they came to.
struct FmuSession {
  std::string path;  // the FMU, as messages name it
  std::uint32_t in_vr[6] = {};
  std::uint32_t out_vr[6] = {};
  std::string last_message;  // the FMU's latest log message
  std::string failure;       // the first refused step or termination request
  bool stopped = false;      // the FMU asked to terminate; not stepped again
  long long warnings = 0;    // calls that returned a warning

  // Throws FmuError "FMU 'path': what", with the FMU's own message when it gave one.
  [[noreturn]] void refuse(const std::string& what) const;
  // Whether a call's outputs can be used (ok or warning); a warning is logged.
  bool usable(FmiStatus status, double t) {
    if (status == FmiStatus::warning) warned(t);
    return status != FmiStatus::refused;
  }
  // A refused step: NaN outputs, and the first refusal kept.
  void step_failed(double t, double* out);
  // The FMU asked to end the simulation: the run fails with that reason, and
  // the FMU is not stepped again.
  void terminated(double t, double* out);
  // A warning is a step that worked: its outputs are used and the run goes
  // on; the first warning is logged, later ones only counted.
  void warned(double t);
  static void nan_outputs(double* out);
};

// One instance of an FMU's binary. Throws FmuError (through the session's
// refuse) when a call fails; frees the instance on destruction, after
// terminating it where the FMI state machine allows it (an instance that was
// initialised and to which no call returned an error).
class FmiImporter {
 public:
  virtual ~FmiImporter() = default;
  // Instantiates the co-simulation slave with the model description's token,
  // its log messages going to the session.
  virtual void instantiate(const std::string& token) = 0;
  virtual FmiStatus set_parameter(std::uint32_t vr, double value) = 0;
  // Initialises at time 0 (FMI 2.0: the experiment starts at 0, no stop time).
  virtual bool initialize() = 0;
  // The instance as a block: each call is one communication step.
  virtual BlockHandle handle() = 0;
};

// The importer of each version, its functions looked up in `binary`,
// reporting to `session`; both must outlive it. Throws FmuError naming a
// function the binary does not export.
std::unique_ptr<FmiImporter> fmi3_importer(const SharedLibrary& binary, FmuSession& session);
std::unique_ptr<FmiImporter> fmi2_importer(const SharedLibrary& binary, FmuSession& session);

// The function `name` of an FMU's binary, or FmuError "FMU 'PATH': its binary
// does not export NAME".
template <class F>
F required_function(const SharedLibrary& binary, const FmuSession& s, const char* name) {
  const F f = binary.function<F>(name);
  if (f == nullptr) s.refuse(std::string("its binary does not export ") + name);
  return f;
}

// One communication step, as the FMU's timing contract has it: set the six
// inputs, doStep(t, dt), get the six outputs. `Fmi` is an importer with
// set_inputs(vrs, in), do_step(t, dt) -> FmiStepStatus, get_outputs(vrs, out) and
// failed(). An instance to which a call returned an error may only be freed (or reset), so
// after one it is not called again: its steps give NaN outputs, the first refusal standing.
template <class Fmi>
void communication_step(Fmi& fmi, FmuSession& s, double t, double dt, const double* in,
                        double* out) {
  if (s.stopped || fmi.failed()) return FmuSession::nan_outputs(out);
  if (!s.usable(fmi.set_inputs(s.in_vr, in), t)) return s.step_failed(t, out);
  const FmiStepStatus step = fmi.do_step(t, dt);
  if (step.asked_to_terminate) {
    s.usable(step.status, t);  // a warning with the request is logged too
    return s.terminated(t, out);
  }
  if (!s.usable(step.status, t) || !s.usable(fmi.get_outputs(s.out_vr, out), t)) {
    s.step_failed(t, out);
  }
}

}  // namespace vsi::host
