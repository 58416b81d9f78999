// The binary of an FMU (FMI 3.0 and 2.0 alike) that steps the block core
// and, from t = 1 ms on, answers doStep as VSI_FMI_STATUS says: `warning`
// (valid outputs with a warning status), `terminate` (it asks the importer
// to end the simulation), `discard` or `error`. Packed by the tests with
// the real FMUs' model descriptions. The importer sets all six inputs in
// one call and gets all six outputs in one call, in port order; parameter
// sets are accepted and ignored.
#include <cstdlib>
#include <cstring>

#include "block/core.h"
#include "fmu/fmi/fmi2.h"
#include "fmu/fmi/fmi3.h"

namespace {

// The first three let the block step and leave fresh outputs; discard and error refuse before the
// block is called.
enum class Answer { ok, warning, terminate, discard, error };

// One layout serves both FMI versions: the 3.0 entry points fill env3 and log3, the 2.0 ones
// callbacks2, and the rest is shared. Both arrays keep the importer's port order, so they are
// copied whole without looking at value references.
struct Model {
  vsi::BlockState state = vsi::load_values();
  double in[6] = {};
  double out[6] = {};
  Answer answer = Answer::ok;
  fmi3InstanceEnvironment env3 = nullptr;
  fmi3LogMessageCallback log3 = nullptr;
  fmi2CallbackFunctions callbacks2{};
  // FMI 2.0's doStep has no terminate argument, so the request waits here until
  // fmi2GetBooleanStatus asks for it.
  bool terminated = false;
};

// Static storage: every instantiate() hands out this same address and resets what an earlier one
// left, so one instance can be in use at a time.
Model the_model;

// The match is exact and case-sensitive; an unset variable or any other text, such as "Warning",
// gives ok.
Answer answer_from_environment() {
  const char* s = std::getenv("VSI_FMI_STATUS");
  if (s == nullptr) return Answer::ok;
  if (std::strcmp(s, "warning") == 0) return Answer::warning;
  if (std::strcmp(s, "terminate") == 0) return Answer::terminate;
  if (std::strcmp(s, "discard") == 0) return Answer::discard;
  if (std::strcmp(s, "error") == 0) return Answer::error;
  return Answer::ok;
}

Model* instantiate() {
  // Starts block state, inputs, outputs and the terminate flag afresh. It clears the callbacks
  // too, so callers store theirs after this returns.
  the_model = Model{};
  the_model.answer = answer_from_environment();
  return &the_model;
}

// The step's answer: the block stepped unless it refuses.
Answer step(Model& m, double t, double dt) {
  // t is the start of the step: with dt = 0.4 ms the steps at 0, 0.4 and 0.8 ms answer ok,
  // although the last one ends past 1 ms, and the step at 1.2 ms is the first to give the chosen
  // answer.
  const Answer a = t >= 1e-3 ? m.answer : Answer::ok;
  // Returning here leaves the block's state and m.out as the last completed step left them.
  if (a == Answer::discard || a == Answer::error) return a;
  vsi::step(m.state, t, dt, m.in, m.out);
  return a;
}

const char* message_of(Answer a) {
  switch (a) {
    case Answer::warning:
      return "fixture warning";
    case Answer::terminate:
      return "fixture asks to stop";
    case Answer::discard:
      return "fixture discards the step";
    case Answer::error:
      return "fixture error";
    case Answer::ok:
      break;
  }
  return "";
}

}  // namespace

extern "C" {

// FMI 3.0
fmi3Instance fmi3InstantiateCoSimulation(fmi3String, fmi3String, fmi3String, fmi3Boolean,
                                         fmi3Boolean, fmi3Boolean, fmi3Boolean,
                                         const fmi3ValueReference[], size_t,
                                         fmi3InstanceEnvironment env, fmi3LogMessageCallback log,
                                         fmi3IntermediateUpdateCallback) {
  Model* m = instantiate();
  m->env3 = env;
  m->log3 = log;
  return m;
}
// Nothing to release, as the instance is the static the_model.
void fmi3FreeInstance(fmi3Instance) {}
fmi3Status fmi3EnterInitializationMode(fmi3Instance, fmi3Boolean, fmi3Float64, fmi3Float64,
                                       fmi3Boolean, fmi3Float64) {
  return fmi3OK;
}
fmi3Status fmi3ExitInitializationMode(fmi3Instance) {
  return fmi3OK;
}
fmi3Status fmi3SetFloat64(fmi3Instance i, const fmi3ValueReference[], size_t n,
                          const fmi3Float64 v[], size_t) {
  // Only the count tells the block's inputs from other sets: a call with any number but six is
  // answered OK and leaves them alone.
  if (n == 6) std::memcpy(static_cast<Model*>(i)->in, v, sizeof(double) * 6);
  return fmi3OK;
}
fmi3Status fmi3GetFloat64(fmi3Instance i, const fmi3ValueReference[], size_t n, fmi3Float64 v[],
                          size_t) {
  // Before the first completed step these are zeros.
  if (n == 6) std::memcpy(v, static_cast<Model*>(i)->out, sizeof(double) * 6);
  return fmi3OK;
}
fmi3Status fmi3DoStep(fmi3Instance i, fmi3Float64 t, fmi3Float64 dt, fmi3Boolean,
                      fmi3Boolean* event, fmi3Boolean* terminate, fmi3Boolean* early,
                      fmi3Float64* last) {
  Model& m = *static_cast<Model*>(i);
  *event = false;
  *early = false;
  *last = t + dt;
  const Answer a = step(m, t, dt);
  *terminate = a == Answer::terminate;
  if (a != Answer::ok) m.log3(m.env3, fmi3OK, "logAll", message_of(a));
  switch (a) {
    case Answer::warning:
      return fmi3Warning;
    case Answer::discard:
      return fmi3Discard;
    case Answer::error:
      return fmi3Error;
    // Takes terminate as well as ok: FMI 3.0 carries the request in *terminate beside an OK
    // status.
    default:
      return fmi3OK;
  }
}

// FMI 2.0
fmi2Component fmi2Instantiate(fmi2String, fmi2Type, fmi2String, fmi2String,
                              const fmi2CallbackFunctions* callbacks, fmi2Boolean, fmi2Boolean) {
  Model* m = instantiate();
  // Copied by value, so later steps do not depend on the importer's struct staying in place.
  m->callbacks2 = *callbacks;
  return m;
}
void fmi2FreeInstance(fmi2Component) {}
fmi2Status fmi2SetupExperiment(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean,
                               fmi2Real) {
  return fmi2OK;
}
fmi2Status fmi2EnterInitializationMode(fmi2Component) {
  return fmi2OK;
}
fmi2Status fmi2ExitInitializationMode(fmi2Component) {
  return fmi2OK;
}
fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference[], size_t n, const fmi2Real v[]) {
  if (n == 6) std::memcpy(static_cast<Model*>(c)->in, v, sizeof(double) * 6);
  return fmi2OK;
}
fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference[], size_t n, fmi2Real v[]) {
  if (n == 6) std::memcpy(v, static_cast<Model*>(c)->out, sizeof(double) * 6);
  return fmi2OK;
}
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real dt, fmi2Boolean) {
  Model& m = *static_cast<Model*>(c);
  const Answer a = step(m, t, dt);
  if (a != Answer::ok) {
    // The logger takes a printf format, so the text goes in as the argument of "%s".
    m.callbacks2.logger(m.callbacks2.componentEnvironment, "status", fmi2OK, "logAll", "%s",
                        message_of(a));
  }
  // Written on every step, so an earlier request does not linger, and before returning, because
  // the importer asks for it after doStep.
  m.terminated = a == Answer::terminate;
  switch (a) {
    case Answer::warning:
      return fmi2Warning;
    case Answer::terminate:
    // Both come back as Discard in FMI 2.0; fmi2Terminated then reads true for terminate, where
    // the block has stepped, and false for discard, where it has not.
    case Answer::discard:
      return fmi2Discard;
    case Answer::error:
      return fmi2Error;
    default:
      return fmi2OK;
  }
}
// Any kind other than fmi2Terminated reads false.
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Boolean* value) {
  *value = kind == fmi2Terminated && static_cast<Model*>(c)->terminated ? fmi2True : fmi2False;
  return fmi2OK;
}

}  // extern "C"
