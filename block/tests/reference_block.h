// Reference model of one block call, written as plainly as possible: every
// value derived from scratch in every call, each phase spelled out in place.
// The production step sequence must match it bit for bit.
#pragma once

#include <cmath>

namespace vsi::reference {

struct State {
  double fr = 0, Tr = 0, Vcc = 0, Ts = 0, TPER = 0;
  int Ncont = 0;
  double vc = 0, iL = 0, uk = 0, ukm1 = 0, unk = 0, ek = 0, vk = 0, vkm1 = 0, r = 0, rd = 0,
         rampa = 0;
  int calculo_u = 0, contador = 0, muestreo = 0, direccion = 1;
  int PWM1 = 0, PWM2 = 0, ComparReg1 = 0, ComparReg2 = 0;
};

inline int to_int_ref(double x) {
  if (std::isnan(x) || std::isinf(x)) return -2147483647 - 1;
  const double tr = std::trunc(x);
  if (tr < -2147483648.0 || tr > 2147483647.0) return -2147483647 - 1;
  return static_cast<int>(tr);
}

inline void call(State& s, double t, double dt, const double* in, double* out) {
  const double Vbase = 311.0, Ibase = 64.28;
  const double K11 = 0.880504424685516, K12 = -0.365608376983481, K13 = 1.636148773744687,
               K1 = 0.52297979072346, Tiempo = 6.0;
  // 1. parameters
  s.fr = in[0];
  s.Tr = 1.0 / s.fr;
  s.Vcc = in[3];
  s.Ts = 1.0 / in[2];
  s.Ncont = to_int_ref(s.Ts / dt);
  s.TPER = s.Ncont;
  // 2. control step
  if (s.calculo_u == 1) {
    s.calculo_u = 0;
    s.r = in[1] / Vbase;
    s.rampa = t;
    if (t < 0.12) {
      double a = Tiempo * s.Tr;
      a = 1.0 / a;
      a = a * s.rampa;
      s.rd = a * s.r;
    } else {
      s.rd = s.r;
    }
    s.ek = s.rd - s.vc;
    s.vk = s.vkm1 + s.ek;
    double u = K1 * s.vk;
    u = u - K11 * s.iL;
    u = u - K12 * s.vc;
    u = u - K13 * s.ukm1;
    s.uk = u;
    s.vkm1 = s.vk;
    s.ukm1 = s.uk;
    const double q = Vbase / s.Vcc;
    s.unk = q * s.uk;
  }
  // 3. carrier (held at the top of the int range rather than overflowing)
  if (!(s.direccion == 1 && s.contador == 2147483647)) s.contador = s.contador + s.direccion;
  const int H = s.Ncont / 2;
  if (s.contador < 0) s.direccion = 1;
  const bool peak = s.contador == H;
  if (peak) {
    s.direccion = -1;
    s.muestreo = 1;
  }
  // 4. compare load
  if (peak) {
    const double half = s.TPER / 2.0;
    const double m = half * s.unk;
    s.ComparReg1 = to_int_ref(half + m);
    s.ComparReg2 = to_int_ref(half - m);
  }
  // 5. gates
  s.PWM1 = s.contador < s.ComparReg1;
  s.PWM2 = s.contador < s.ComparReg2;
  // 6. sampling
  if (s.muestreo == 1) {
    s.muestreo = 0;
    s.vc = in[4] / Vbase;
    s.iL = in[5] / Ibase;
    s.calculo_u = 1;
  }
  // 7. outputs
  out[0] = s.PWM1;
  out[1] = s.PWM2;
  out[2] = s.uk;
  out[3] = s.rd;
  out[4] = s.vk;
  out[5] = s.ek;
}

}  // namespace vsi::reference
