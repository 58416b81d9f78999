/*
 * Runs one block instance on behalf of the FMI layers: it guards calls by mode, moves values in
 * and out by reference, advances the block on its fixed grid and manages saved states. The live
 * values sit in now_, and slot_ points into it, so variable access, stepping and restoring work on
 * the same memory. The mode moves from instantiated through initialisation to step and terminated,
 * and reset() leads back. Checks come before changes, and a refusal goes through fail(), which
 * stores the message and gives the false that the caller returns. Saved states form a linked list
 * that the instance owns.
 */
#include "fmu/model/instance.h"

#include <cstdarg>
#include <cstdio>

#include "block/core.h"
#include "block/start_record.h"
#include "fmu/model/grid.h"
#include "fmu/model/heap.h"

namespace vsi::fmu {

// The wording completes messages such as "but the instance is step mode". The return after the
// switch covers a value outside the enumerators.
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::instantiated:
      return "instantiated";
    case Mode::initialization:
      return "initialisation mode";
    case Mode::step:
      return "step mode";
    case Mode::terminated:
      return "terminated";
  }
  return "unknown mode";
}

namespace {

// The live values of a fresh instance: record in its load values, inputs
// and outputs at their start values, time 0.
void start_values(Snapshot& s) {
  // Every field is set here except the link next, because this also runs on reset. Time equals
  // start_time with zero calls made, which keeps time = start_time + calls*dt true.
  s.record = vsi::kStartRecord;
  for (const Variable& v : kVariables) {
    if (v.causality == Causality::input) s.inputs[v.port] = v.start;
    if (v.causality == Causality::output) s.outputs[v.port] = 0.0;
  }
  s.start_time = 0.0;
  s.calls = 0;
  s.time = 0.0;
  s.dt = kBlockStepStart;
}

// Infinity minus infinity and NaN minus NaN are both NaN, which compares unequal to 0, so both
// give false; a finite value such as 2.5 gives 0 and true. This relies on IEEE arithmetic, so
// options like -ffast-math would break it.
bool finite(double v) {
  return v - v == 0.0;
}

}  // namespace

// Builds the table from value reference to address once. The addresses point into this object's
// own now_, so they hold only while now_ stays in place: later code assigns into now_ and never
// replaces it, and the class cannot be copied.
Instance::Instance() {
  start_values(now_);
  for (const Variable& v : kVariables) {
    switch (v.causality) {
      case Causality::independent:
        slot_[v.vr] = &now_.time;
        break;
      case Causality::input:
        slot_[v.vr] = &now_.inputs[v.port];
        break;
      case Causality::output:
        slot_[v.vr] = &now_.outputs[v.port];
        break;
      case Causality::parameter:
        // The block step dt is the one parameter without a record field, so a null field means the
        // snapshot's dt.
        slot_[v.vr] = v.field != nullptr ? &(now_.record.*v.field) : &now_.dt;
        break;
    }
  }
}

Instance::~Instance() {
  while (saved_ != nullptr) {
    // The link has to be read before destroy() frees the node that holds it.
    Snapshot* next = saved_->next;
    destroy(saved_);
    saved_ = next;
  }
}

bool Instance::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A message longer than error_ is cut to 511 characters plus the terminator. Nothing clears the
  // text on a later success, so it means something only right after a call returned false.
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  return false;
}

bool Instance::parameter_accepted(const char* call, const char* where, const Variable& v,
                                  double value) {
  // A variable without a rule passes. A non-null why therefore implies a non-null rule, which the
  // message below dereferences.
  const char* why = v.rule != nullptr ? range_fault(*v.rule, value) : nullptr;
  if (why == nullptr) return true;
  return fail("%s: %sparameter %s = %.17g is refused: %s (accepted: %g to %g %s)", call, where,
              v.rule->name, value, why, v.rule->min, v.rule->max, v.rule->unit);
}

bool Instance::mode_is(const char* call, Mode wanted, const char* what) {
  if (mode_ == wanted) return true;
  return fail("%s: %s, but the instance is %s", call, what, mode_name(mode_));
}

// Saved states, the last error text and the cached inverse of dt are left alone; the inverse needs
// no reset because do_step() compares it with the current dt. Clearing off_grid_noted_ lets the
// next run give its notice again.
void Instance::reset() {
  start_values(now_);
  mode_ = Mode::instantiated;
  off_grid_noted_ = false;
  notice_pending_ = false;
}

bool Instance::set_start_time(const char* call, double start_time) {
  if (!mode_is(call, Mode::instantiated, "the start time is set before initialisation")) {
    return false;
  }
  if (!finite(start_time)) return fail("%s: startTime %g is not a finite number", call, start_time);
  // Start, count and time change together: grid point 0 is now the new start time, and no calls
  // have been made from it.
  now_.start_time = start_time;
  now_.calls = 0;
  now_.time = start_time;
  return true;
}

bool Instance::enter_initialization(const char* call, double start_time) {
  if (!mode_is(call, Mode::instantiated, "initialisation starts right after instantiation")) {
    return false;
  }
  // set_start_time() checks the mode again, which passes here; the check above exists for its own
  // wording. The mode changes only after the start time is accepted, so a refused time leaves the
  // instance instantiated.
  if (!set_start_time(call, start_time)) return false;
  mode_ = Mode::initialization;
  return true;
}

bool Instance::exit_initialization(const char* call) {
  if (!mode_is(call, Mode::initialization, "only initialisation mode can be left")) {
    return false;
  }
  mode_ = Mode::step;
  return true;
}

bool Instance::do_step(const char* call, double t, double h) {
  if (!mode_is(call, Mode::step, "steps are taken after initialisation")) return false;
  if (!finite(t)) {
    return fail(
        "%s: currentCommunicationPoint %g is not a finite number (communicationStepSize "
        "%.17g)",
        call, t, h);
  }
  // Written as a negated comparison so that NaN is refused too; h <= 0.0 would let it through.
  if (!(h > 0.0)) {
    return fail("%s: communicationStepSize %g is not positive (at currentCommunicationPoint %.17g)",
                call, h, t);
  }
  const double point = t + h;
  const double dt = now_.dt;
  // The division is done only when dt has changed since the last step, through a set call, a reset
  // or a restored state. inverse_of_ begins at 0, below the smallest accepted dt of 1e-9, so the
  // first step computes it.
  if (dt != inverse_of_) {
    inverse_of_ = dt;
    inverse_dt_ = 1.0 / dt;
  }
  const GridPoint to = grid_point(point, now_.start_time, dt, inverse_dt_);
  if (to.where == GridPoint::before_start) {
    return fail(
        "%s: the communication point t + h = %.17g s (currentCommunicationPoint %.17g, "
        "communicationStepSize %.17g) is before the start time %.17g s",
        call, point, t, h, now_.start_time);
  }
  if (to.where == GridPoint::beyond_counter) {
    return fail(
        "%s: communicationStepSize %.17g takes the block to t + h = %.17g s, more than "
        "2^53 block steps dt = %.17g s after the start time %.17g s",
        call, h, point, dt, now_.start_time);
  }
  // An equal count is accepted: the step then makes no block calls and the outputs keep their
  // values.
  if (to.calls < now_.calls) {
    return fail(
        "%s: the communication point t + h = %.17g s (currentCommunicationPoint %.17g, "
        "communicationStepSize %.17g) is before the time the block has reached, %.17g s: "
        "it does not step back (restore a saved state for that)",
        call, point, t, h, now_.time);
  }
  // Placed after the last refusal, so a refused step leaves no notice. off_grid_noted_ stays set
  // until reset(), while notice_pending_ is cleared once the notice is taken.
  if (to.where == GridPoint::off_grid && !off_grid_noted_) {
    off_grid_noted_ = true;
    notice_pending_ = true;
    std::snprintf(notice_, sizeof notice_,
                  "%s: the communication point t + h = %.17g s is off the block's grid (block "
                  "step dt = %.17g s from the start time %.17g s) by more than rounding; the "
                  "block keeps its grid, and the outputs are held from its last call before the "
                  "point (this is said once)",
                  call, point, dt, now_.start_time);
  }
  const double start = now_.start_time;
  // Each call time is computed from its index k, not by adding dt repeatedly, so rounding does not
  // build up over a long run. With start 0, dt = 1e-6 and a first step of h = 3e-6, to.calls is 3:
  // calls run for k = 0, 1, 2 and the time ends at grid point 3. The inputs stay the same for all
  // calls of one step.
  for (std::uint64_t k = now_.calls; k < to.calls; ++k) {
    vsi::step(now_.record, grid_time(start, k, dt), dt, now_.inputs, now_.outputs);
  }
  now_.calls = to.calls;
  now_.time = grid_time(start, to.calls, dt);
  return true;
}

bool Instance::terminate(const char* call) {
  if (mode_ != Mode::step && mode_ != Mode::initialization) {
    return fail("%s: only a running instance can be terminated, but the instance is %s", call,
                mode_name(mode_));
  }
  mode_ = Mode::terminated;
  return true;
}

bool Instance::get_float64(const char* call, const std::uint32_t* vrs, std::size_t nvr,
                           double* values, std::size_t nvalues) {
  if (nvr != nvalues) {
    return fail("%s: nValueReferences %zu differs from nValues %zu", call, nvr, nvalues);
  }
  if (nvr == 0) return true;
  if (vrs == nullptr) return fail("%s: valueReferences is NULL", call);
  if (values == nullptr) return fail("%s: values is NULL", call);
  // References are checked in a pass of their own, so a bad one at the end of the list leaves the
  // caller's array untouched.
  for (std::size_t i = 0; i < nvr; ++i) {
    if (vrs[i] >= kVariableCount) {
      return fail("%s: unknown value reference %u (valueReferences[%zu])", call, vrs[i], i);
    }
  }
  for (std::size_t i = 0; i < nvr; ++i) values[i] = *slot_[vrs[i]];
  return true;
}

// Works in two passes: the first checks each reference, the mode and the parameter ranges, the
// second writes. One bad entry thus keeps the whole list from being applied.
bool Instance::set_float64(const char* call, const std::uint32_t* vrs, std::size_t nvr,
                           const double* values, std::size_t nvalues) {
  if (nvr != nvalues) {
    return fail("%s: nValueReferences %zu differs from nValues %zu", call, nvr, nvalues);
  }
  if (nvr == 0) return true;
  if (vrs == nullptr) return fail("%s: valueReferences is NULL", call);
  if (values == nullptr) return fail("%s: values is NULL", call);
  for (std::size_t i = 0; i < nvr; ++i) {
    const Variable* v = find_variable(vrs[i]);
    if (v == nullptr) {
      return fail("%s: unknown value reference %u (valueReferences[%zu])", call, vrs[i], i);
    }
    // Inputs may change until termination, parameters only before step mode. dt is a parameter, so
    // a set call cannot alter the grid spacing once steps are being taken.
    const bool settable = (v->causality == Causality::input && mode_ != Mode::terminated) ||
                          (v->causality == Causality::parameter &&
                           (mode_ == Mode::instantiated || mode_ == Mode::initialization));
    if (!settable) {
      // Time and outputs cannot be set in any mode, so this message leaves the mode out; the one
      // below names it because the same call could succeed in another mode.
      if (v->causality == Causality::independent || v->causality == Causality::output) {
        return fail("%s: %s (value reference %u) is %s and cannot be set", call, v->name.data(),
                    v->vr, text_of(v->causality).phrase);
      }
      return fail("%s: %s (value reference %u) is %s and cannot be set when the instance is %s",
                  call, v->name.data(), v->vr, text_of(v->causality).phrase, mode_name(mode_));
    }
    if (v->rule != nullptr && !parameter_accepted(call, "", *v, values[i])) return false;
  }
  // Writes go in list order, so a reference that appears twice ends with its last value.
  for (std::size_t i = 0; i < nvr; ++i) *slot_[vrs[i]] = values[i];  // all checked above
  return true;
}

bool Instance::no_variables_of_type(const char* call, const char* type, const std::uint32_t* vrs,
                                    std::size_t nvr) {
  if (nvr == 0) return true;
  if (vrs == nullptr) return fail("%s: valueReferences is NULL", call);
  // The first reference is enough: with at least one given the call is refused either way, and
  // only the message depends on whether that reference exists.
  if (find_variable(vrs[0]) == nullptr) {
    return fail("%s: unknown value reference %u (valueReferences[0])", call, vrs[0]);
  }
  return fail("%s: value reference %u is %s, a Float64 variable; the FMU has no %s variables", call,
              vrs[0], kVariables[vrs[0]].name.data(), type);
}

bool Instance::dependencies(const char* call, std::uint32_t vr, std::size_t* count) {
  const Variable* v = find_variable(vr);
  if (v == nullptr) return fail("%s: unknown value reference %u", call, vr);
  if (v->causality != Causality::output) {
    return fail("%s: %s (value reference %u) is %s, not an output", call, v->name.data(), vr,
                text_of(v->causality).phrase);
  }
  if (count == nullptr) return fail("%s: nDependencies is NULL", call);
  *count = 0;
  return true;
}

// The handle is only compared with the list's addresses and never read through, so a null or
// foreign pointer simply yields nullptr.
Snapshot* Instance::owned(const void* state) {
  for (Snapshot* s = saved_; s != nullptr; s = s->next) {
    if (s == state) return s;
  }
  return nullptr;
}

bool Instance::store_state(const char* call, void** state, const Snapshot& from) {
  Snapshot* s = nullptr;
  if (*state != nullptr) {
    // An existing state of this instance is overwritten in place.
    s = owned(*state);
    if (s == nullptr) return fail("%s: *FMUState is not a state of this instance", call);
  } else {
    s = vsi::fmu::create<Snapshot>();
    if (s == nullptr) return fail("%s: out of memory for a saved state", call);
    // A new state goes to the head of the list, so destruction and free_state() can find it.
    s->next = saved_;
    saved_ = s;
  }
  // Assigning a Snapshot copies its link as well. Without keeping s->next, overwriting the first
  // of three states from now_, whose link is null, would cut the other two off the list.
  Snapshot* next = s->next;
  *s = from;
  s->next = next;
  *state = s;
  return true;
}

bool Instance::get_state(const char* call, void** state) {
  if (state == nullptr) return fail("%s: the FMUState argument is NULL", call);
  return store_state(call, state, now_);
}

bool Instance::set_state(const char* call, const void* state) {
  const Snapshot* s = owned(state);
  if (s == nullptr) return fail("%s: FMUState is not a state of this instance", call);
  // now_ is not a list node, so it must not take over the saved state's link. The copy goes into
  // now_ in place, which keeps slot_ valid; mode_ is not part of a snapshot and stays as it is.
  Snapshot* next = now_.next;
  now_ = *s;
  now_.next = next;
  return true;
}

bool Instance::free_state(const char* call, void** state) {
  if (state == nullptr) return fail("%s: the FMUState argument is NULL", call);
  if (*state == nullptr) return true;
  // link points at the pointer that leads to the current node, either saved_ or a predecessor's
  // next, so removing the head needs no special case. Clearing *state makes a second free through
  // the same handle a no-op.
  for (Snapshot** link = &saved_; *link != nullptr; link = &(*link)->next) {
    if (*link == *state) {
      Snapshot* s = *link;
      *link = s->next;
      destroy(s);
      *state = nullptr;
      return true;
    }
  }
  return fail("%s: *FMUState is not a state of this instance", call);
}

bool Instance::state_size(const char* call, const void* state, std::size_t* size) {
  // The size is the same for every state; the handle is looked up only to refuse one that is not
  // this instance's.
  if (owned(state) == nullptr) return fail("%s: FMUState is not a state of this instance", call);
  if (size == nullptr) return fail("%s: size is NULL", call);
  *size = serialized_size();
  return true;
}

bool Instance::serialize_state(const char* call, const void* state, std::uint8_t* bytes,
                               std::size_t size) {
  const Snapshot* s = owned(state);
  if (s == nullptr) return fail("%s: FMUState is not a state of this instance", call);
  if (bytes == nullptr) return fail("%s: serializedState is NULL", call);
  if (size != serialized_size()) {
    return fail("%s: size %zu differs from the serialised state's %zu bytes", call, size,
                serialized_size());
  }
  serialize(*s, bytes);
  return true;
}

bool Instance::deserialize_state(const char* call, const std::uint8_t* bytes, std::size_t size,
                                 void** state) {
  if (bytes == nullptr) return fail("%s: serializedState is NULL", call);
  if (state == nullptr) return fail("%s: the FMUState argument is NULL", call);
  // The buffer is read into a local snapshot and reaches the list only after its checks pass, so a
  // refused buffer leaves *state and the saved states unchanged. The live values do not change
  // either; that takes set_state().
  Snapshot read;
  const char* detail = nullptr;
  if (const char* why = deserialize(bytes, size, read, &detail)) {
    return fail("%s: the serialised state (%zu bytes) is refused: %s%s%s", call, size, why,
                detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
  }
  // Its parameters pass the checks of their set calls: a restored state
  // holds nothing a set call would have refused.
  char where[96];
  // The fixed text is 46 characters and a 64-bit size has at most 20 digits, so 67 bytes with the
  // terminator fit. The text ends in "its " because parameter_accepted() continues with "parameter
  // dt = 2 is refused", for example, when dt lies above its maximum of 1.
  std::snprintf(where, sizeof where, "the serialised state (%zu bytes) is refused: its ", size);
  for (const Variable& v : kVariables) {
    if (v.causality != Causality::parameter) continue;
    const double value = v.field != nullptr ? read.record.*v.field : read.dt;
    if (!parameter_accepted(call, where, v, value)) return false;
  }
  return store_state(call, state, read);
}

bool Instance::not_offered(const char* call, const char* what) {
  return fail("%s: %s", call, what);
}

}  // namespace vsi::fmu
