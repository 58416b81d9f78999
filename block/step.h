// The block's step sequence: parameter derivation, the seven phases, the outputs.
#pragma once

#include "block/block_state.h"
#include "control/servo.h"
#include "pwm/carrier.h"
#include "pwm/compare.h"

namespace vsi {

// Parameter derivation, first phase of every call:
//   fr = in[0],  Tr = 1 / fr,  Vcc = in[3],  Ts = 1 / in[2],
//   Ncont = int(Ts / dt),  TPER = double(Ncont)
// Tr and the switching group (Ts, Ncont, TPER) are reused when their inputs
// are bit-identical to the previous call's, which yields the same values.
constexpr void derive_parameters(BlockState& s, double dt, const double* in) {
  const std::uint64_t in0 = bits_of(in[0]);
  const std::uint64_t in2 = bits_of(in[2]);
  const std::uint64_t dtb = bits_of(dt);
  const bool fresh = s.memo.valid != 1;
  s.fr = in[0];
  if (fresh || in0 != s.memo.in0_bits) {
    s.Tr = 1.0 / s.fr;
    s.memo.in0_bits = in0;
  }
  s.Vcc = in[3];
  if (fresh || in2 != s.memo.in2_bits || dtb != s.memo.dt_bits) {
    s.Ts = 1.0 / in[2];
    s.Ncont = to_int(s.Ts / dt);
    s.TPER = static_cast<double>(s.Ncont);
    s.memo.in2_bits = in2;
    s.memo.dt_bits = dtb;
  }
  s.memo.valid = 1;
}

// Output write, last phase of every call:
//   out = [PWM1, PWM2, uk, rd, vk, ek], the gates as 0.0 or 1.0.
constexpr void write_outputs(const BlockState& s, double* out) {
  out[0] = s.PWM1 == 1 ? 1.0 : 0.0;
  out[1] = s.PWM2 == 1 ? 1.0 : 0.0;
  out[2] = s.uk;
  out[3] = s.rd;
  out[4] = s.vk;
  out[5] = s.ek;
}

// One call of the block, the phases in their fixed order:
//   1 parameters, 2 control step, 3 carrier, 4 compare load (peak),
//   5 gates, 6 measurement sampling, 7 outputs.
// Reads in[0..5] only, writes all of out[0..5].
constexpr void block_step(BlockState& s, double t, double dt, const double* in, double* out) {
  derive_parameters(s, dt, in);
  control_step(s, t, in);
  if (carrier_step(s) == 1) {
    compare_load(s);
  }
  gate_update(s);
  measurement_sampling(s, in);
  write_outputs(s, out);
}

}  // namespace vsi
