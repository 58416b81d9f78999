// The FMI 2.0 importer: a co-simulation slave of an FMI 2.0 binary.
#include <cstdarg>
#include <cstdio>

#include "fmu/fmi/fmi2.h"
#include "host/fmu/fmi_importer.h"

namespace vsi::host {
namespace {

class Fmi2Importer final : public FmiImporter {
 public:
  Fmi2Importer(const SharedLibrary& binary, FmuSession& session)
      : session_(session),
        instantiate_(required_function<decltype(instantiate_)>(binary, session, "fmi2Instantiate")),
        setup_(required_function<decltype(setup_)>(binary, session, "fmi2SetupExperiment")),
        enter_(required_function<decltype(enter_)>(binary, session, "fmi2EnterInitializationMode")),
        exit_(required_function<decltype(exit_)>(binary, session, "fmi2ExitInitializationMode")),
        set_(required_function<decltype(set_)>(binary, session, "fmi2SetReal")),
        get_(required_function<decltype(get_)>(binary, session, "fmi2GetReal")),
        step_(required_function<decltype(step_)>(binary, session, "fmi2DoStep")),
        free_(required_function<decltype(free_)>(binary, session, "fmi2FreeInstance")),
        boolean_status_(binary.function<decltype(boolean_status_)>("fmi2GetBooleanStatus")),
        terminate_(binary.function<decltype(terminate_)>("fmi2Terminate")) {}

  ~Fmi2Importer() override {
    if (instance_ == nullptr) return;
    // An initialised slave (its step complete or failed, also when it asked
    // to terminate) is ended with fmi2Terminate; after an error only freeing
    // is allowed. Its status changes nothing here.
    if (initialised_ && !failed_ && terminate_ != nullptr) terminate_(instance_);
    free_(instance_);
  }

  void instantiate(const std::string& token) override {
    callbacks_ = {&log, nullptr, nullptr, nullptr, &session_};
    instance_ = instantiate_("vsibench", fmi2CoSimulation, token.c_str(), nullptr, &callbacks_,
                             fmi2False, fmi2False);
    if (instance_ == nullptr) session_.refuse("fmi2Instantiate failed");
  }

  FmiStatus set_parameter(std::uint32_t vr, double value) override {
    return status(set_(instance_, &vr, 1, &value));
  }

  bool initialize() override {
    initialised_ =
        status(setup_(instance_, fmi2False, 0.0, 0.0, fmi2False, 0.0)) == FmiStatus::ok &&
        status(enter_(instance_)) == FmiStatus::ok && status(exit_(instance_)) == FmiStatus::ok;
    return initialised_;
  }

  BlockHandle handle() override { return {this, &call}; }

  // The calls of one communication step (communication_step).
  bool failed() const { return failed_; }
  FmiStatus set_inputs(const std::uint32_t* vrs, const double* in) {
    return status(set_(instance_, vrs, 6, in));
  }
  FmiStepStatus do_step(double t, double dt) {
    const fmi2Status s = step_(instance_, t, dt, fmi2True);
    return {status(s), s == fmi2Discard && asked_to_terminate()};
  }
  FmiStatus get_outputs(const std::uint32_t* vrs, double* out) {
    return status(get_(instance_, vrs, 6, out));
  }

 private:
  static void call(void* context, double t, double dt, const double* in, double* out) {
    auto& self = *static_cast<Fmi2Importer*>(context);
    communication_step(self, self.session_, t, dt, in, out);
  }

  static void log(fmi2ComponentEnvironment env, fmi2String, fmi2Status, fmi2String,
                  fmi2String message, ...) {
    char text[1024];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message != nullptr ? message : "", args);
    va_end(args);
    static_cast<FmuSession*>(env)->last_message = text;
  }

  // After fmi2Discard from doStep, fmi2Terminated says whether the slave
  // wants the simulation to end (a binary without the call never does).
  bool asked_to_terminate() {
    if (boolean_status_ == nullptr) return false;
    fmi2Boolean yes = fmi2False;
    return boolean_status_(instance_, fmi2Terminated, &yes) == fmi2OK && yes == fmi2True;
  }

  // The host's status of an FMI 2.0 status. An error, a fatal error or a
  // pending step is remembered: it leaves the slave where fmi2Terminate is
  // not allowed.
  FmiStatus status(fmi2Status s) {
    if (s == fmi2OK) return FmiStatus::ok;
    if (s == fmi2Warning) return FmiStatus::warning;
    if (s != fmi2Discard) failed_ = true;
    return FmiStatus::refused;
  }

  FmuSession& session_;
  decltype(&fmi2Instantiate) instantiate_;
  decltype(&fmi2SetupExperiment) setup_;
  decltype(&fmi2EnterInitializationMode) enter_;
  decltype(&fmi2ExitInitializationMode) exit_;
  decltype(&fmi2SetReal) set_;
  decltype(&fmi2GetReal) get_;
  decltype(&fmi2DoStep) step_;
  decltype(&fmi2FreeInstance) free_;
  decltype(&fmi2GetBooleanStatus) boolean_status_;  // optional
  decltype(&fmi2Terminate) terminate_;  // optional: a binary without it is not terminated
  fmi2CallbackFunctions callbacks_{};
  fmi2Component instance_ = nullptr;
  bool initialised_ = false;
  bool failed_ = false;  // a call returned fmi2Error, fmi2Fatal or fmi2Pending
};

}  // namespace

std::unique_ptr<FmiImporter> fmi2_importer(const SharedLibrary& binary, FmuSession& session) {
  return std::make_unique<Fmi2Importer>(binary, session);
}

}  // namespace vsi::host
