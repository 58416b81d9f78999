// A test double of an FMU's binary, FMI 3.0 and 2.0 at once: the functions
// the FMU host calls, each appending its name to the file $VSI_FMI_CALLS
// (one per line), so a test sees the host's calls in their order. What
// doStep does comes from $VSI_FMI_DOSTEP: "ok" (the default), "error", or
// "terminate" (the FMU asks to end the simulation); $VSI_FMI_EXIT=error
// makes the exit from initialisation fail. Outputs are zero.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmu/fmi/fmi2.h"
#include "fmu/fmi/fmi3.h"

namespace {

// The value is never read; the address merely gives the host a non-null instance, the same one for
// both FMI versions.
int g_instance = 0;  // the address handed out as the instance

// Opens, appends and closes on each call, so a line is in the file by the time the call returns
// and the order of lines is the order of calls. Lines of earlier runs stay, so a test has to
// remove the file between cases. Without the variable, or if the file cannot be opened, the call
// simply goes unrecorded.
void record(const char* call) {
  const char* path = std::getenv("VSI_FMI_CALLS");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", call);
    std::fclose(f);
  }
}

// An unset variable equals no value, which is what makes "ok" the default. The environment is read
// afresh each time, so a test can change the behaviour between instances without reloading
// anything.
bool is(const char* variable, const char* value) {
  const char* v = std::getenv(variable);
  return v != nullptr && std::strcmp(v, value) == 0;
}

}  // namespace

extern "C" {

fmi3Instance fmi3InstantiateCoSimulation(fmi3String, fmi3String, fmi3String, fmi3Boolean,
                                         fmi3Boolean, fmi3Boolean, fmi3Boolean,
                                         const fmi3ValueReference[], size_t,
                                         fmi3InstanceEnvironment, fmi3LogMessageCallback,
                                         fmi3IntermediateUpdateCallback) {
  record("fmi3InstantiateCoSimulation");
  return &g_instance;
}
fmi3Status fmi3EnterInitializationMode(fmi3Instance, fmi3Boolean, fmi3Float64, fmi3Float64,
                                       fmi3Boolean, fmi3Float64) {
  record("fmi3EnterInitializationMode");
  return fmi3OK;
}
fmi3Status fmi3ExitInitializationMode(fmi3Instance) {
  record("fmi3ExitInitializationMode");
  return is("VSI_FMI_EXIT", "error") ? fmi3Error : fmi3OK;
}
fmi3Status fmi3SetFloat64(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Float64[],
                          size_t) {
  record("fmi3SetFloat64");
  return fmi3OK;
}
fmi3Status fmi3GetFloat64(fmi3Instance, const fmi3ValueReference[], size_t nvr,
                          fmi3Float64 values[], size_t) {
  record("fmi3GetFloat64");
  // The host reads these values after a good step, so they must be defined.
  for (size_t i = 0; i < nvr; ++i) values[i] = 0.0;
  return fmi3OK;
}
fmi3Status fmi3DoStep(fmi3Instance, fmi3Float64, fmi3Float64, fmi3Boolean,
                      fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                      fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime) {
  record("fmi3DoStep");
  *eventHandlingNeeded = false;
  *terminateSimulation = is("VSI_FMI_DOSTEP", "terminate");
  *earlyReturn = false;
  *lastSuccessfulTime = 0.0;
  // A termination request still returns fmi3OK, because in FMI 3.0 the flag set above carries it;
  // only "error" changes the status.
  return is("VSI_FMI_DOSTEP", "error") ? fmi3Error : fmi3OK;
}
fmi3Status fmi3Terminate(fmi3Instance) {
  record("fmi3Terminate");
  return fmi3OK;
}
// The instance is a static variable, so there is nothing to release, and the call is just
// recorded.
void fmi3FreeInstance(fmi3Instance) {
  record("fmi3FreeInstance");
}

fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String,
                              const fmi2CallbackFunctions*, fmi2Boolean, fmi2Boolean) {
  record("fmi2Instantiate");
  return &g_instance;
}
fmi2Status fmi2SetupExperiment(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean,
                               fmi2Real) {
  record("fmi2SetupExperiment");
  return fmi2OK;
}
fmi2Status fmi2EnterInitializationMode(fmi2Component) {
  record("fmi2EnterInitializationMode");
  return fmi2OK;
}
fmi2Status fmi2ExitInitializationMode(fmi2Component) {
  record("fmi2ExitInitializationMode");
  return is("VSI_FMI_EXIT", "error") ? fmi2Error : fmi2OK;
}
fmi2Status fmi2SetReal(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[]) {
  record("fmi2SetReal");
  return fmi2OK;
}
fmi2Status fmi2GetReal(fmi2Component, const fmi2ValueReference[], size_t nvr, fmi2Real value[]) {
  record("fmi2GetReal");
  for (size_t i = 0; i < nvr; ++i) value[i] = 0.0;
  return fmi2OK;
}
fmi2Status fmi2DoStep(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean) {
  record("fmi2DoStep");
  // FMI 2.0's doStep has no output for a termination request. It is signalled by fmi2Discard,
  // after which the host asks for the reason through fmi2GetBooleanStatus.
  if (is("VSI_FMI_DOSTEP", "terminate")) return fmi2Discard;
  return is("VSI_FMI_DOSTEP", "error") ? fmi2Error : fmi2OK;
}
fmi2Status fmi2GetBooleanStatus(fmi2Component, const fmi2StatusKind s, fmi2Boolean* value) {
  // True needs both the question about fmi2Terminated and the "terminate" setting; any other
  // status kind is answered with false. The query itself succeeds either way.
  record("fmi2GetBooleanStatus");
  *value = s == fmi2Terminated && is("VSI_FMI_DOSTEP", "terminate") ? fmi2True : fmi2False;
  return fmi2OK;
}
fmi2Status fmi2Terminate(fmi2Component) {
  record("fmi2Terminate");
  return fmi2OK;
}
void fmi2FreeInstance(fmi2Component) {
  record("fmi2FreeInstance");
}

}  // extern "C"
