#include "bench/metrics/saturation.h"

namespace vsi::bench {

// Runs of equal bridge sign are skipped in one go: the gates change only a
// few times per carrier period.
void SaturationScan::scan(const double* p1, const double* p2, std::size_t n, std::uint64_t first) {
  const auto sign = [&](std::size_t i) { return p1[i] - p2[i]; };
  // Index one past the run of steps from i on whose sign is v, four steps
  // compared at a time.
  const auto run_end = [&](std::size_t i, double v) {
    while (i + 4 <= n &&
           ((sign(i) == v) & (sign(i + 1) == v) & (sign(i + 2) == v) & (sign(i + 3) == v))) {
      i += 4;
    }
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
