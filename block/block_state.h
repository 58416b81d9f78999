// The block's one persistent record and the conversions its phases share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vsi {

// Memo of the last parameter derivation: the raw bits of in[0], in[2] and dt
// that the derived values in the record came from. A call whose inputs are
// bit-identical reuses Tr, Ts, Ncont, TPER and H, which gives exactly the
// values a fresh derivation would.
//
// The load values are +infinity for all three inputs: 1/inf = 0 and
// 0/inf = 0, so they are the inputs whose derivation gives the record's
// load values (Tr = Ts = TPER = 0, Ncont = H = 0). The memo is therefore
// consistent from the moment the module is loaded, with no flag to test.
struct ParamMemo {
  std::uint64_t in0_bits = 0x7ff0000000000000u;
  std::uint64_t in2_bits = 0x7ff0000000000000u;
  std::uint64_t dt_bits = 0x7ff0000000000000u;
};

// Everything the block carries from one call to the next. Each group of
// fields is written only by the phases of the subsystem named beside it.
struct BlockState {
  // Step parameters, derived afresh in every call (block/step.h).
  double fr = 0.0;    // reference frequency, copy of in[0] [Hz]
  double Tr = 0.0;    // reference period 1/fr [s]
  double Vcc = 0.0;   // DC-link voltage, copy of in[3] [V]
  double Ts = 0.0;    // switching period 1/in[2] [s]
  double TPER = 0.0;  // Ncont as a double
  int Ncont = 0;      // whole steps per switching period
  int H = 0;          // peak count of the carrier, Ncont / 2 (pwm/carrier.h)
  ParamMemo memo{};

  // Servo voltage controller (control/servo.h).
  double vc = 0.0;  // sampled capacitor voltage [pu]
  double iL = 0.0;  // sampled inductor current [pu]
  // uk, rd, vk and ek lie side by side in the order of out[2..5]
  // (the output write relies on it; checked below).
  double uk = 0.0;                  // control action [pu]
  double rd = 0.0;                  // reference after the soft start [pu]
  double vk = 0.0;                  // integrator state
  double ek = 0.0;                  // tracking error [pu]
  double ukm1 = 0.0;                // control action of the previous control step [pu]
  double unk = 0.0;                 // modulation index, fraction of Vcc
  double vkm1 = 0.0;                // integrator state of the previous control step
  double r = 0.0;                   // reference [pu]
  double rampa = 0.0;               // time of the latest control step [s]
  int calculo_u = 0;                // 1: run the control step at the start of the next call
  double Vbase = 311.0;             // voltage base [V], constant
  double Ibase = 64.28;             // current base [A], constant
  double K11 = 0.880504424685516;   // gain on iL, constant
  double K12 = -0.365608376983481;  // gain on vc, constant
  double K13 = 1.636148773744687;   // gain on ukm1, constant
  double K1 = 0.52297979072346;     // gain on vk, constant
  double Tiempo = 6.0;              // soft-start slope in reference periods, constant

  // Carrier counter (pwm/carrier.h).
  int contador = 0;   // up/down carrier counter
  int muestreo = 0;   // 1: sample the measurements at the end of this call
  int direccion = 1;  // counting direction, +1 or -1

  // Compare values and gates (pwm/compare.h).
  int PWM1 = 0;
  int PWM2 = 0;
  int ComparReg1 = 0;
  int ComparReg2 = 0;
};

static_assert(offsetof(BlockState, rd) == offsetof(BlockState, uk) + sizeof(double) &&
                  offsetof(BlockState, vk) == offsetof(BlockState, uk) + 2 * sizeof(double) &&
                  offsetof(BlockState, ek) == offsetof(BlockState, uk) + 3 * sizeof(double),
              "uk, rd, vk, ek must be adjacent in output order");

inline constexpr int kIntMin = -2147483647 - 1;
inline constexpr int kIntMax = 2147483647;

// Double to int: truncation toward zero; NaN, +-inf and values whose
// truncation lies outside the int range give -2147483648. The range test
// comes first because casting an out-of-range double is undefined.
constexpr int to_int(double x) {
  // x truncates into [-2^31, 2^31 - 1] exactly when -2^31 - 1 < x < 2^31.
  if (x > -2147483649.0 && x < 2147483648.0) {
    return static_cast<int>(x);
  }
  return kIntMin;  // NaN fails both comparisons and lands here too
}

// Raw bits of a double, for exact (NaN-safe) equality of inputs.
constexpr std::uint64_t bits_of(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

}  // namespace vsi
