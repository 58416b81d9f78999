/*
 * Turns one cycle of sampled signals into amplitude, phase, distortion and RMS figures. The
 * spectrum feeds the amplitude, phase and THD; plain sums over the same n samples feed the rest.
 */
#include "bench/metrics/window_figures.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "bench/math/math.h"
#include "bench/metrics/dft.h"

namespace vsi::bench {
namespace {

// Σ x_j², in order.
double sum_of_squares(const double* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) s += x[j] * x[j];
  return s;
}

// Σ (a_j − b_j)², in order.
double sum_of_squared_differences(const double* a, const double* b, std::size_t n) {
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double e = a[j] - b[j];
    s += e * e;
  }
  return s;
}

// max |x_j|, 0 for none.
double peak_abs(const double* x, std::size_t n) {
  double p = 0.0;
  for (std::size_t j = 0; j < n; ++j) p = std::fmax(p, std::fabs(x[j]));
  return p;
}

}  // namespace

WindowFigures window_figures(const SteadyWindow& w, const WindowSamples& x, double dt,
                             double omega) {
  // The means below divide by n, so the window must span at least one step.
  const auto n = static_cast<std::size_t>(w.end - w.first);
  const auto at = [](const double* p) { return [p](std::size_t j) { return p[j]; }; };
  const auto hv = harmonics(at(x.vc), n, w.first, dt, omega, kThdHarmonics);
  const auto hr = harmonics(at(x.vref), n, w.first, dt, 1.0 * omega, 1);
  double harm_sq = 0.0;
  // hv is indexed by harmonic number; the sum skips the constant term and the fundamental.
  for (std::size_t h = 2; h < hv.size(); ++h) harm_sq += std::norm(hv[h]);

  WindowFigures f;
  f.start = static_cast<double>(w.first) * dt;
  f.end = w.end_time;  // as the scenario states it, not k·dt with its rounding
  const double a1 = math::abs(hv[1]);
  f.amplitude_v = a1;
  // Wraps the difference into ±180°: 170° against −170° gives 340°, reported as −20°.
  f.phase_deg =
      std::remainder((math::arg(hv[1]) - math::arg(hr[1])) * 180.0 / std::numbers::pi, 360.0);
  f.amplitude_error_pct = (a1 - w.amplitude) / w.amplitude * 100.0;
  f.thd_pct = std::sqrt(harm_sq) / a1 * 100.0;
  const double nd = static_cast<double>(n);
  const double rms_sq = sum_of_squares(x.vc, n) / nd;
  const double fund_sq = a1 * a1 / 2.0;
  // Rounding can leave rms_sq just below fund_sq, and fmax keeps the root real. With a1 = 10,
  // fund_sq is 50; an rms_sq of 50.5 gives 10 %.
  f.distortion_pct = std::sqrt(std::fmax(0.0, rms_sq - fund_sq) / fund_sq) * 100.0;
  f.rms_error_v = std::sqrt(sum_of_squared_differences(x.vc, x.vref, n) / nd);
  f.io_rms_a = std::sqrt(sum_of_squares(x.io, n) / nd);
  // Below a microampere nothing flows: a crest factor would be noise over noise.
  if (f.io_rms_a > 1e-6) f.io_crest_factor = peak_abs(x.io, n) / f.io_rms_a;
  // Shifted by one: harmonics_v[0] holds the fundamental.
  for (std::size_t h = 1; h < hv.size(); ++h) f.harmonics_v.push_back(math::abs(hv[h]));
  return f;
}

}  // namespace vsi::bench
