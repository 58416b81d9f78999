// Fourier analysis of exactly one fundamental cycle of samples.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsi::bench {

// Harmonic phasors of x_j, j = 0 .. n−1, sampled at t_j = (first + j)·dt:
// X_h = (2/n)·Σ x_j·exp(−i·h·ω·t_j) for h = 1 .. hmax (index 0 unused), so
// |X_h| is the amplitude of harmonic h and arg X_h its phase in the
// convention x = |X_h|·cos(h·ω·t + arg X_h). `at(j)` returns x_j.
template <typename At>
std::vector<std::complex<double>> harmonics(At at, std::size_t n, std::uint64_t first, double dt,
                                            double omega, int hmax) {
  std::vector<std::complex<double>> acc(static_cast<std::size_t>(hmax) + 1);
  for (std::size_t j = 0; j < n; ++j) {
    const double angle = omega * (static_cast<double>(first + j) * dt);
    const std::complex<double> z(std::cos(angle), -std::sin(angle));
    std::complex<double> p = 1.0;
    const double x = at(j);
    for (std::size_t h = 1; h < acc.size(); ++h) {
      p *= z;
      acc[h] += x * p;
    }
  }
  for (auto& a : acc) a *= 2.0 / static_cast<double>(n);
  return acc;
}

}  // namespace vsi::bench
