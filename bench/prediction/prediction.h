// What the bench says about a scenario before running it: the loop model's
// prediction and the warnings a user should see first. Each warning is one
// line; vsibench prints it on stderr before the run, and the figures (JSON,
// table, report) repeat it. None changes the run or its figures.
//
//   plausibility  a value outside the range a real single-phase inverter
//                 has (kPlausibleRanges), with the likely unit slip:
//                 "filter.C = 47 F ...; did you mean 47e-6?"
//   carrier       Ncont = int(Ts/dt) too small for the carrier to mean
//                 anything (< kMinCarrierSteps), or Ts/dt not a whole number
//   modulation    the modulation index the reference demands at its peak,
//                 m = A·|G(fr)|·|1 + (rL + jωL)(jωC + 1/R)| / vdc (G the
//                 loop model's gain from vref to vc), near or above 1
//   soft start    the reference ramp t·fr/Tiempo passing 1 pu before the
//                 fixed 0.12 s window ends (fr·0.12/Tiempo > 1), or ending
//                 below it
//   loop          the loop model unstable (or marginal: its spectral radius
//                 within 1e-6 of 1) at an operating point, naming the
//                 first in time and how many others
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench {

struct PlausibleRange {
  const char* key;  // the scenario key ("filter.C")
  double low, high;
  const char* unit;
  // The likely slip of a value above `high`: the factor it was meant with
  // (1e-6 for a capacitance written in µF), 0 for none; the same below `low`.
  double slip_above, slip_below;
};
inline constexpr PlausibleRange kPlausibleRanges[] = {
    {"run.duration", 1e-3, 60.0, "s", 0.0, 0.0},
    {"run.dt", 1e-9, 1e-4, "s", 1e-6, 0.0},
    {"reference.amplitude", 1.0, 1000.0, "V", 0.0, 0.0},
    {"reference.frequency", 1.0, 1000.0, "Hz", 0.0, 0.0},
    {"inverter.vdc", 10.0, 2000.0, "V", 0.0, 0.0},
    {"inverter.fs", 1e3, 200e3, "Hz", 0.0, 1e3},
    {"filter.L", 1e-6, 0.1, "H", 1e-6, 0.0},
    {"filter.rL", 0.0, 10.0, "ohm", 1e-3, 0.0},
    {"filter.C", 1e-7, 1e-2, "F", 1e-6, 0.0},
    {"load.R", 0.1, 1e5, "ohm", 0.0, 0.0},
};

// Fewer steps per switching period than this leave the carrier too coarse.
inline constexpr int kMinCarrierSteps = 20;
// A demanded modulation index at or above this is "near 1".
inline constexpr double kModulationWarning = 0.95;
// A spectral radius this close to 1 is marginal.
inline constexpr double kMarginalRadius = 1e-6;

// The prediction (bench/figures: Prediction) for a run of `sc` with the gains and per-unit
// bases it runs (an FMU's from the scenario's [block] section), its warnings in the order
// listed above.
Prediction predict(const Scenario& sc);

// The same, each warning also printed as "vsibench: warning: ..." on stderr.
Prediction predict_and_warn(const Scenario& sc);

}  // namespace vsi::bench
