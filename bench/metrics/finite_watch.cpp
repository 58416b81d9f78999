/*
 * Finds the first step at which a watched signal or the modulation index goes bad, and writes it
 * into the figures as a failure. consume scans the chunk itself and hands over to check, which can
 * also be given a scan made elsewhere. Once a step is found, later chunks are ignored until begin
 * clears the state.
 */
#include "bench/metrics/finite_watch.h"

#include <fmt/format.h>

#include <cmath>

#include "bench/metrics/metrics_sink.h"

namespace vsi::bench {
namespace {

// A zero Vdc makes this infinite or NaN, which check then reports as unk.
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
  ChunkScan scan;
  scan_chunk(c, vbase_, scan);
  check(c, scan);
}

void FiniteWatch::check(const Chunk& c, const ChunkScan& scan) {
  // The scan is only a cheap filter: the loop below decides, and may find nothing.
  if (found_ || (!scan.maybe_not_finite && !(scan.unk_magnitude > bound_))) return;

  // The first step of the chunk with a non-finite value or unk past the bound, and all of its
  // culprits.
  for (std::size_t i = 0; i < c.size && !found_; ++i) {
    for (Column col : kWatchedColumns) {
      if (!std::isfinite(c[col][i])) signals_.emplace_back(kSignals[col].name);
    }
    const double unk = unk_of(c, i, vbase_);
    if (!std::isfinite(unk)) {
      // The bound counts only if nothing in this step is already non-finite, so an overflow is not
      // reported as lost control.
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
  // Set for a passed bound too, where the signal list holds just unk.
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
