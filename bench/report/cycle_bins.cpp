/*
 * Computes single-sided amplitudes of a real signal with one forward FFT, leaving out the mean.
 */
#include "bench/report/cycle_bins.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <unsupported/Eigen/FFT>

namespace vsi::bench::report {

Spectrum amplitude_spectrum(const double* x, std::size_t n, double dt, double f_max) {
  Spectrum s;
  if (n < 4 || !(dt > 0.0)) return s;
  if (!std::all_of(x, x + n, [](double v) { return std::isfinite(v); })) return s;
  s.bin_hz = 1.0 / (static_cast<double>(n) * dt);
  // With n = 2000 and dt = 1e-5 the bins are 50 Hz apart; an f_max of 10020 gives ceil(200.4) =
  // 201 bins, below the cap of 1000.
  const std::size_t bins = std::min(n / 2, static_cast<std::size_t>(std::ceil(f_max / s.bin_hz)));
  const std::vector<double> in(x, x + n);
  std::vector<std::complex<double>> out;
  Eigen::FFT<double> fft;
  fft.fwd(out, in);
  s.amplitude.reserve(bins);
  for (std::size_t k = 1; k <= bins; ++k) {
    // A sine of amplitude A that falls on a bin k below n/2 has |X_k| = A·n/2, hence the factor
    // 2/n.
    s.amplitude.push_back(2.0 * std::abs(out[k]) / static_cast<double>(n));
  }
  return s;
}

}  // namespace vsi::bench::report
