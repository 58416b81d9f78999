// The FMI 3.0 importer: a co-simulation instance of an FMI 3.0 binary.
#include "fmu/fmi/fmi3.h"
#include "host/fmu/fmi_importer.h"

namespace vsi::host {
namespace {

class Fmi3Importer final : public FmiImporter {
 public:
  Fmi3Importer(const SharedLibrary& binary, FmuSession& session)
      : session_(session),
        instantiate_(required_function<decltype(instantiate_)>(binary, session,
                                                               "fmi3InstantiateCoSimulation")),
        enter_(required_function<decltype(enter_)>(binary, session, "fmi3EnterInitializationMode")),
        exit_(required_function<decltype(exit_)>(binary, session, "fmi3ExitInitializationMode")),
        set_(required_function<decltype(set_)>(binary, session, "fmi3SetFloat64")),
        get_(required_function<decltype(get_)>(binary, session, "fmi3GetFloat64")),
        step_(required_function<decltype(step_)>(binary, session, "fmi3DoStep")),
        free_(required_function<decltype(free_)>(binary, session, "fmi3FreeInstance")),
        terminate_(binary.function<decltype(terminate_)>("fmi3Terminate")) {}

  ~Fmi3Importer() override {
    if (instance_ == nullptr) return;
    // Step mode is left through fmi3Terminate, also after the FMU asked to
    // terminate; after an error only freeing is allowed. Its status changes
    // nothing here.
    if (in_step_mode_ && !failed_ && terminate_ != nullptr) terminate_(instance_);
    free_(instance_);
  }

  void instantiate(const std::string& token) override {
    instance_ = instantiate_("vsibench", token.c_str(), nullptr, false, false, false, false,
                             nullptr, 0, &session_, &log, nullptr);
    if (instance_ == nullptr) session_.refuse("fmi3InstantiateCoSimulation failed");
  }

  FmiStatus set_parameter(std::uint32_t vr, double value) override {
    return status(set_(instance_, &vr, 1, &value, 1));
  }

  bool initialize() override {
    in_step_mode_ = status(enter_(instance_, false, 0.0, 0.0, false, 0.0)) == FmiStatus::ok &&
                    status(exit_(instance_)) == FmiStatus::ok;
    return in_step_mode_;
  }

  BlockHandle handle() override { return {this, &call}; }

  // The calls of one communication step (communication_step).
  bool failed() const { return failed_; }
  FmiStatus set_inputs(const std::uint32_t* vrs, const double* in) {
    return status(set_(instance_, vrs, 6, in, 6));
  }
  FmiStepStatus do_step(double t, double dt) {
    bool event = false, stop = false, early = false;
    double last = 0.0;
    const fmi3Status s = step_(instance_, t, dt, true, &event, &stop, &early, &last);
    return {status(s), stop && (s == fmi3OK || s == fmi3Warning || s == fmi3Discard)};
  }
  FmiStatus get_outputs(const std::uint32_t* vrs, double* out) {
    return status(get_(instance_, vrs, 6, out, 6));
  }

 private:
  static void call(void* context, double t, double dt, const double* in, double* out) {
    auto& self = *static_cast<Fmi3Importer*>(context);
    communication_step(self, self.session_, t, dt, in, out);
  }

  static void log(fmi3InstanceEnvironment env, fmi3Status, fmi3String, fmi3String message) {
    static_cast<FmuSession*>(env)->last_message = message != nullptr ? message : "";
  }

  // The host's status of an FMI 3.0 status; an error or a fatal error is
  // remembered, since it leaves the instance fit only to be freed.
  FmiStatus status(fmi3Status s) {
    if (s == fmi3OK) return FmiStatus::ok;
    if (s == fmi3Warning) return FmiStatus::warning;
    if (s == fmi3Error || s == fmi3Fatal) failed_ = true;
    return FmiStatus::refused;
  }

  FmuSession& session_;
  decltype(&fmi3InstantiateCoSimulation) instantiate_;
  decltype(&fmi3EnterInitializationMode) enter_;
  decltype(&fmi3ExitInitializationMode) exit_;
  decltype(&fmi3SetFloat64) set_;
  decltype(&fmi3GetFloat64) get_;
  decltype(&fmi3DoStep) step_;
  decltype(&fmi3FreeInstance) free_;
  decltype(&fmi3Terminate) terminate_;  // optional: a binary without it is not terminated
  fmi3Instance instance_ = nullptr;
  bool in_step_mode_ = false;  // initialised
  bool failed_ = false;        // a call returned fmi3Error or fmi3Fatal
};

}  // namespace

std::unique_ptr<FmiImporter> fmi3_importer(const SharedLibrary& binary, FmuSession& session) {
  return std::make_unique<Fmi3Importer>(binary, session);
}

}  // namespace vsi::host
