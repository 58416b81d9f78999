#include "bench/metrics/gate_watch.h"

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bench/errors/errors.h"

namespace vsi::bench {
namespace {

// True when x is finite and neither 0 nor 1: a gate no bridge has.
bool off_grid(double x) {
  return x != 0.0 && x != 1.0 && x - x == 0.0;
}

// True when every finite x[0..n) is 0 or 1. With SSE2 the lane masks of
// off_grid are or-ed together two values at a time, with no branch.
bool all_switch_states(const double* x, std::size_t n) {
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
  for (; i < n; ++i) any |= off_grid(x[i]);
  return !any;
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
