#include "bench/metrics/finite_watch.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

#include "bench/metrics/metrics_sink.h"
#include "bench/metrics/passes.h"

namespace vsi::bench {
namespace {

// The cheap test that a chunk is clean: the sum of its terms s·x_j (s = 1:
// x_j as it is). A NaN or an infinity among them makes the sum non-finite;
// so may finite terms whose sum overflows, which the exact scan then
// clears. One add per term, eight independent sums, no branch; four lanes
// wide where the processor has AVX. The outcome does not depend on the
// order of the adds, so either path gives the same answer.
template <typename V, std::size_t W, bool Scaled>
[[gnu::always_inline]] inline void sum_into(const double* x, std::size_t n, double s,
                                            double& total) {
  constexpr std::size_t kSums = 8;
  V acc[kSums] = {}, sv;
  for (std::size_t l = 0; l < W; ++l) sv[l] = s;
  std::size_t j = 0;
  for (; j + kSums * W <= n; j += kSums * W) {
    for (std::size_t q = 0; q < kSums; ++q) {
      V v;
      __builtin_memcpy(&v, x + j + W * q, sizeof v);
      if constexpr (Scaled) v *= sv;
      acc[q] += v;
    }
  }
  for (std::size_t q = 1; q < kSums; ++q) acc[0] += acc[q];
  for (std::size_t l = 0; l < W; ++l) total += acc[0][l];
  for (; j < n; ++j) total += Scaled ? s * x[j] : x[j];
}

using V2 = double __attribute__((vector_size(16)));
template <bool Scaled>
void sum_sse2(const double* x, std::size_t n, double s, double& total) {
  sum_into<V2, 2, Scaled>(x, n, s, total);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
using V4 = double __attribute__((vector_size(32)));
template <bool Scaled>
[[gnu::target("avx")]] void sum_avx(const double* x, std::size_t n, double s, double& total) {
  sum_into<V4, 4, Scaled>(x, n, s, total);
}

template <bool Scaled>
void accumulate(const double* x, std::size_t n, double s, double& total) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    sum_avx<Scaled>(x, n, s, total);
  } else {
    sum_sse2<Scaled>(x, n, s, total);
  }
}
#else
template <bool Scaled>
void accumulate(const double* x, std::size_t n, double s, double& total) {
  sum_sse2<Scaled>(x, n, s, total);
}
#endif

double unk_of(const Chunk& c, std::size_t i, double vbase) {
  return (vbase / c[kVdc][i]) * c[kUk][i];
}

}  // namespace

void FiniteWatch::begin(const RunInfo& info) {
  vbase_ = info.scenario != nullptr ? block_record(*info.scenario).Vbase : load_values().Vbase;
  bound_ = info.scenario != nullptr ? info.scenario->unk_bound : Scenario{}.unk_bound;
  found_ = false;
  lost_control_ = false;
  unk_ = 0.0;
  time_ = 0.0;
  step_ = 0;
  signals_.clear();
}

void FiniteWatch::consume(const Chunk& c) {
  if (found_) return;
  double total = 0.0;
  for (Column col : kWatchedColumns) accumulate<false>(c[col], c.size, 1.0, total);
  // unk = (Vbase/Vdc)·uk, the quotient once per run of equal Vdc values; its peak magnitude
  // is the quotient times uk's (rounding keeps the order of magnitudes).
  bool beyond = false;
  for (std::size_t i = 0; i < c.size;) {
    const std::size_t len = passes::run_of_equal(c[kVdc] + i, c.size - i);
    const double s = vbase_ / c[kVdc][i];
    accumulate<true>(c[kUk] + i, len, s, total);
    beyond = beyond || std::fabs(s) * passes::max_abs(c[kUk] + i, len, 0.0) > bound_;
    i += len;
  }
  if (std::isfinite(total) && !beyond) return;

  // The first step of the chunk with a non-finite value or unk past the bound, and all of its
  // culprits.
  for (std::size_t i = 0; i < c.size && !found_; ++i) {
    for (Column col : kWatchedColumns) {
      if (!std::isfinite(c[col][i])) signals_.emplace_back(kSignals[col].name);
    }
    const double unk = unk_of(c, i, vbase_);
    if (!std::isfinite(unk)) {
      signals_.emplace_back("unk");
    } else if (signals_.empty() && std::fabs(unk) > bound_) {
      signals_.emplace_back("unk");
      lost_control_ = true;
      unk_ = unk;
    }
    if (!signals_.empty()) {
      found_ = true;
      time_ = c[kT][i];
      step_ = c.first_step + i;
    }
  }
}

void FiniteWatch::mark(Figures& f) const {
  if (!found_) return;
  f.failed = true;
  f.non_finite_from_s = time_;
  f.non_finite_signals = signals_;
  if (lost_control_) {
    f.failure = fmt::format(
        "the loop lost control: unk = {:.6g} beyond the bound ±{:g} ([metrics] unk_bound) from "
        "t = {:.9g} s (step {}) on; the figures after that time are not meaningful",
        unk_, bound_, time_, step_);
    return;
  }
  f.failure = fmt::format(
      "{} not finite from t = {:.9g} s (step {}) on; the figures after that time are not "
      "meaningful",
      fmt::join(signals_, ", "), time_, step_);
}

}  // namespace vsi::bench
