#include "bench/metrics/gate_watch.h"

#include <fmt/format.h>

#include "bench/errors/errors.h"

namespace vsi::bench {
namespace {

// True when every finite x[0..n) is 0 or 1.
bool all_switch_states(const double* x, std::size_t n) {
  bool bad = false;
  for (std::size_t i = 0; i < n; ++i) bad |= x[i] != 0.0 && x[i] != 1.0 && x[i] - x[i] == 0.0;
  return !bad;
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
      if (x == 0.0 || x == 1.0 || x - x != 0.0) continue;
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
