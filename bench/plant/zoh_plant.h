// The built-in power stage: a full bridge on a DC link driving an LC filter
// (inductor L with series resistance rL, capacitor C) with a resistive load
// across C, or an open circuit.
//
// State x = [iL, vc], input the bridge voltage u:
//   L·diL/dt = u − rL·iL − vc
//   C·dvc/dt = iL − vc/R
// u is constant within a step, so the step is integrated exactly with the
// zero-order-hold discretisation x⁺ = Ad·x + bd·u, where Ad = exp(A·dt)
// and bd = ∫₀^dt exp(A·τ) dτ · B. No Euler steps anywhere.
#pragma once

#include <vector>

namespace vsi::bench {

struct Filter {
  double L;   // H
  double rL;  // Ω
  double C;   // F
};

// One step of the exact discretisation for one load value.
struct ZohStep {
  double a11, a12, a21, a22;  // Ad
  double b1, b2;              // bd, per volt of bridge voltage
  double g;                   // load conductance 1/R (0 for an open circuit)

  // The load current at capacitor voltage vc: io = g·vc.
  double load_current(double vc) const { return vc * g; }

  // Advances [il, vc] by one step under the bridge voltage u.
  void advance(double& il, double& vc, double u) const {
    const double il_next = a11 * il + a12 * vc + b1 * u;
    const double vc_next = a21 * il + a22 * vc + b2 * u;
    il = il_next;
    vc = vc_next;
  }
};

// The discretisation of the filter with load R (kOpenCircuit for none) over
// a step dt, from the matrix exponential of the augmented 3×3 system
// [[A, B], [0, 0]] (scaling and squaring of its Taylor series, which is
// exact to rounding for this size).
ZohStep discretise(const Filter& f, double R, double dt);

// Caches the discretisation per load value, so an engine computes each
// matrix once however often the load switches back and forth.
class ZohPlant {
 public:
  ZohPlant(const Filter& f, double dt) : filter_(f), dt_(dt) {}
  ZohStep step_for(double R);

 private:
  struct Entry {
    double R;
    ZohStep step;
  };
  Filter filter_;
  double dt_;
  std::vector<Entry> cache_;
};

}  // namespace vsi::bench
