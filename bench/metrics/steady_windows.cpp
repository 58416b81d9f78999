/*
 * Walks the schedule once, carrying the operating point along, and cuts a one-cycle window ending
 * at each event's step and at the run's end.
 */
#include "bench/metrics/steady_windows.h"

#include <fmt/format.h>

namespace vsi::bench {

SteadyWindows steady_windows(const Scenario& sc, std::uint64_t steps) {
  SteadyWindows out;
  out.cycle_steps = steps_per_cycle(sc);
  const std::uint64_t n = out.cycle_steps;
  auto add = [&](std::uint64_t end, double amplitude, double time, const std::string& what) {
    if (!out.windows.empty() && out.windows.back().end == end) return;  // the same window again
    // Also keeps the unsigned end - n from wrapping: with n = 2000, end 1000 only warns, while end
    // 5000 gives steps 3000 to 4999.
    if (end < n) {
      out.warnings.push_back(
          fmt::format("no steady window before {}: less than one whole cycle has run", what));
      return;
    }
    out.windows.push_back({end - n, end, amplitude, time});
  };
  OperatingPoint op = initial_operating_point(sc);
  for (const ScheduledEvent& e : schedule(sc)) {
    // Added before the event is applied, so the window carries the old amplitude.
    add(e.step, op.amplitude, e.event.time, fmt::format("the event at {} s", e.event.time));
    apply_event(op, e.event);
  }
  add(steps, op.amplitude, sc.duration, "the end of the run");
  return out;
}

}  // namespace vsi::bench
