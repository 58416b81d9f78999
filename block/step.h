// The block's step sequence: parameter derivation, the seven phases, the outputs.
#pragma once

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "block/block_state.h"
#include "block/contract.h"
#include "control/servo.h"
#include "pwm/carrier.h"
#include "pwm/compare.h"

namespace vsi {

// Parameter derivation, first phase of every call:
//   fr = in[kInFr],  Tr = 1 / fr,  Vcc = in[kInVdc],  Ts = 1 / in[kInFs],
//   Ncont = int(Ts / dt),  TPER = double(Ncont),  H = Ncont / 2
// Tr and the switching group (Ts, Ncont, TPER and H) are
// recomputed only when their inputs' bits differ from the memo's; otherwise
// the record already holds exactly what a fresh derivation would give.
constexpr void derive_parameters(BlockState& s, double dt, const double* in) {
  const std::uint64_t in0 = bits_of(in[kInFr]);
  const std::uint64_t in2 = bits_of(in[kInFs]);
  const std::uint64_t dtb = bits_of(dt);
  s.fr = in[kInFr];
  s.Vcc = in[kInVdc];
  if (in0 != s.memo.in0_bits) {
    s.Tr = 1.0 / s.fr;
    s.memo.in0_bits = in0;
  }
  if (in2 != s.memo.in2_bits || dtb != s.memo.dt_bits) {
    s.Ts = 1.0 / in[kInFs];
    s.Ncont = to_int(s.Ts / dt);
    s.TPER = static_cast<double>(s.Ncont);
    s.memo.in2_bits = in2;
    s.memo.dt_bits = dtb;
    s.H = peak_count(s.Ncont);
  }
}

// Output write, last phase of every call:
//   out = [PWM1, PWM2, uk, rd, vk, ek], the gates as 0.0 or 1.0.
// uk, rd, vk and ek lie side by side in the record, in the order of the
// outputs, so on x86-64 they go out as two 16-byte moves.
static_assert(kOutRd == kOutUk + 1 && kOutVk == kOutUk + 2 && kOutEk == kOutUk + 3,
              "uk, rd, vk and ek are adjacent outputs, in the record's order");
inline void write_outputs(const BlockState& s, double* out) {
  out[kOutPwm1] = static_cast<double>(s.PWM1);  // PWM1 and PWM2 are 0 or 1
  out[kOutPwm2] = static_cast<double>(s.PWM2);
#if defined(__SSE2__)
  _mm_storeu_pd(out + kOutUk, _mm_loadu_pd(&s.uk));
  _mm_storeu_pd(out + kOutVk, _mm_loadu_pd(&s.vk));
#else
  out[kOutUk] = s.uk;
  out[kOutRd] = s.rd;
  out[kOutVk] = s.vk;
  out[kOutEk] = s.ek;
#endif
}

// One call of the block, the phases in their fixed order:
//   1 parameters, 2 control step, 3 carrier, 4 compare load (peak),
//   5 gates, 6 measurement sampling, 7 outputs.
// Reads in[0..5] only, writes all of out[0..5].
[[gnu::noinline]] inline void block_step_all_phases(BlockState& s, double t, double dt,
                                                    const double* in, double* out) {
  derive_parameters(s, dt, in);
  control_step(s, t, in);
  if (carrier_step(s) == 1) {
    compare_load(s);
  }
  gate_update(s);
  measurement_sampling(s, in);
  write_outputs(s, out);
}

// Phases 4 to 7 of a peak call.
[[gnu::noinline]] inline void finish_peak_call(BlockState& s, const double* in, double* out) {
  compare_load(s);
  gate_update(s);
  measurement_sampling(s, in);
  write_outputs(s, out);
}

// One call of the block: the same sequence as block_step_all_phases, with a
// short path for the common call, in which the memo holds (phase 1 reduces
// to the two copies), no control step is armed (phase 2 does nothing), and
// the counter meets no peak (no compare load; muestreo is raised only by a
// peak, so no sampling either). Any other call takes the full sequence.
inline void block_step(BlockState& s, double t, double dt, const double* in, double* out) {
  const std::uint64_t changed = (bits_of(in[kInFr]) ^ s.memo.in0_bits) |
                                (bits_of(in[kInFs]) ^ s.memo.in2_bits) |
                                (bits_of(dt) ^ s.memo.dt_bits);
  if (changed != 0 || s.calculo_u == 1) [[unlikely]] {
    block_step_all_phases(s, t, dt, in, out);
    return;
  }
  s.fr = in[kInFr];
  s.Vcc = in[kInVdc];
  if (carrier_step(s) == 1) [[unlikely]] {
    finish_peak_call(s, in, out);
    return;
  }
  gate_update(s);
  write_outputs(s, out);
}

}  // namespace vsi
