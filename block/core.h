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

#include <cstdint>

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

// The block's bases, constant in every record: per unit = value / base.
inline constexpr double kVbase = load_values().Vbase;  // V
inline constexpr double kIbase = load_values().Ibase;  // A

// Calls per carrier period at switching frequency fs and step dt, as the
// block derives them: Ncont = int((1/fs)/dt), H = Ncont/2, and the counter
// runs 0 → H → −1 → 0 in 2H + 2 calls. 0 when Ncont does not fit an int.
constexpr std::int64_t carrier_period_calls(double fs, double dt) {
  const int ncont = to_int((1.0 / fs) / dt);
  if (ncont == kIntMin) return 0;
  return 2 * static_cast<std::int64_t>(peak_count(ncont)) + 2;
}

}  // namespace vsi
