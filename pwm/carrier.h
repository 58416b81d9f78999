// Up/down carrier counter: the PWM time base, one count per call.
#pragma once

#include "block/block_state.h"

namespace vsi {

// Peak count H = Ncont / 2, truncating toward zero. Ncont = -2^31 gives
// -2^30 without overflow, since only INT_MIN / -1 overflows.
constexpr int peak_count(int Ncont) {
  return Ncont / 2;
}

// Carrier step, every call, with H the peak count derived with this call's
// Ncont (the record's H):
//   contador[k] = contador[k-1] + direccion[k-1]
//   if contador[k] < 0:  direccion = +1                (trough)
//   if contador[k] == H: direccion = -1, muestreo = 1  (peak, tested last)
// Returns 1 when this call is a peak, 0 otherwise.
//
// Bound: a counter that has passed H going up climbs by one per call and
// meets no further peak. At 2147483647 it holds there instead of
// overflowing; H is at most 1073741823, so the held value is never a peak
// and the carrier stays stopped, exactly as it was while climbing. A
// falling counter cannot underflow: it keeps falling past -1 only while it
// meets H, and H is at least -1073741824.
constexpr int carrier_step(BlockState& s) {
  if (s.contador != kIntMax || s.direccion != 1) [[likely]] {
    s.contador += s.direccion;
  }
  if (s.contador < 0) [[unlikely]] {
    s.direccion = 1;
  }
  if (s.contador == s.H) [[unlikely]] {
    s.direccion = -1;
    s.muestreo = 1;
    return 1;
  }
  return 0;
}

}  // namespace vsi
