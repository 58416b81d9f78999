// The block core: the whole step sequence over any BlockState, for hosts
// that keep their own records (the exported simuser keeps exactly one).
//
// Use:
//   vsi::BlockState s = vsi::load_values();   // or vsi::reset(s)
//   vsi::step(s, t, dt, in, out);             // one call, as simuser(t, dt, in, out)
//
// A record started in its load values and stepped with the same calls gives
// bit for bit the outputs of a freshly loaded simuser module.
#pragma once

#include "block/block_state.h"
#include "block/step.h"

namespace vsi {

// The record as a freshly loaded module holds it, before its first call.
constexpr BlockState load_values() {
  return BlockState{};
}

// Returns a record to its load values.
constexpr void reset(BlockState& s) {
  s = load_values();
}

// One call of the block on record s: in[0..5] read, out[0..5] written.
inline void step(BlockState& s, double t, double dt, const double* in, double* out) {
  block_step(s, t, dt, in, out);
}

}  // namespace vsi
