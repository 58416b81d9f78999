// Small passes over the columns of a chunk (the fused one over every column the figures reduce
// is chunk_scan.h). Each gives what its scalar form gives exactly, however many lanes it
// runs: extremes skip NaN as `x > m ? x : m` does.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vsi::bench::passes {

// Largest and smallest, NaN skipped.
inline double max_of(double a, double b) {
  return a > b ? a : b;
}
inline double min_of(double a, double b) {
  return a < b ? a : b;
}

// x_j /= d for j < n, four lanes at a time where the processor has AVX: a
// quotient is the same double whatever the width.
inline void divide_sse2(double* x, std::size_t n, double d) {
  for (std::size_t j = 0; j < n; ++j) x[j] /= d;
}
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
[[gnu::target("avx")]] inline void divide_avx(double* x, std::size_t n, double d) {
  for (std::size_t j = 0; j < n; ++j) x[j] /= d;
}
inline void divide(double* x, std::size_t n, double d) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    divide_avx(x, n, d);
  } else {
    divide_sse2(x, n, d);
  }
}
#else
inline void divide(double* x, std::size_t n, double d) {
  divide_sse2(x, n, d);
}
#endif

// One past the last j < n with x_j > v (NaN is not), or 0 if there is none;
// from the end, four compared at a time.
inline std::size_t last_above(const double* x, std::size_t n, double v) {
  std::size_t j = n;
#if defined(__SSE2__)
  const __m128d vv = _mm_set1_pd(v);
  while (j >= 4 && _mm_movemask_pd(_mm_or_pd(_mm_cmpgt_pd(_mm_loadu_pd(x + j - 4), vv),
                                             _mm_cmpgt_pd(_mm_loadu_pd(x + j - 2), vv))) == 0) {
    j -= 4;
  }
#endif
  while (j > 0 && !(x[j - 1] > v)) --j;
  return j;
}

// Bitwise equality: the same value, sign of zero and NaN payload included.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Length of the run of values bitwise equal to x[0] (n > 0), four compared
// at a time.
inline std::size_t run_of_equal(const double* x, std::size_t n) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x[0]);
  const auto differs = [&](std::size_t j) { return std::bit_cast<std::uint64_t>(x[j]) ^ b; };
  std::size_t j = 1;
  while (j + 4 <= n && (differs(j) | differs(j + 1) | differs(j + 2) | differs(j + 3)) == 0) j += 4;
  while (j < n && differs(j) == 0) ++j;
  return j;
}

}  // namespace vsi::bench::passes
