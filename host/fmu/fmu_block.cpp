#include "host/fmu/fmu_block.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "block/contract.h"
#include "fmu/fmi/fmi2.h"
#include "fmu/fmi/fmi3.h"
#include "host/fmu/fmu_archive.h"
#include "host/fmu/fmu_error.h"
#include "host/fmu/model_description.h"
#include "host/loader/shared_library.h"

namespace vsi::host {
namespace {

template <class F>
F look_up(const SharedLibrary& lib, const char* name, const std::string& fmu) {
  const F f = lib.function<F>(name);
  if (f == nullptr) throw FmuError("FMU '" + fmu + "': its binary does not export " + name);
  return f;
}

}  // namespace

struct FmuBlock::Impl {
  std::string path;
  ModelDescription md;
  SharedLibrary lib;
  void* instance = nullptr;
  std::uint32_t in_vr[6] = {};
  std::uint32_t out_vr[6] = {};
  std::string failure;
  std::string last_message;  // the FMU's latest log message
  bool stopped = false;      // the FMU asked to terminate; not stepped again
  long long warnings = 0;    // steps that returned a warning

  // FMI 3.0
  decltype(&fmi3InstantiateCoSimulation) instantiate3 = nullptr;
  decltype(&fmi3EnterInitializationMode) enter3 = nullptr;
  decltype(&fmi3ExitInitializationMode) exit3 = nullptr;
  decltype(&fmi3SetFloat64) set3 = nullptr;
  decltype(&fmi3GetFloat64) get3 = nullptr;
  decltype(&fmi3DoStep) step3 = nullptr;
  decltype(&fmi3FreeInstance) free3 = nullptr;
  // FMI 2.0
  decltype(&fmi2Instantiate) instantiate2 = nullptr;
  decltype(&fmi2SetupExperiment) setup2 = nullptr;
  decltype(&fmi2EnterInitializationMode) enter2 = nullptr;
  decltype(&fmi2ExitInitializationMode) exit2 = nullptr;
  decltype(&fmi2SetReal) set2 = nullptr;
  decltype(&fmi2GetReal) get2 = nullptr;
  decltype(&fmi2DoStep) step2 = nullptr;
  decltype(&fmi2FreeInstance) free2 = nullptr;
  decltype(&fmi2GetBooleanStatus) boolean_status2 = nullptr;  // optional
  fmi2CallbackFunctions callbacks{};

  ~Impl() {
    if (instance != nullptr) {
      if (md.fmi_version == 3) free3(instance);
      if (md.fmi_version == 2) free2(instance);
    }
  }

  // "FMU 'path': what", with the FMU's own message when it gave one.
  [[noreturn]] void refuse(const std::string& what) const {
    throw FmuError(
        "FMU '" + path + "': " + what +
        (last_message.empty() ? std::string() : " (the FMU says: " + last_message + ")"));
  }

  static void log3(fmi3InstanceEnvironment env, fmi3Status, fmi3String, fmi3String message) {
    static_cast<Impl*>(env)->last_message = message != nullptr ? message : "";
  }
  static void log2(fmi2ComponentEnvironment env, fmi2String, fmi2Status, fmi2String,
                   fmi2String message, ...) {
    char text[1024];
    va_list args;
    va_start(args, message);
    std::vsnprintf(text, sizeof text, message != nullptr ? message : "", args);
    va_end(args);
    static_cast<Impl*>(env)->last_message = text;
  }

  void load(const std::vector<FmuParameter>& parameters) {
    FmuArchive archive(path);
    md = parse_model_description(archive.read("modelDescription.xml", kMaxModelDescriptionBytes),
                                 "FMU '" + path + "': modelDescription.xml");
    const auto vr_of = [&](const std::string& name, const char* causality) {
      const auto it = md.variables.find(name);
      if (it == md.variables.end()) refuse("its model description has no variable " + name);
      if (!it->second.is_float64) {
        refuse("variable " + name + " is not " + (md.fmi_version == 3 ? "Float64" : "Real"));
      }
      if (it->second.causality != causality) {
        refuse("variable " + name + " has causality " + it->second.causality + ", not " +
               causality);
      }
      return it->second.vr;
    };
    for (int i = 0; i < 6; ++i) {
      in_vr[i] = vr_of(kInputPorts[i].name, "input");
      out_vr[i] = vr_of(kOutputPorts[i].name, "output");
    }
    std::vector<std::uint32_t> param_vr;
    for (const auto& [name, value] : parameters) param_vr.push_back(vr_of(name, "parameter"));

    const std::string binary = md.linux_binary();
    if (!archive.has(binary)) {
      refuse("it has no Linux binary " + binary + " (FMI " + std::to_string(md.fmi_version) +
             ".0 on x86-64 Linux)");
    }
    const std::string file = archive.unpack(binary, md.model_identifier + ".so", kMaxBinaryBytes);
    try {
      lib = SharedLibrary(file);
    } catch (const LoadError& e) {
      refuse("cannot load its binary " + binary + ": " + e.reason());
    }
    // The archive's folder and the unpacked binary go when `archive` does.

    if (md.fmi_version == 3) {
      instantiate3 = look_up<decltype(instantiate3)>(lib, "fmi3InstantiateCoSimulation", path);
      enter3 = look_up<decltype(enter3)>(lib, "fmi3EnterInitializationMode", path);
      exit3 = look_up<decltype(exit3)>(lib, "fmi3ExitInitializationMode", path);
      set3 = look_up<decltype(set3)>(lib, "fmi3SetFloat64", path);
      get3 = look_up<decltype(get3)>(lib, "fmi3GetFloat64", path);
      step3 = look_up<decltype(step3)>(lib, "fmi3DoStep", path);
      free3 = look_up<decltype(free3)>(lib, "fmi3FreeInstance", path);
      instance = instantiate3("vsibench", md.token.c_str(), nullptr, false, false, false, false,
                              nullptr, 0, this, &log3, nullptr);
      if (instance == nullptr) refuse("fmi3InstantiateCoSimulation failed");
      for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (set3(instance, &param_vr[i], 1, &parameters[i].second, 1) != fmi3OK) {
          refuse("setting parameter " + parameters[i].first + " failed");
        }
      }
      if (enter3(instance, false, 0.0, 0.0, false, 0.0) != fmi3OK || exit3(instance) != fmi3OK) {
        refuse("initialisation failed");
      }
    } else {
      instantiate2 = look_up<decltype(instantiate2)>(lib, "fmi2Instantiate", path);
      setup2 = look_up<decltype(setup2)>(lib, "fmi2SetupExperiment", path);
      enter2 = look_up<decltype(enter2)>(lib, "fmi2EnterInitializationMode", path);
      exit2 = look_up<decltype(exit2)>(lib, "fmi2ExitInitializationMode", path);
      set2 = look_up<decltype(set2)>(lib, "fmi2SetReal", path);
      get2 = look_up<decltype(get2)>(lib, "fmi2GetReal", path);
      step2 = look_up<decltype(step2)>(lib, "fmi2DoStep", path);
      free2 = look_up<decltype(free2)>(lib, "fmi2FreeInstance", path);
      boolean_status2 = lib.function<decltype(boolean_status2)>("fmi2GetBooleanStatus");
      callbacks = {&log2, nullptr, nullptr, nullptr, this};
      instance = instantiate2("vsibench", fmi2CoSimulation, md.token.c_str(), nullptr, &callbacks,
                              fmi2False, fmi2False);
      if (instance == nullptr) refuse("fmi2Instantiate failed");
      for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (set2(instance, &param_vr[i], 1, &parameters[i].second) != fmi2OK) {
          refuse("setting parameter " + parameters[i].first + " failed");
        }
      }
      if (setup2(instance, fmi2False, 0.0, 0.0, fmi2False, 0.0) != fmi2OK ||
          enter2(instance) != fmi2OK || exit2(instance) != fmi2OK) {
        refuse("initialisation failed");
      }
    }
  }

  // "t = 1.2345e-05 s", every digit of the time.
  static std::string at_time(double t) {
    char at[64];
    std::snprintf(at, sizeof at, "t = %.17g s", t);
    return at;
  }

  // A refused step: NaN outputs, and the first refusal kept.
  void step_failed(double t, double* out) {
    if (failure.empty()) {
      failure = "FMU '" + path + "' refused the step at " + at_time(t) +
                (last_message.empty() ? std::string() : ": " + last_message);
    }
    nan_outputs(out);
  }
  static void nan_outputs(double* out) {
    for (int i = 0; i < 6; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
  }

  // The FMU asked to end the simulation: the run fails with that reason, and
  // the FMU is not stepped again (the standard lets an importer only free it).
  void terminated(double t) {
    if (failure.empty()) {
      failure = "FMU '" + path + "' asked to terminate the simulation at " + at_time(t) +
                (last_message.empty() ? std::string() : ": " + last_message);
    }
    stopped = true;
  }

  // A warning is a step that worked: its outputs are used and the run goes
  // on; the first warning is logged, later ones only counted.
  void warned(double t) {
    if (warnings++ == 0) {
      std::fprintf(stderr, "vsibench: warning: FMU '%s' returned a warning at %s%s%s\n",
                   path.c_str(), at_time(t).c_str(), last_message.empty() ? "" : ": ",
                   last_message.c_str());
    }
  }

  static void call3(void* context, double t, double dt, const double* in, double* out) {
    Impl& m = *static_cast<Impl*>(context);
    if (m.stopped) return nan_outputs(out);
    bool event = false, stop = false, early = false;
    double last = 0.0;
    const auto ok = [&](fmi3Status s) {
      if (s == fmi3Warning) m.warned(t);
      return s == fmi3OK || s == fmi3Warning;
    };
    if (!ok(m.set3(m.instance, m.in_vr, 6, in, 6))) return m.step_failed(t, out);
    const fmi3Status step = m.step3(m.instance, t, dt, true, &event, &stop, &early, &last);
    if (stop && (step == fmi3Discard || ok(step))) {
      m.terminated(t);
      return nan_outputs(out);
    }
    if (!ok(step)) return m.step_failed(t, out);
    if (!ok(m.get3(m.instance, m.out_vr, 6, out, 6))) m.step_failed(t, out);
  }
  static void call2(void* context, double t, double dt, const double* in, double* out) {
    Impl& m = *static_cast<Impl*>(context);
    if (m.stopped) return nan_outputs(out);
    const auto ok = [&](fmi2Status s) {
      if (s == fmi2Warning) m.warned(t);
      return s == fmi2OK || s == fmi2Warning;
    };
    if (!ok(m.set2(m.instance, m.in_vr, 6, in))) return m.step_failed(t, out);
    const fmi2Status step = m.step2(m.instance, t, dt, fmi2True);
    if (step == fmi2Discard && m.asked_to_terminate2()) {
      m.terminated(t);
      return nan_outputs(out);
    }
    if (!ok(step) || !ok(m.get2(m.instance, m.out_vr, 6, out))) m.step_failed(t, out);
  }
  // After fmi2Discard from doStep, fmi2Terminated says whether the slave
  // wants the simulation to end (a binary without the call never does).
  bool asked_to_terminate2() {
    if (boolean_status2 == nullptr) return false;
    fmi2Boolean yes = fmi2False;
    return boolean_status2(instance, fmi2Terminated, &yes) == fmi2OK && yes == fmi2True;
  }
};

FmuBlock::FmuBlock(const std::string& fmu_path, const std::vector<FmuParameter>& parameters)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = fmu_path;
  impl_->load(parameters);
}

FmuBlock::~FmuBlock() = default;

BlockHandle FmuBlock::handle() {
  return {impl_.get(), impl_->md.fmi_version == 3 ? &Impl::call3 : &Impl::call2};
}

const std::string& FmuBlock::failure() const {
  return impl_->failure;
}

int FmuBlock::fmi_version() const {
  return impl_->md.fmi_version;
}

}  // namespace vsi::host
