// Servo voltage controller: measurement sampling and the control step.
#pragma once

#include "block/block_state.h"
#include "block/contract.h"

namespace vsi {

// Length of the soft-start window [s]. Fixed, whatever the reference
// frequency: the ramp factor t*fr/6 reaches 1 at its end only at 50 Hz.
inline constexpr double kSoftStartWindow = 0.12;

// Measurement sampling, end of a call, only when muestreo == 1:
//   vc = in[kInVc] / Vbase,  iL = in[kInIl] / Ibase,  calculo_u = 1,  muestreo = 0
constexpr void measurement_sampling(BlockState& s, const double* in) {
  if (s.muestreo != 1) [[likely]] {
    return;
  }
  s.muestreo = 0;
  s.vc = in[kInVc] / s.Vbase;
  s.iL = in[kInIl] / s.Ibase;
  s.calculo_u = 1;
}

// Control step, start of the call after a sampling (calculo_u == 1):
//   r    = in[kInVref] / Vbase
//   rd   = (1 / (Tiempo * Tr)) * t * r   while t < 0.12,   r otherwise (or t NaN)
//   e[k] = rd - vc
//   v[k] = v[k-1] + e[k]
//   u[k] = K1 v[k] - K11 iL - K12 vc - K13 u[k-1]
//   unk  = (Vbase / Vcc) * u[k]
// Every product and sum is rounded to a double in the order written.
// No saturation of u or unk, no anti-windup of v.
constexpr void control_step(BlockState& s, double t, const double* in) {
  if (s.calculo_u != 1) [[likely]] {
    return;
  }
  s.calculo_u = 0;
  s.r = in[kInVref] / s.Vbase;
  s.rampa = t;
  if (t < kSoftStartWindow) {
    const double slope = 1.0 / (s.Tiempo * s.Tr);
    s.rd = slope * s.rampa * s.r;
  } else {
    s.rd = s.r;
  }
  s.ek = s.rd - s.vc;
  s.vk = s.vkm1 + s.ek;
  s.uk = s.K1 * s.vk - s.K11 * s.iL - s.K12 * s.vc - s.K13 * s.ukm1;
  s.vkm1 = s.vk;
  s.ukm1 = s.uk;
  s.unk = (s.Vbase / s.Vcc) * s.uk;
}

}  // namespace vsi
