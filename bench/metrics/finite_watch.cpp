#include "bench/metrics/finite_watch.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

#include "bench/metrics/metrics_sink.h"

namespace vsi::bench {
namespace {

// Non-zero when the double with high word `hi` is NaN or infinite: its
// exponent field is all ones exactly when adding one unit to it carries
// into the sign bit. 32-bit integer arithmetic only, so the loops below
// vectorise with plain SSE2.
inline std::uint32_t non_finite_bit(double x) {
  const auto hi = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
  return ((hi & 0x7ff00000u) + 0x00100000u) & 0x80000000u;
}

// True when every x[0..n) is finite.
bool all_finite(const double* x, std::size_t n) {
  std::uint32_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) bad |= non_finite_bit(x[i]);
  return bad == 0;
}

double unk_of(const Chunk& c, std::size_t i) {
  return (kVbase / c[kVdc][i]) * c[kUk][i];
}

}  // namespace

void FiniteWatch::begin(const RunInfo& /*info*/) {
  found_ = false;
  time_ = 0.0;
  step_ = 0;
  signals_.clear();
}

void FiniteWatch::consume(const Chunk& c) {
  if (found_) return;
  bool clean = true;
  for (Column col : kWatchedColumns) clean = clean && all_finite(c[col], c.size);
  if (clean) {
    // Vdc changes only at events: Vbase/Vdc once per run of equal values.
    const double* vdc = c[kVdc];
    const double* uk = c[kUk];
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < c.size;) {
      std::size_t j = i + 1;
      while (j < c.size &&
             std::bit_cast<std::uint64_t>(vdc[j]) == std::bit_cast<std::uint64_t>(vdc[i]))
        ++j;
      const double scale = kVbase / vdc[i];
      for (; i < j; ++i) bad |= non_finite_bit(scale * uk[i]);
    }
    if (bad == 0) return;
  }

  // The first step of the chunk with a non-finite value, and all of its culprits.
  for (std::size_t i = 0; i < c.size && !found_; ++i) {
    for (Column col : kWatchedColumns) {
      if (!std::isfinite(c[col][i])) signals_.emplace_back(kSignals[col].name);
    }
    if (!std::isfinite(unk_of(c, i))) signals_.emplace_back("unk");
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
  f.failure = fmt::format(
      "{} not finite from t = {:.9g} s (step {}) on; the figures after that time are not "
      "meaningful",
      fmt::join(signals_, ", "), time_, step_);
}

}  // namespace vsi::bench
