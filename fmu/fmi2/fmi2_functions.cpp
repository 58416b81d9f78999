// The FMI 2.0 co-simulation binary: every FMI 2.0 function, each checking
// its pointers, calling the version-neutral instance and reporting a
// refusal through the importer's logger callback.
//
// Model exchange, asynchronous steps, derivatives and the Integer,
// Boolean and String types are not offered; their functions refuse with a
// message.
#if defined(_WIN32)
#define FMI2_EXPORT __declspec(dllexport)
#else
#define FMI2_EXPORT __attribute__((visibility("default")))
#endif

#include <cstdio>
#include <cstring>

#include "fmu/fmi/fmi2.h"
#include "fmu/model/heap.h"
#include "fmu/model/instance.h"
#include "fmu/model/log_categories.h"
#include "fmu/model/variables.h"

namespace {

using vsi::fmu::Instance;

struct Component {
  Instance core;
  // Own copy of the instance name, because the importer's string need not outlive fmi2Instantiate.
  // Names of 128 characters or more are cut to 127.
  char name[128] = {};
  fmi2CallbackLogger logger = nullptr;
  fmi2ComponentEnvironment environment = nullptr;
  bool logging_on = false;
};

// The logger's message is a printf format: every % of the text is doubled.
// A refusal (error status) unless told otherwise.
void log_to(fmi2CallbackLogger logger, fmi2ComponentEnvironment env, const char* name,
            const char* message, fmi2Status status = fmi2Error,
            const char* category = vsi::fmu::kLogRefusals.name) {
  if (logger == nullptr) return;
  char escaped[1100];
  std::size_t n = 0;
  for (const char* p = message; *p != '\0' && n + 2 < sizeof escaped; ++p) {
    if (*p == '%') escaped[n++] = '%';
    escaped[n++] = *p;
  }
  escaped[n] = '\0';
  logger(env, name, status, category, escaped);
}

// fmi2OK when ok, after a notice the call left, if any, went to the logger;
// otherwise the instance's message goes to its logger.
fmi2Status result(Component* c, bool ok) {
  if (ok) {
    if (const char* notice = c->core.take_notice()) {
      log_to(c->logger, c->environment, c->name, notice, fmi2OK, vsi::fmu::kLogGrid.name);
    }
    return fmi2OK;
  }
  log_to(c->logger, c->environment, c->name, c->core.error());
  return fmi2Error;
}

// An unchecked cast: the handle must come from fmi2Instantiate of this binary. Callers that go on
// to dereference the result test it for null first.
Component* component(fmi2Component c) {
  return static_cast<Component*>(c);
}

// Shared body of the functions the FMU does not offer. A null instance yields fmi2Error without a
// message, as there is no logger to reach.
fmi2Status refuse(fmi2Component instance, const char* call, const char* what) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.not_offered(call, what));
}

constexpr const char* kNoModelExchange = "the FMU offers co-simulation only, not model exchange";
constexpr const char* kNoDerivatives = "the FMU provides no partial derivatives";

}  // namespace

extern "C" {

// Needs no instance, so an importer can check the platform types before it instantiates.
const char* fmi2GetTypesPlatform(void) {
  return fmi2TypesPlatform;
}

const char* fmi2GetVersion(void) {
  return fmi2Version;
}

fmi2Status fmi2SetDebugLogging(fmi2Component instance, fmi2Boolean loggingOn, size_t nCategories,
                               const fmi2String categories[]) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  if (nCategories > 0 && categories == nullptr) {
    return result(c, c->core.fail("fmi2SetDebugLogging: categories is NULL"));
  }
  for (size_t i = 0; i < nCategories; ++i) {
    if (categories[i] == nullptr || !vsi::fmu::is_log_category(categories[i])) {
      return result(c, c->core.fail("fmi2SetDebugLogging: unknown log category '%s' (the FMU "
                                    "has logStatusError and logCommunicationGrid)",
                                    categories[i] != nullptr ? categories[i] : "(NULL)"));
    }
  }
  c->logging_on = loggingOn != fmi2False;
  return fmi2OK;
}

// Checks the arguments before anything is allocated, so the refusals have nothing to release.
// Messages go straight to the importer's logger through log_to(), since result() would need a
// Component.
fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String, const fmi2CallbackFunctions* functions, fmi2Boolean,
                              fmi2Boolean loggingOn) {
  if (functions == nullptr) return nullptr;  // nowhere to report to
  const fmi2CallbackLogger logger = functions->logger;
  void* env = functions->componentEnvironment;
  // Gives the logger a printable name even for the refusal of a null instanceName just below.
  const char* name = instanceName != nullptr ? instanceName : "(no instance name)";
  char message[400];
  if (instanceName == nullptr) {
    log_to(logger, env, name, "fmi2Instantiate: instanceName is NULL");
    return nullptr;
  }
  if (fmuType != fmi2CoSimulation) {
    std::snprintf(message, sizeof message,
                  "fmi2Instantiate: fmuType %d is not fmi2CoSimulation; the FMU offers "
                  "co-simulation only",
                  static_cast<int>(fmuType));
    log_to(logger, env, name, message);
    return nullptr;
  }
  // The token ties the binary to its model description: value references from another build could
  // address different variables. The comparison is exact, including case and any braces.
  if (fmuGUID == nullptr || std::strcmp(fmuGUID, vsi::fmu::kInstantiationToken) != 0) {
    // %.80s limits how much of the importer's string is quoted, so that a long one does not push
    // this binary's own token out of the 400-byte message.
    std::snprintf(message, sizeof message,
                  "fmi2Instantiate: fmuGUID '%.80s' is not this binary's %s (model "
                  "description and binary from different builds?)",
                  fmuGUID != nullptr ? fmuGUID : "(NULL)", vsi::fmu::kInstantiationToken);
    log_to(logger, env, name, message);
    return nullptr;
  }
  // The last step that can fail. The fields are filled in afterwards, so the out-of-memory message
  // still uses the local logger and environment.
  Component* c = vsi::fmu::create<Component>();
  if (c == nullptr) {
    log_to(logger, env, name, "fmi2Instantiate: out of memory");
    return nullptr;
  }
  std::snprintf(c->name, sizeof c->name, "%s", instanceName);
  c->logger = logger;
  c->environment = env;
  c->logging_on = loggingOn != fmi2False;
  return c;
}

// The handle must have been made by create<Component>() in fmi2Instantiate, whose counterpart this
// is, and must not be used afterwards.
void fmi2FreeInstance(fmi2Component c) {
  vsi::fmu::destroy(component(c));
}

// Passes on the start time and ignores tolerance and stop time. A start time the core refuses is
// reported here, before initialization begins.
fmi2Status fmi2SetupExperiment(fmi2Component instance, fmi2Boolean, fmi2Real, fmi2Real startTime,
                               fmi2Boolean, fmi2Real) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.set_start_time("fmi2SetupExperiment", startTime));
}

// FMI 2.0 has no start time in this call, but the shared core expects one. The instance's present
// time is handed back to it, which is how the value from fmi2SetupExperiment gets here.
fmi2Status fmi2EnterInitializationMode(fmi2Component instance) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.enter_initialization("fmi2EnterInitializationMode", c->core.time()));
}

fmi2Status fmi2ExitInitializationMode(fmi2Component instance) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.exit_initialization("fmi2ExitInitializationMode"));
}

fmi2Status fmi2Terminate(fmi2Component instance) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.terminate("fmi2Terminate"));
}

// Resets the core alone: name, logger, environment and logging flag stay, so the instance can go
// on reporting without a new fmi2Instantiate.
fmi2Status fmi2Reset(fmi2Component instance) {
  if (instance == nullptr) return fmi2Error;
  component(instance)->core.reset();
  return fmi2OK;
}

// nvr is passed twice, as the number of references and as the number of values. FMI 2.0 variables
// are scalars, so the counts agree; the core takes both because FMI 3.0 passes them separately.
fmi2Status fmi2GetReal(fmi2Component instance, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.get_float64("fmi2GetReal", vr, nvr, value, nvr));
}

fmi2Status fmi2SetReal(fmi2Component instance, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.set_float64("fmi2SetReal", vr, nvr, value, nvr));
}

// Makes a getter and a setter for a type without variables. #Name supplies the text of the
// messages, so Integer gives "fmi2GetInteger" and "fmi2SetInteger". The value arrays are unnamed
// and untouched, while vr and nvr go to the core, which decides the result.
#define VSI_NO_VARIABLES(Name, Type)                                                          \
  fmi2Status fmi2Get##Name(fmi2Component instance, const fmi2ValueReference vr[], size_t nvr, \
                           Type[]) {                                                          \
    if (instance == nullptr) return fmi2Error;                                                \
    Component* c = component(instance);                                                       \
    return result(c, c->core.no_variables_of_type("fmi2Get" #Name, #Name, vr, nvr));          \
  }                                                                                           \
  fmi2Status fmi2Set##Name(fmi2Component instance, const fmi2ValueReference vr[], size_t nvr, \
                           const Type[]) {                                                    \
    if (instance == nullptr) return fmi2Error;                                                \
    Component* c = component(instance);                                                       \
    return result(c, c->core.no_variables_of_type("fmi2Set" #Name, #Name, vr, nvr));          \
  }
VSI_NO_VARIABLES(Integer, fmi2Integer)
VSI_NO_VARIABLES(Boolean, fmi2Boolean)
VSI_NO_VARIABLES(String, fmi2String)
#undef VSI_NO_VARIABLES

fmi2Status fmi2GetFMUstate(fmi2Component instance, fmi2FMUstate* FMUstate) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.get_state("fmi2GetFMUstate", FMUstate));
}

fmi2Status fmi2SetFMUstate(fmi2Component instance, fmi2FMUstate FMUstate) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.set_state("fmi2SetFMUstate", FMUstate));
}

fmi2Status fmi2FreeFMUstate(fmi2Component instance, fmi2FMUstate* FMUstate) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.free_state("fmi2FreeFMUstate", FMUstate));
}

// FMUstate is the handle itself and size receives the answer; both go unchecked to the core, which
// gets the call's name for its messages.
fmi2Status fmi2SerializedFMUstateSize(fmi2Component instance, fmi2FMUstate FMUstate, size_t* size) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.state_size("fmi2SerializedFMUstateSize", FMUstate, size));
}

fmi2Status fmi2SerializeFMUstate(fmi2Component instance, fmi2FMUstate FMUstate,
                                 fmi2Byte serializedState[], size_t size) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  // The core works on uint8_t for both FMI versions. The cast changes the pointer type alone and
  // copies nothing.
  return result(c, c->core.serialize_state("fmi2SerializeFMUstate", FMUstate,
                                           reinterpret_cast<std::uint8_t*>(serializedState), size));
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component instance, const fmi2Byte serializedState[],
                                   size_t size, fmi2FMUstate* FMUstate) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.deserialize_state("fmi2DeSerializeFMUstate",
                                             reinterpret_cast<const std::uint8_t*>(serializedState),
                                             size, FMUstate));
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component instance, const fmi2ValueReference[], size_t,
                                        const fmi2ValueReference[], size_t, const fmi2Real[],
                                        fmi2Real[]) {
  return refuse(instance, "fmi2GetDirectionalDerivative", kNoDerivatives);
}

// This and the following model exchange functions ignore their other arguments and write no
// outputs, so an importer must not read its buffers after the fmi2Error.
fmi2Status fmi2EnterEventMode(fmi2Component instance) {
  return refuse(instance, "fmi2EnterEventMode", kNoModelExchange);
}

fmi2Status fmi2NewDiscreteStates(fmi2Component instance, fmi2EventInfo*) {
  return refuse(instance, "fmi2NewDiscreteStates", kNoModelExchange);
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component instance) {
  return refuse(instance, "fmi2EnterContinuousTimeMode", kNoModelExchange);
}

fmi2Status fmi2CompletedIntegratorStep(fmi2Component instance, fmi2Boolean, fmi2Boolean*,
                                       fmi2Boolean*) {
  return refuse(instance, "fmi2CompletedIntegratorStep", kNoModelExchange);
}

fmi2Status fmi2SetTime(fmi2Component instance, fmi2Real) {
  return refuse(instance, "fmi2SetTime", kNoModelExchange);
}

fmi2Status fmi2SetContinuousStates(fmi2Component instance, const fmi2Real[], size_t) {
  return refuse(instance, "fmi2SetContinuousStates", kNoModelExchange);
}

fmi2Status fmi2GetDerivatives(fmi2Component instance, fmi2Real[], size_t) {
  return refuse(instance, "fmi2GetDerivatives", kNoModelExchange);
}

fmi2Status fmi2GetEventIndicators(fmi2Component instance, fmi2Real[], size_t) {
  return refuse(instance, "fmi2GetEventIndicators", kNoModelExchange);
}

fmi2Status fmi2GetContinuousStates(fmi2Component instance, fmi2Real[], size_t) {
  return refuse(instance, "fmi2GetContinuousStates", kNoModelExchange);
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component instance, fmi2Real[], size_t) {
  return refuse(instance, "fmi2GetNominalsOfContinuousStates", kNoModelExchange);
}

fmi2Status fmi2SetRealInputDerivatives(fmi2Component instance, const fmi2ValueReference[], size_t,
                                       const fmi2Integer[], const fmi2Real[]) {
  return refuse(instance, "fmi2SetRealInputDerivatives",
                "the FMU cannot interpolate inputs (canInterpolateInputs=\"false\")");
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component instance, const fmi2ValueReference[], size_t,
                                        const fmi2Integer[], fmi2Real[]) {
  return refuse(instance, "fmi2GetRealOutputDerivatives",
                "the FMU provides no output derivatives (maxOutputDerivativeOrder=\"0\")");
}

// The importer's point and step size go to the core unchanged. The last argument, about states
// before the current point, is not used.
fmi2Status fmi2DoStep(fmi2Component instance, fmi2Real currentCommunicationPoint,
                      fmi2Real communicationStepSize, fmi2Boolean) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  return result(c, c->core.do_step("fmi2DoStep", currentCommunicationPoint, communicationStepSize));
}

fmi2Status fmi2CancelStep(fmi2Component instance) {
  return refuse(instance, "fmi2CancelStep",
                "every fmi2DoStep finishes before it returns; there is no step to cancel");
}

fmi2Status fmi2GetStatus(fmi2Component instance, const fmi2StatusKind, fmi2Status*) {
  return refuse(instance, "fmi2GetStatus", "every fmi2DoStep finishes before it returns");
}

fmi2Status fmi2GetRealStatus(fmi2Component instance, const fmi2StatusKind s, fmi2Real* value) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  // The kind is checked before the pointer, so a wrong kind is reported even when value is null
  // too. The message shows the number, for example 0 for fmi2DoStepStatus.
  if (s != fmi2LastSuccessfulTime) {
    return result(c, c->core.fail("fmi2GetRealStatus: status kind %d has no Real value; only "
                                  "fmi2LastSuccessfulTime has",
                                  static_cast<int>(s)));
  }
  if (value == nullptr) return result(c, c->core.fail("fmi2GetRealStatus: value is NULL"));
  *value = c->core.time();
  return fmi2OK;
}

fmi2Status fmi2GetIntegerStatus(fmi2Component instance, const fmi2StatusKind, fmi2Integer*) {
  return refuse(instance, "fmi2GetIntegerStatus", "no status kind has an Integer value");
}

fmi2Status fmi2GetBooleanStatus(fmi2Component instance, const fmi2StatusKind s,
                                fmi2Boolean* value) {
  if (instance == nullptr) return fmi2Error;
  Component* c = component(instance);
  // Mirrors fmi2GetRealStatus with fmi2Terminated as the one kind that has a value; *value stays
  // unwritten on both refusals.
  if (s != fmi2Terminated) {
    return result(c, c->core.fail("fmi2GetBooleanStatus: status kind %d has no Boolean value; "
                                  "only fmi2Terminated has",
                                  static_cast<int>(s)));
  }
  if (value == nullptr) return result(c, c->core.fail("fmi2GetBooleanStatus: value is NULL"));
  *value = fmi2False;  // the FMU never asks the master to stop
  return fmi2OK;
}

fmi2Status fmi2GetStringStatus(fmi2Component instance, const fmi2StatusKind, fmi2String*) {
  return refuse(instance, "fmi2GetStringStatus", "every fmi2DoStep finishes before it returns");
}

}  // extern "C"
