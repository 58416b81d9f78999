// The FMI 3.0 co-simulation binary: every FMI 3.0 function, each checking
// its pointers, calling the version-neutral instance and reporting a
// refusal through the importer's logMessage callback.
//
// Model exchange, scheduled execution, event mode, clocks and derivatives
// are not offered; their functions refuse with a message.
#if defined(_WIN32)
#define FMI3_EXPORT __declspec(dllexport)
#else
// Default visibility keeps a symbol exported even when the library is compiled with hidden
// visibility, which is what dllexport achieves on Windows. The macro is defined ahead of the
// includes so that declarations in the headers below can pick it up; defined after them, it would
// come too late.
#define FMI3_EXPORT __attribute__((visibility("default")))
#endif

#include <cstdio>
#include <cstring>

#include "fmu/fmi/fmi3.h"
#include "fmu/model/heap.h"
#include "fmu/model/instance.h"
#include "fmu/model/log_categories.h"
#include "fmu/model/variables.h"

namespace {

using vsi::fmu::Instance;

// The object behind the opaque fmi3Instance handle: the version-neutral core plus what is needed
// to reach the importer's logger. fmi3InstantiateCoSimulation creates it and fmi3FreeInstance
// destroys it.
struct Component {
  // Its calls report success as a bool. A failed one leaves its text in error(), a successful one
  // may leave a notice, and result() turns both into an fmi3Status and a log line.
  Instance core;
  // A copy, so the importer's string need not outlive the instantiate call. It holds 127
  // characters and the terminator; a name of 200 characters keeps its first 127.
  char name[128] = {};
  // Opaque to the FMU: stored as given and handed back as the first argument of the log callback.
  fmi3InstanceEnvironment environment = nullptr;
  // May be null, in which case log_to() drops messages and the returned statuses stay the same.
  fmi3LogMessageCallback log = nullptr;
  bool logging_on = false;
};

// A refusal (error status) unless told otherwise.
void log_to(fmi3LogMessageCallback log, fmi3InstanceEnvironment env, const char* name,
            const char* message, fmi3Status status = fmi3Error,
            const char* category = vsi::fmu::kLogRefusals.name) {
  // An importer may pass no logger. Checking here spares the callers the test, including those
  // that run before a Component exists.
  if (log == nullptr) return;
  char line[640];
  // The message goes in as a %s argument, so a percent sign inside it is not read as a format.
  // snprintf cuts the line at 639 characters and still terminates it; a stored name of 127
  // characters and the ": " leave 510 for the message.
  std::snprintf(line, sizeof line, "%s: %s", name, message);
  // The line lives on this stack frame, so a callback that wants to keep the text must copy it
  // before it returns.
  log(env, status, category, line);
}

// fmi3OK when ok, after a notice the call left, if any, went to the logger;
// otherwise the instance's message goes to its logger.
fmi3Status result(Component* c, bool ok) {
  if (ok) {
    // A notice does not make the call fail: it is logged with fmi3OK under the grid category, and
    // the importer still gets fmi3OK. It is fetched on success alone, so a failed call logs its
    // error and nothing else from here.
    if (const char* notice = c->core.take_notice()) {
      log_to(c->log, c->environment, c->name, notice, fmi3OK, vsi::fmu::kLogGrid.name);
    }
    return fmi3OK;
  }
  // Relies on the failing call having set error() already. In result(c, c->core.fail(...)) this
  // holds because the argument is evaluated before the body of result() runs.
  log_to(c->log, c->environment, c->name, c->core.error());
  return fmi3Error;
}

// The cast is valid because the handle was made from a Component* in fmi3InstantiateCoSimulation.
// A null handle stays null here, so callers that dereference the result test the handle first.
Component* component(fmi3Instance instance) {
  return static_cast<Component*>(instance);
}

// Shared body of the functions for features the FMU lacks. It looks at the handle and nothing
// else, so those functions leave their other parameters unnamed and write no output argument. A
// null handle has no logger to reach and gives a bare fmi3Error; otherwise the call name and the
// reason go through not_offered() to the logger.
fmi3Status refuse(fmi3Instance instance, const char* call, const char* what) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.not_offered(call, what));
}

constexpr const char* kNoModelExchange = "the FMU offers co-simulation only, not model exchange";
// Quotes the hasEventMode attribute of the model description, so the text and that attribute have
// to change together.
constexpr const char* kNoEventMode =
    "the FMU has no event mode (hasEventMode=\"false\"); each doStep is one call of the block";
constexpr const char* kNoClocks = "the FMU has no clocks";
constexpr const char* kNoDerivatives = "the FMU provides no partial derivatives";

// Reports a failure while there is no Component yet, hence the logger and environment come
// straight from the caller's arguments. The null it returns is how an instantiate function signals
// failure, as it has no status to return. A null name is replaced because formatting a null string
// with %s is undefined.
fmi3Instance instantiate_failed(fmi3LogMessageCallback log, fmi3InstanceEnvironment env,
                                const char* name, const char* message) {
  log_to(log, env, name != nullptr ? name : "(no instance name)", message);
  return nullptr;
}

}  // namespace

extern "C" {

// Needs no instance, so an importer can ask before instantiating. The string is a literal: it
// stays valid and must not be freed.
const char* fmi3GetVersion(void) {
  return "3.0";
}

// Checks the whole category list before storing anything, so one unknown name refuses the call and
// leaves the earlier setting in place.
fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                               const fmi3String categories[]) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  // A null array is acceptable with a count of zero, where the loop below reads nothing.
  if (nCategories > 0 && categories == nullptr) {
    return result(c, c->core.fail("fmi3SetDebugLogging: categories is NULL"));
  }
  for (size_t i = 0; i < nCategories; ++i) {
    // The null test comes first, so is_log_category() receives a real string.
    if (categories[i] == nullptr || !vsi::fmu::is_log_category(categories[i])) {
      return result(c, c->core.fail("fmi3SetDebugLogging: unknown log category '%s' (the FMU "
                                    "has logStatusError and logCommunicationGrid)",
                                    categories[i] != nullptr ? categories[i] : "(NULL)"));
    }
  }
  c->logging_on = loggingOn;
  return fmi3OK;
}

// Fails for any arguments; the name, environment and logger are used just to deliver the message.
fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String, fmi3String,
                                          fmi3Boolean, fmi3Boolean,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage) {
  return instantiate_failed(logMessage, instanceEnvironment, instanceName,
                            "fmi3InstantiateModelExchange: the FMU offers co-simulation only");
}

fmi3Instance fmi3InstantiateCoSimulation(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String, fmi3Boolean,
    fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean, const fmi3ValueReference[],
    size_t nRequiredIntermediateVariables, fmi3InstanceEnvironment instanceEnvironment,
    fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback) {
  // Room for the two refusals that carry values from the importer; the others pass literals.
  char message[400];
  // Tested first because the later refusals log under this name. Passing nullptr on makes
  // instantiate_failed() use its placeholder.
  if (instanceName == nullptr) {
    return instantiate_failed(logMessage, instanceEnvironment, nullptr,
                              "fmi3InstantiateCoSimulation: instanceName is NULL");
  }
  // strcmp must not see a null token, so the null test has to stay on the left of the ||.
  if (instantiationToken == nullptr ||
      std::strcmp(instantiationToken, vsi::fmu::kInstantiationToken) != 0) {
    // The precision in %.80s caps what is quoted from the importer, so a very long token cannot
    // push the expected one and the hint out of the buffer.
    std::snprintf(message, sizeof message,
                  "fmi3InstantiateCoSimulation: instantiationToken '%.80s' is not this "
                  "binary's %s (model description and binary from different builds?)",
                  instantiationToken != nullptr ? instantiationToken : "(NULL)",
                  vsi::fmu::kInstantiationToken);
    return instantiate_failed(logMessage, instanceEnvironment, instanceName, message);
  }
  // Refused here rather than at the first fmi3EnterEventMode, so an importer planning on events
  // learns of it before the simulation starts.
  if (eventModeUsed) {
    return instantiate_failed(logMessage, instanceEnvironment, instanceName,
                              "fmi3InstantiateCoSimulation: eventModeUsed is true, but the FMU "
                              "has no event mode");
  }
  // Zero is the one count accepted, which is why the array of references and the intermediate
  // update callback can stay unnamed and unread.
  if (nRequiredIntermediateVariables != 0) {
    std::snprintf(message, sizeof message,
                  "fmi3InstantiateCoSimulation: nRequiredIntermediateVariables is %zu, but the "
                  "FMU provides no intermediate update",
                  nRequiredIntermediateVariables);
    return instantiate_failed(logMessage, instanceEnvironment, instanceName, message);
  }
  // Allocation comes after the argument checks, so their early returns have nothing to release.
  // Failure shows as null and is reported like the other refusals.
  Component* c = vsi::fmu::create<Component>();
  if (c == nullptr) {
    return instantiate_failed(logMessage, instanceEnvironment, instanceName,
                              "fmi3InstantiateCoSimulation: out of memory");
  }
  // Bounded by the size of the field, so an overlong name is cut and still terminated.
  std::snprintf(c->name, sizeof c->name, "%s", instanceName);
  c->environment = instanceEnvironment;
  c->log = logMessage;
  c->logging_on = loggingOn;
  // Ownership passes to the importer, which gives the instance back through fmi3FreeInstance.
  return c;
}

fmi3Instance fmi3InstantiateScheduledExecution(fmi3String instanceName, fmi3String, fmi3String,
                                               fmi3Boolean, fmi3Boolean,
                                               fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage,
                                               fmi3ClockUpdateCallback, fmi3LockPreemptionCallback,
                                               fmi3UnlockPreemptionCallback) {
  return instantiate_failed(logMessage, instanceEnvironment, instanceName,
                            "fmi3InstantiateScheduledExecution: the FMU offers co-simulation only");
}

// The handle is dead afterwards and must not be passed to another function. With a void return
// there is no status to report.
void fmi3FreeInstance(fmi3Instance instance) {
  vsi::fmu::destroy(component(instance));
}

// Of the times and flags given, startTime alone is passed on; tolerance and stop time are ignored.
// The start is the origin of the block's grid: with a start of 10 and dt = 1e-6, the time 10 +
// 3e-6 is grid point 3.
fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean, fmi3Float64,
                                       fmi3Float64 startTime, fmi3Boolean, fmi3Float64) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  constexpr const char* call = "fmi3EnterInitializationMode";
  return result(c, c->core.enter_initialization(call, startTime));
}

// Ends initialisation and leaves the instance in step mode, with no fmi3EnterStepMode call in
// between.
fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.exit_initialization("fmi3ExitInitializationMode"));
}

fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
  return refuse(instance, "fmi3EnterEventMode", kNoEventMode);
}

// Does not release the instance; fmi3FreeInstance is still needed.
fmi3Status fmi3Terminate(fmi3Instance instance) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.terminate("fmi3Terminate"));
}

// Resets the core alone: the name, environment, logger and logging flag in the Component survive,
// so the same handle goes on logging as before. core.reset() has no result that is looked at,
// hence the plain fmi3OK.
fmi3Status fmi3Reset(fmi3Instance instance) {
  if (instance == nullptr) return fmi3Error;
  component(instance)->core.reset();
  return fmi3OK;
}

// Both counts are passed on because FMI 3 counts values apart from references: an array variable
// takes one reference but several values. The call name goes along for use in messages.
fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                          size_t nValueReferences, fmi3Float64 values[], size_t nValues) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(
      c, c->core.get_float64("fmi3GetFloat64", valueReferences, nValueReferences, values, nValues));
}

// Mirror of fmi3GetFloat64 with the values as input; here too both counts go to the core.
fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                          size_t nValueReferences, const fmi3Float64 values[], size_t nValues) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(
      c, c->core.set_float64("fmi3SetFloat64", valueReferences, nValueReferences, values, nValues));
}

// Access with the types the FMU has no variables of.
#define VSI_NO_VARIABLES(Name, Type)                                                          \
  fmi3Status fmi3Get##Name(fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                           size_t nValueReferences, Type[], size_t) {                         \
    if (instance == nullptr) return fmi3Error;                                                \
    Component* c = component(instance);                                                       \
    return result(c, c->core.no_variables_of_type("fmi3Get" #Name, #Name, valueReferences,    \
                                                  nValueReferences));                         \
  }                                                                                           \
  fmi3Status fmi3Set##Name(fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                           size_t nValueReferences, const Type[], size_t) {                   \
    if (instance == nullptr) return fmi3Error;                                                \
    Component* c = component(instance);                                                       \
    return result(c, c->core.no_variables_of_type("fmi3Set" #Name, #Name, valueReferences,    \
                                                  nValueReferences));                         \
  }
// One use defines a getter and a setter. For Float32 the # operator yields "fmi3GetFloat32" and
// "Float32" for the message. The value array and its count are unnamed, so nothing is read from or
// written to them. Binary and Clock follow by hand because their signatures differ.
VSI_NO_VARIABLES(Float32, fmi3Float32)
VSI_NO_VARIABLES(Int8, fmi3Int8)
VSI_NO_VARIABLES(UInt8, fmi3UInt8)
VSI_NO_VARIABLES(Int16, fmi3Int16)
VSI_NO_VARIABLES(UInt16, fmi3UInt16)
VSI_NO_VARIABLES(Int32, fmi3Int32)
VSI_NO_VARIABLES(UInt32, fmi3UInt32)
VSI_NO_VARIABLES(Int64, fmi3Int64)
VSI_NO_VARIABLES(UInt64, fmi3UInt64)
VSI_NO_VARIABLES(Boolean, fmi3Boolean)
VSI_NO_VARIABLES(String, fmi3String)
#undef VSI_NO_VARIABLES

fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                         size_t nValueReferences, size_t[], fmi3Binary[], size_t) {
  // Not made by the macro because binary access has an extra array of value sizes, which is left
  // untouched like the values.
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.no_variables_of_type("fmi3GetBinary", "Binary", valueReferences,
                                                nValueReferences));
}

fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                         size_t nValueReferences, const size_t[], const fmi3Binary[], size_t) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.no_variables_of_type("fmi3SetBinary", "Binary", valueReferences,
                                                nValueReferences));
}

// Clock access has no separate value count, so it does not fit the macro either.
fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                        size_t nValueReferences, fmi3Clock[]) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(
      c, c->core.no_variables_of_type("fmi3GetClock", "Clock", valueReferences, nValueReferences));
}

fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                        size_t nValueReferences, const fmi3Clock[]) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(
      c, c->core.no_variables_of_type("fmi3SetClock", "Clock", valueReferences, nValueReferences));
}

// Gives the count that fmi3GetVariableDependencies requires as its nDependencies, so an importer
// calls this one first.
fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance,
                                               fmi3ValueReference valueReference,
                                               size_t* nDependencies) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.dependencies("fmi3GetNumberOfVariableDependencies", valueReference,
                                        nDependencies));
}

fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference dependent,
                                       size_t[], fmi3ValueReference[], size_t[],
                                       fmi3DependencyKind[], size_t nDependencies) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  constexpr const char* call = "fmi3GetVariableDependencies";
  size_t count = 0;
  // The lookup has already left its message in the core, so passing false is enough to get it
  // logged.
  if (!c->core.dependencies(call, dependent, &count)) return result(c, false);
  // The count must match exactly; a larger one is refused as well as a smaller one. With a count
  // of 2, passing 3 fails and the message shows both numbers.
  if (nDependencies != count) {
    return result(c, c->core.fail("%s: nDependencies is %zu, but output %u has %zu", call,
                                  nDependencies, dependent, count));
  }
  return fmi3OK;
}

// Takes the address of the state handle, so the core can hand a state back through it;
// fmi3SetFMUState takes the handle itself. A state obtained here is released with
// fmi3FreeFMUState.
fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.get_state("fmi3GetFMUState", FMUState));
}

fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.set_state("fmi3SetFMUState", FMUState));
}

// Takes the address of the handle, as fmi3GetFMUState does, not the handle itself.
fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.free_state("fmi3FreeFMUState", FMUState));
}

// Comes before fmi3SerializeFMUState: the importer allocates a buffer of this size and passes it
// there.
fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t* size) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c, c->core.state_size("fmi3SerializedFMUStateSize", FMUState, size));
}

// The buffer belongs to the importer. Its size is passed along so that the core can compare it
// with what the state needs.
fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState,
                                 fmi3Byte serializedState[], size_t size) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(c,
                c->core.serialize_state("fmi3SerializeFMUState", FMUState, serializedState, size));
}

// The reverse of fmi3SerializeFMUState. It yields a state handle and does not itself make that
// state current; that takes fmi3SetFMUState.
fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[],
                                   size_t size, fmi3FMUState* FMUState) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  return result(
      c, c->core.deserialize_state("fmi3DeserializeFMUState", serializedState, size, FMUState));
}

fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                        const fmi3ValueReference[], size_t, const fmi3Float64[],
                                        size_t, fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetDirectionalDerivative", kNoDerivatives);
}

fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                    const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                    fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetAdjointDerivative", kNoDerivatives);
}

// Configuration mode exists for changing structural parameters, so without any there is nothing to
// enter; the exit function gives the same reason.
fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
  return refuse(instance, "fmi3EnterConfigurationMode", "the FMU has no structural parameters");
}

fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
  return refuse(instance, "fmi3ExitConfigurationMode", "the FMU has no structural parameters");
}

// The interval and shift functions, getters and setters alike, refuse with the clock message. The
// getters leave their arrays unwritten, so an importer must look at the status before reading
// them.
fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                  fmi3Float64[], fmi3IntervalQualifier[]) {
  return refuse(instance, "fmi3GetIntervalDecimal", kNoClocks);
}

fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                   fmi3UInt64[], fmi3UInt64[], fmi3IntervalQualifier[]) {
  return refuse(instance, "fmi3GetIntervalFraction", kNoClocks);
}

fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t,
                               fmi3Float64[]) {
  return refuse(instance, "fmi3GetShiftDecimal", kNoClocks);
}

fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                fmi3UInt64[], fmi3UInt64[]) {
  return refuse(instance, "fmi3GetShiftFraction", kNoClocks);
}

fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                  const fmi3Float64[]) {
  return refuse(instance, "fmi3SetIntervalDecimal", kNoClocks);
}

fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                   const fmi3UInt64[], const fmi3UInt64[]) {
  return refuse(instance, "fmi3SetIntervalFraction", kNoClocks);
}

fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference[], size_t,
                               const fmi3Float64[]) {
  return refuse(instance, "fmi3SetShiftDecimal", kNoClocks);
}

fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                const fmi3UInt64[], const fmi3UInt64[]) {
  return refuse(instance, "fmi3SetShiftFraction", kNoClocks);
}

fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) {
  return refuse(instance, "fmi3EvaluateDiscreteStates", kNoEventMode);
}

// The flags and the next event time are not written, so their contents mean nothing after this
// call.
fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                    fmi3Boolean*, fmi3Boolean*, fmi3Float64*) {
  return refuse(instance, "fmi3UpdateDiscreteStates", kNoEventMode);
}

// From here to fmi3GetNumberOfContinuousStates the functions belong to model exchange and share
// one reason.
fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
  return refuse(instance, "fmi3EnterContinuousTimeMode", kNoModelExchange);
}

fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean, fmi3Boolean*,
                                       fmi3Boolean*) {
  return refuse(instance, "fmi3CompletedIntegratorStep", kNoModelExchange);
}

fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64) {
  return refuse(instance, "fmi3SetTime", kNoModelExchange);
}

fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64[], size_t) {
  return refuse(instance, "fmi3SetContinuousStates", kNoModelExchange);
}

fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetContinuousStateDerivatives", kNoModelExchange);
}

fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetEventIndicators", kNoModelExchange);
}

fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetContinuousStates", kNoModelExchange);
}

fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetNominalsOfContinuousStates", kNoModelExchange);
}

// Refuses rather than reporting zero, and does not write the count.
fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t*) {
  return refuse(instance, "fmi3GetNumberOfEventIndicators", kNoModelExchange);
}

fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t*) {
  return refuse(instance, "fmi3GetNumberOfContinuousStates", kNoModelExchange);
}

// Refused even though the instance may already be in step mode: the message tells the importer
// that the call is unnecessary, not that stepping is unavailable.
fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
  return refuse(instance, "fmi3EnterStepMode",
                "the FMU has no event mode; it is in step mode from "
                "fmi3ExitInitializationMode on");
}

fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference[], size_t,
                                    const fmi3Int32[], fmi3Float64[], size_t) {
  return refuse(instance, "fmi3GetOutputDerivatives",
                "the FMU provides no output derivatives (maxOutputDerivativeOrder=\"0\")");
}

// Advances the block over one communication step. The output pointers are checked before the core
// is called, so a null one is refused without the block having moved, and the importer can repeat
// the call with the same time.
fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                      fmi3Float64 communicationStepSize, fmi3Boolean,
                      fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                      fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime) {
  if (instance == nullptr) return fmi3Error;
  Component* c = component(instance);
  constexpr const char* call = "fmi3DoStep";
  // Picks the first null pointer in parameter order, or null when all four are present. With both
  // earlyReturn and lastSuccessfulTime null, the message names earlyReturn.
  const char* null_arg = eventHandlingNeeded == nullptr   ? "eventHandlingNeeded"
                         : terminateSimulation == nullptr ? "terminateSimulation"
                         : earlyReturn == nullptr         ? "earlyReturn"
                         : lastSuccessfulTime == nullptr  ? "lastSuccessfulTime"
                                                          : nullptr;
  if (null_arg != nullptr) return result(c, c->core.fail("%s: %s is NULL", call, null_arg));
  // The core receives the start and length of the step, not its end. Under grid_point() in grid.h,
  // a point at 1.5e-6 with start 0 and dt = 1e-6 stands for 2 calls, those at 0 and 1e-6.
  const bool ok = c->core.do_step(call, currentCommunicationPoint, communicationStepSize);
  // Outputs are written on success alone; after a failed step they keep what the importer had in
  // them. The three flags are constant because the FMU has no events and does not end a step
  // early.
  if (ok) {
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    // The grid point reached, which differs from t + h by rounding, or by
    // up to a block step for a point off the grid.
    *lastSuccessfulTime = c->core.time();
  }
  // Handles both outcomes: a failure logs its error, while a step that went through may still log
  // a notice left by do_step().
  return result(c, ok);
}

// Model partitions belong to scheduled execution, whose instantiate function here returns null, so
// the refusal reaches co-simulation instances.
fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference, fmi3Float64) {
  return refuse(instance, "fmi3ActivateModelPartition",
                "the FMU offers co-simulation only, not scheduled execution");
}

}  // extern "C"
