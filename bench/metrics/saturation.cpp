#include "bench/metrics/saturation.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vsi::bench {

// Runs of equal bridge sign are skipped in one go: the gates change only a
// few times per carrier period.
void SaturationScan::scan(const double* p1, const double* p2, std::size_t n, std::uint64_t first) {
  const auto sign = [&](std::size_t i) { return p1[i] - p2[i]; };
  // Index one past the run of steps from i on whose sign is v, four steps
  // compared at a time (with SSE2 two per register, the lane masks of
  // "differs" or-ed into one test).
  const auto run_end = [&](std::size_t i, double v) {
#if defined(__SSE2__)
    const __m128d vv = _mm_set1_pd(v);
    const auto differs = [&](std::size_t j) {
      return _mm_cmpneq_pd(_mm_sub_pd(_mm_loadu_pd(p1 + j), _mm_loadu_pd(p2 + j)), vv);
    };
    while (i + 4 <= n && _mm_movemask_pd(_mm_or_pd(differs(i), differs(i + 2))) == 0) i += 4;
#else
    while (i + 4 <= n &&
           ((sign(i) == v) & (sign(i + 1) == v) & (sign(i + 2) == v) & (sign(i + 3) == v))) {
      i += 4;
    }
#endif
    while (i < n && sign(i) == v) ++i;
    return i;
  };
  for (std::size_t i = 0; i < n;) {
    const double v = sign(i);
    if (v != 0.0 && v == prev_) {  // the held sign goes on
      const std::size_t j = run_end(i + 1, prev_);
      const std::uint64_t count = j - i;
      if (!saturated_ && run_len_ < period_ && run_len_ + count >= period_) {
        saturated_ = true;
        first_ = run_start_;
      }
      run_len_ += count;
      i = j;
    } else if (v == 0.0) {  // 0 V: no run
      close_run();
      const std::size_t j = run_end(i + 1, 0.0);
      run_len_ = 0;
      run_start_ = first + (j - 1);
      prev_ = sign(j - 1);
      i = j;
    } else {  // a new sign: a run of one step so far
      close_run();
      run_len_ = 1;
      run_start_ = first + i;
      prev_ = v;
      ++i;
    }
  }
}

void SaturationScan::finish() {
  close_run();
  run_len_ = 0;
}

}  // namespace vsi::bench
