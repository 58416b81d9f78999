/*
 * Tests both gate columns of a chunk with a branch-free scan and walks a column value by value
 * only when that scan fails, to locate the offending step. The finding is held in members: begin()
 * clears it, consume() skips later chunks once it is set, and end() turns it into the exception,
 * so a bad gate does not stop the run midway.
 */
#include "bench/metrics/gate_watch.h"

#include <fmt/format.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "bench/errors/errors.h"

namespace vsi::bench {
namespace {

// True when x is finite and neither 0 nor 1: a gate no bridge has.
bool off_grid(double x) {
  // x - x is 0 for a finite x but NaN for an infinity or NaN, so those give false; -0.0 compares
  // equal to 0 and passes.
  return x != 0.0 && x != 1.0 && x - x == 0.0;
}

// True when every finite x[0..n) is 0 or 1. The lane masks of off_grid
// are or-ed together with no branch: four values at a time with AVX where
// the processor has it, else two with SSE2.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
[[gnu::target("avx")]] bool all_switch_states_avx(const double* x, std::size_t n) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  __m256d acc = zero;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(v, v), zero, _CMP_EQ_OQ);
    const __m256d not01 =
        _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_UQ), _mm256_cmp_pd(v, one, _CMP_NEQ_UQ));
    acc = _mm256_or_pd(acc, _mm256_and_pd(finite, not01));
  }
  bool any = _mm256_movemask_pd(acc) != 0;
  // The tail that fills no vector: with n = 10 the lanes take 0..7 and this loop 8 and 9.
  for (; i < n; ++i) any |= off_grid(x[i]);
  return !any;
}
#endif

bool all_switch_states_sse2(const double* x, std::size_t n) {
  std::size_t i = 0;
  bool any = false;
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  __m128d acc = zero;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(x + i);
    const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
    acc = _mm_or_pd(acc,
                    _mm_and_pd(finite, _mm_and_pd(_mm_cmpneq_pd(v, zero), _mm_cmpneq_pd(v, one))));
  }
  any = _mm_movemask_pd(acc) != 0;
#endif
  // Without SSE2 i is still 0 here, so this loop checks the whole column.
  for (; i < n; ++i) any |= off_grid(x[i]);
  return !any;
}

bool all_switch_states(const double* x, std::size_t n) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // Asked once, on the first call; the AVX version must not run on a processor without it.
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) return all_switch_states_avx(x, n);
#endif
  return all_switch_states_sse2(x, n);
}

}  // namespace

void GateWatch::begin(const RunInfo& /*info*/) {
  found_ = false;
}

void GateWatch::consume(const Chunk& c) {
  if (found_) return;
  for (const Column col : {kPwm1, kPwm2}) {
    if (all_switch_states(c[col], c.size)) continue;
    for (std::size_t i = 0; i < c.size; ++i) {
      const double x = c[col][i];
      if (!off_grid(x)) continue;
      // A tie keeps kPwm1, scanned first: bad steps 1007 and 1003 report kPwm2 at 1003, but 1007
      // in both reports kPwm1.
      if (!found_ || c.first_step + i < step_) {
        found_ = true;
        column_ = col;
        value_ = x;
        time_ = c[kT][i];
        step_ = c.first_step + i;
      }
      break;
    }
  }
}

void GateWatch::end() {
  if (!found_) return;
  throw RunFailed(fmt::format(
      "the block returned {} = {} at t = {:.9g} s (step {}); its gates are switch states and "
      "must be 0 or 1",
      kSignals[column_].name, value_, time_, step_));
}

}  // namespace vsi::bench
