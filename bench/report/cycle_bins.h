// The amplitude spectrum of a signal over one fundamental cycle, for the
// report's spectrum plot: every DFT bin k·(1/(n·dt)) up to a frequency, so
// that the switching sidebands beyond the harmonics the figures count are
// seen too.
#pragma once

#include <cstddef>
#include <vector>

namespace vsi::bench::report {

struct Spectrum {
  double bin_hz = 0.0;            // 1/(n·dt): the spacing of the bins
  std::vector<double> amplitude;  // amplitude of bins 1, 2, ... (bin k at k·bin_hz)
};

// |X_k|·2/n for k = 1 .. min(n/2, ceil(f_max/bin_hz)) of x[0..n); NaN or
// infinite samples give an empty spectrum.
Spectrum amplitude_spectrum(const double* x, std::size_t n, double dt, double f_max);

}  // namespace vsi::bench::report
