// Fourier analysis of exactly one fundamental cycle of samples.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/math/math.h"

namespace vsi::bench {

inline constexpr int kMaxHarmonic = 64;

// Harmonic phasors of x_j, j = 0 .. n−1, sampled at t_j = (first + j)·dt:
// X_h = (2/n)·Σ x_j·exp(−i·h·ω·t_j) for h = 1 .. hmax ≤ kMaxHarmonic (index
// 0 unused), so |X_h| is the amplitude of harmonic h and arg X_h its phase
// in the convention x = |X_h|·cos(h·ω·t + arg X_h). `at(j)` returns x_j.
//
// Each harmonic's phasor is rotated by exp(−i·h·ω·dt) per sample, several
// harmonics side by side in vector registers (four with SSE2, eight with
// AVX where the processor has it), and re-anchored to the exact
// exp(−i·h·ω·t_j) every kAnchor samples. Every harmonic goes through the
// same element-wise operations whatever the vector width, so the results
// are the same to the last bit on either path.
namespace dft_detail {

inline constexpr std::size_t kAnchor = 1024;

// The phasors of harmonics h0+1 .. h0+2·kPairs·W (W doubles per vector V),
// accumulated into out[h0+1 ..] up to out[hn].
template <typename V, std::size_t W>
[[gnu::always_inline]] inline void harmonics_block(const double* x, std::size_t n,
                                                   std::uint64_t first, double dt, double omega,
                                                   std::size_t h0, std::size_t hn,
                                                   std::complex<double>* out) {
  constexpr std::size_t kPairs = 2;  // 2 vectors of harmonics kept in registers together
  constexpr std::size_t kBlock = kPairs * W;
  V wr[kPairs] = {}, wi[kPairs] = {}, ar[kPairs] = {}, ai[kPairs] = {};
  for (std::size_t q = 0; q < kPairs; ++q) {
    double c[W], s[W];
    for (std::size_t l = 0; l < W; ++l) {
      const double a = static_cast<double>(h0 + W * q + l + 1) * omega * dt;
      c[l] = math::cos(a);
      s[l] = -math::sin(a);
    }
    std::memcpy(&wr[q], c, sizeof c);
    std::memcpy(&wi[q], s, sizeof s);
  }
  for (std::size_t j0 = 0; j0 < n; j0 += kAnchor) {
    const double angle = omega * (static_cast<double>(first + j0) * dt);
    V pr[kPairs] = {}, pi[kPairs] = {};
    for (std::size_t q = 0; q < kPairs; ++q) {
      double c[W], s[W];
      for (std::size_t l = 0; l < W; ++l) {
        const double a = static_cast<double>(h0 + W * q + l + 1) * angle;
        c[l] = math::cos(a);
        s[l] = -math::sin(a);
      }
      std::memcpy(&pr[q], c, sizeof c);
      std::memcpy(&pi[q], s, sizeof s);
    }
    const std::size_t j1 = j0 + kAnchor < n ? j0 + kAnchor : n;
    for (std::size_t j = j0; j < j1; ++j) {
      V xj;
      for (std::size_t l = 0; l < W; ++l) xj[l] = x[j];
      for (std::size_t q = 0; q < kPairs; ++q) {
        ar[q] += xj * pr[q];
        ai[q] += xj * pi[q];
        const V r = pr[q] * wr[q] - pi[q] * wi[q];
        pi[q] = pr[q] * wi[q] + pi[q] * wr[q];
        pr[q] = r;
      }
    }
  }
  const double scale = 2.0 / static_cast<double>(n);
  for (std::size_t b = 0; b < kBlock && h0 + b < hn; ++b) {
    out[h0 + b + 1] = {ar[b / W][b % W] * scale, ai[b / W][b % W] * scale};
  }
}

// Two doubles in one SSE register (a GCC/Clang vector type).
using V2 = double __attribute__((vector_size(16)));

inline void harmonics_sse2(const double* x, std::size_t n, std::uint64_t first, double dt,
                           double omega, std::size_t hn, std::complex<double>* out) {
  for (std::size_t h0 = 0; h0 < hn; h0 += 4) {
    harmonics_block<V2, 2>(x, n, first, dt, omega, h0, hn, out);
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VSI_DFT_AVX 1
// Four doubles in one AVX register; only used inside the AVX function.
using V4 = double __attribute__((vector_size(32)));

[[gnu::target("avx")]] inline void harmonics_avx(const double* x, std::size_t n,
                                                 std::uint64_t first, double dt, double omega,
                                                 std::size_t hn, std::complex<double>* out) {
  for (std::size_t h0 = 0; h0 < hn; h0 += 8) {
    harmonics_block<V4, 4>(x, n, first, dt, omega, h0, hn, out);
  }
}
#endif

}  // namespace dft_detail

template <typename At>
std::vector<std::complex<double>> harmonics(At at, std::size_t n, std::uint64_t first, double dt,
                                            double omega, int hmax) {
  const auto hn =
      static_cast<std::size_t>(hmax < 1 ? 1 : (hmax > kMaxHarmonic ? kMaxHarmonic : hmax));
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = at(j);

  std::vector<std::complex<double>> out(hn + 1);
#ifdef VSI_DFT_AVX
  // Eight harmonics at a time pay off from five on.
  if (hn > 4 && __builtin_cpu_supports("avx")) {
    dft_detail::harmonics_avx(x.data(), n, first, dt, omega, hn, out.data());
    return out;
  }
#endif
  dft_detail::harmonics_sse2(x.data(), n, first, dt, omega, hn, out.data());
  return out;
}

}  // namespace vsi::bench
