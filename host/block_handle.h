// The block handle: how engines, replay and the benchmarks call a block
// instance, whatever holds its state.
//
// A handle is a context pointer and a step function with the simuser call
// plus that context. It does not own the instance: the owner (a private
// module copy, an in-process record, or another kind of instance) must
// outlive every call made through its handles.
#pragma once

#include "block/core.h"
#include "block/simuser.h"
#include "host/loader/private_module.h"

namespace vsi::host {

// One call of the block instance behind `context`, as simuser(t, dt, in, out).
using StepFn = void (*)(void* context, double t, double dt, const double* in, double* out);

class BlockHandle {
 public:
  constexpr BlockHandle(void* context, StepFn step) : context_(context), step_(step) {}

  // A library module's entry: the context is the entry itself, so the
  // handle stays valid while the module stays loaded, wherever its owner
  // object moves.
  static BlockHandle of(const PrivateModule& module) {
    return {module.entry_symbol(), &call_entry};
  }

  // One call of the block: in[0..5] read, out[0..5] written.
  void operator()(double t, double dt, const double* in, double* out) const {
    step_(context_, t, dt, in, out);
  }

  void* context() const { return context_; }
  StepFn step_function() const { return step_; }

  // The simuser entry behind a library module's handle, for a loop that calls
  // it directly rather than through the handle's step function; null for
  // every other kind of instance.
  SimuserFn simuser_entry() const {
    return step_ == &call_entry ? reinterpret_cast<SimuserFn>(context_) : nullptr;
  }

 private:
  static void call_entry(void* entry, double t, double dt, const double* in, double* out) {
    reinterpret_cast<SimuserFn>(entry)(t, dt, in, out);
  }

  void* context_;
  StepFn step_;
};

// A block instance in this process: one record of the block core, in its
// load values from construction (or in a record a build with other
// parameters starts from), so it behaves as a freshly loaded module.
// Not copyable or movable, because handles point into it.
class LocalBlock {
 public:
  LocalBlock() = default;
  explicit LocalBlock(const BlockState& start) : start_(start), state_(start) {}
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;

  BlockHandle handle() { return {&state_, &call_core}; }
  // Back to the record it started from.
  void reset() { state_ = start_; }
  const BlockState& state() const { return state_; }

 private:
  static void call_core(void* s, double t, double dt, const double* in, double* out) {
    vsi::step(*static_cast<BlockState*>(s), t, dt, in, out);
  }

  BlockState start_ = load_values();
  BlockState state_ = start_;
};

}  // namespace vsi::host
