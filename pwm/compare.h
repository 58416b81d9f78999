// Compare values, reloaded at the carrier peak, and the two gate signals.
#pragma once

#include "block/block_state.h"

namespace vsi {

// Compare load, peak calls only:
//   half       = TPER / 2
//   ComparReg1 = int(half + half * unk)
//   ComparReg2 = int(half - half * unk)
// Each sum is rounded to a double, then truncated toward zero; a sum that is
// not finite or leaves the int range gives -2147483648. No clamping.
constexpr void compare_load(BlockState& s) {
  const double half = s.TPER / 2.0;
  const double swing = half * s.unk;
  s.ComparReg1 = to_int(half + swing);
  s.ComparReg2 = to_int(half - swing);
}

// Gate update, every call: PWMn = 1 while contador < ComparRegn, else 0.
constexpr void gate_update(BlockState& s) {
  s.PWM1 = s.contador < s.ComparReg1 ? 1 : 0;
  s.PWM2 = s.contador < s.ComparReg2 ? 1 : 0;
}

}  // namespace vsi
