// Small passes over the columns of a chunk. Each is a reduction whose
// result does not depend on the order of its terms, so it runs four lanes
// at a time and still equals its scalar form exactly: extremes skip NaN as
// `x > m ? x : m` does.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vsi::bench::passes {

// Two doubles side by side (a GCC/Clang vector type, SSE2 on x86-64).
using V2 = double __attribute__((vector_size(16)));

inline V2 load2(const double* x) {
  V2 v;
  __builtin_memcpy(&v, x, sizeof v);
  return v;
}

// Largest and smallest, NaN skipped.
inline double max_of(double a, double b) {
  return a > b ? a : b;
}
inline double min_of(double a, double b) {
  return a < b ? a : b;
}

// |x| of both lanes: the sign bit cleared. (For −0 and NaN this differs
// from x < 0 ? −x : x only in the sign, which no extreme below sees.)
inline V2 abs2(V2 x) {
  using U2 = std::uint64_t __attribute__((vector_size(16)));
  const U2 magnitude = {0x7FFFFFFFFFFFFFFFu, 0x7FFFFFFFFFFFFFFFu};
  return reinterpret_cast<V2>(reinterpret_cast<U2>(x) & magnitude);
}

// max(m, |x_j| for j < n), m ≥ 0.
inline double max_abs(const double* x, std::size_t n, double m) {
  V2 acc0 = {m, m}, acc1 = acc0;
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const V2 a = abs2(load2(x + j)), b = abs2(load2(x + j + 2));
    acc0 = a > acc0 ? a : acc0;
    acc1 = b > acc1 ? b : acc1;
  }
  m = max_of(max_of(acc0[0], acc0[1]), max_of(acc1[0], acc1[1]));
  for (; j < n; ++j) m = max_of(std::fabs(x[j]), m);
  return m;
}

// [lo, hi] widened by s·x_j for j < n.
inline void widen_range(const double* x, std::size_t n, double s, double& lo, double& hi) {
  const V2 sv = {s, s};
  V2 lo0 = {lo, lo}, lo1 = lo0, hi0 = {hi, hi}, hi1 = hi0;
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const V2 a = sv * load2(x + j), b = sv * load2(x + j + 2);
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    hi0 = a > hi0 ? a : hi0;
    hi1 = b > hi1 ? b : hi1;
  }
  lo = min_of(min_of(lo0[0], lo0[1]), min_of(lo1[0], lo1[1]));
  hi = max_of(max_of(hi0[0], hi0[1]), max_of(hi1[0], hi1[1]));
  for (; j < n; ++j) {
    const double v = s * x[j];
    lo = min_of(v, lo);
    hi = max_of(v, hi);
  }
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
