// Fourier analysis of exactly one fundamental cycle of samples.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsi::bench {

inline constexpr int kMaxHarmonic = 64;

// Harmonic phasors of x_j, j = 0 .. n−1, sampled at t_j = (first + j)·dt:
// X_h = (2/n)·Σ x_j·exp(−i·h·ω·t_j) for h = 1 .. hmax ≤ kMaxHarmonic (index
// 0 unused), so |X_h| is the amplitude of harmonic h and arg X_h its phase
// in the convention x = |X_h|·cos(h·ω·t + arg X_h). `at(j)` returns x_j.
//
// Each harmonic's phasor is rotated by exp(−i·h·ω·dt) per sample, four
// harmonics side by side in SSE registers,
// and re-anchored to the exact exp(−i·h·ω·t_j) every kAnchor samples.
namespace dft_detail {
// Two doubles in one SSE register (a GCC/Clang vector type): the harmonics
// are processed two by two with plain element-wise arithmetic.
using V2 = double __attribute__((vector_size(16)));
}  // namespace dft_detail

template <typename At>
std::vector<std::complex<double>> harmonics(At at, std::size_t n, std::uint64_t first, double dt,
                                            double omega, int hmax) {
  using dft_detail::V2;
  constexpr std::size_t kAnchor = 1024;
  constexpr std::size_t kPairs = 2;  // 2 × 2 harmonics kept in registers together
  constexpr std::size_t kBlock = 2 * kPairs;
  const auto hn =
      static_cast<std::size_t>(hmax < 1 ? 1 : (hmax > kMaxHarmonic ? kMaxHarmonic : hmax));
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = at(j);

  std::vector<std::complex<double>> out(hn + 1);
  const double scale = 2.0 / static_cast<double>(n);
  for (std::size_t h0 = 0; h0 < hn; h0 += kBlock) {
    V2 wr[kPairs], wi[kPairs], ar[kPairs] = {}, ai[kPairs] = {};
    for (std::size_t q = 0; q < kPairs; ++q) {
      const double s1 = static_cast<double>(h0 + 2 * q + 1) * omega * dt;
      const double s2 = static_cast<double>(h0 + 2 * q + 2) * omega * dt;
      wr[q] = V2{std::cos(s1), std::cos(s2)};
      wi[q] = V2{-std::sin(s1), -std::sin(s2)};
    }
    for (std::size_t j0 = 0; j0 < n; j0 += kAnchor) {
      const double angle = omega * (static_cast<double>(first + j0) * dt);
      V2 pr[kPairs], pi[kPairs];
      for (std::size_t q = 0; q < kPairs; ++q) {
        const double a1 = static_cast<double>(h0 + 2 * q + 1) * angle;
        const double a2 = static_cast<double>(h0 + 2 * q + 2) * angle;
        pr[q] = V2{std::cos(a1), std::cos(a2)};
        pi[q] = V2{-std::sin(a1), -std::sin(a2)};
      }
      const std::size_t j1 = j0 + kAnchor < n ? j0 + kAnchor : n;
      for (std::size_t j = j0; j < j1; ++j) {
        const V2 xj = {x[j], x[j]};
        for (std::size_t q = 0; q < kPairs; ++q) {
          ar[q] += xj * pr[q];
          ai[q] += xj * pi[q];
          const V2 r = pr[q] * wr[q] - pi[q] * wi[q];
          pi[q] = pr[q] * wi[q] + pi[q] * wr[q];
          pr[q] = r;
        }
      }
    }
    for (std::size_t b = 0; b < kBlock && h0 + b < hn; ++b) {
      out[h0 + b + 1] = {ar[b / 2][b % 2] * scale, ai[b / 2][b % 2] * scale};
    }
  }
  return out;
}

}  // namespace vsi::bench
