/*
 * Remembers the earliest gate value that is not a switch state and turns it into an exception when
 * the run ends, so the run itself is not interrupted.
 */
#include "bench/metrics/gate_watch.h"

#include <fmt/format.h>

#include "bench/errors/errors.h"

namespace vsi::bench {

void GateWatch::begin(const RunInfo& /*info*/) {
  found_ = false;
}

void GateWatch::consume(const Chunk& c) {
  if (found_) return;
  ChunkScan scan;
  // check reads only the gate flag of this scan, so 1.0 serves as the voltage base.
  scan_chunk(c, 1.0, scan);
  check(c, scan);
}

void GateWatch::check(const Chunk& c, const ChunkScan& scan) {
  if (found_ || !scan.gates_off_grid) return;
  for (const Column col : {kPwm1, kPwm2}) {
    for (std::size_t i = 0; i < c.size; ++i) {
      const double x = c[col][i];
      if (!off_grid(x)) continue;
      // If PWM1 fails at step 7 and PWM2 at 5, PWM2 replaces it; on a tie PWM1 stays.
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
