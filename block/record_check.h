// The invariants a record holds between two calls of the block, for hosts
// that take a record from outside (a saved state read back from bytes)
// before they step it. Every record the block itself leaves holds them,
// and a record that holds them steps without overflow; one that breaks
// them was not written by the block and might not.
#pragma once

#include "block/block_state.h"
#include "pwm/carrier.h"

namespace vsi {

// Extremes of the peak count H = Ncont / 2 over every int Ncont.
inline constexpr int kTopPeak = kIntMax / 2;     // 1073741823
inline constexpr int kLowestPeak = kIntMin / 2;  // -1073741824

// nullptr when s holds the invariants below, otherwise the first one it breaks:
//   direccion is +1 or -1; calculo_u, PWM1 and PWM2 are 0 or 1; muestreo is 0;
//   H = Ncont / 2;
//   contador in [-2^30 - 1, 2^31 - 1] counting up, in [-2^30, 2^30 - 1] counting
//   down (the counter's reach, pwm/carrier.h).
constexpr const char* record_fault(const BlockState& s) {
  const auto flag = [](int v) { return v == 0 || v == 1; };
  if (s.direccion != 1 && s.direccion != -1) return "direccion is neither +1 nor -1";
  if (!flag(s.calculo_u)) return "calculo_u is neither 0 nor 1";
  if (!flag(s.PWM1) || !flag(s.PWM2)) return "a gate is neither 0 nor 1";
  if (s.muestreo != 0) return "muestreo is not 0 between calls";
  if (s.H != peak_count(s.Ncont)) return "H is not Ncont / 2";
  const bool up = s.direccion == 1;
  const int lowest = up ? kLowestPeak - 1 : kLowestPeak;
  const int highest = up ? kIntMax : kTopPeak;
  if (s.contador < lowest || s.contador > highest) {
    return up ? "contador is below -2^30 - 1, which no counting up reaches"
              : "contador is outside [-2^30, 2^30 - 1], which no counting down leaves";
  }
  return nullptr;
}

static_assert(record_fault(BlockState{}) == nullptr, "the load values are a record of the block");

}  // namespace vsi
