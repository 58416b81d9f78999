// The figures of one steady window from its samples, one cycle of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/figures/figures.h"
#include "bench/metrics/steady_windows.h"

namespace vsi::bench {

// Highest harmonic counted in thd_pct.
inline constexpr int kThdHarmonics = 50;

// One cycle of the window's signals, sample j at step w.first + j,
// j = 0 .. n−1, with n = w.end − w.first.
struct WindowSamples {
  const double* vc;
  const double* vref;
  const double* io;
};

// The window's figures (its spectrum included), ω = 2π·fr, dt the step:
//   X_h = DFT of vc at h·ω over the window (h = 1 .. kThdHarmonics), R_1 of vref
//   amplitude = |X_1|, phase = arg X_1 − arg R_1, THD = sqrt(Σ_{h≥2} |X_h|²) / |X_1|
//   distortion = sqrt(max(0, mean(vc²) − |X_1|²/2) / (|X_1|²/2))
//   RMS error = sqrt(mean((vc − vref)²)), io RMS and crest = max|io| / RMS
WindowFigures window_figures(const SteadyWindow& w, const WindowSamples& x, double dt,
                             double omega);

}  // namespace vsi::bench
