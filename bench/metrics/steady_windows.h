// The steady windows of a run, defined once for the figures and the report:
// the last whole fundamental cycle before each event and before the end of
// the run. A window ends where the event takes effect (the step the event
// is scheduled at) or at the run's last step, and spans the n steps before
// it, n = steps_per_cycle(sc).
//
// Events that take effect at the same step share one window: it appears
// once, for the first of them. An event with less than a whole cycle run
// before it has no window, and a warning says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/scenario/scenario.h"

namespace vsi::bench {

struct SteadyWindow {
  std::uint64_t first = 0;  // first step of the window
  std::uint64_t end = 0;    // one past its last step
  double amplitude = 0.0;   // reference amplitude in force during the window, V
  double end_time = 0.0;    // the event's time or the run's duration, as given, s
};

struct SteadyWindows {
  std::uint64_t cycle_steps = 0;      // n, the steps of every window
  std::vector<SteadyWindow> windows;  // in time order, no two with the same end
  std::vector<std::string> warnings;  // one per event (or end) without a window
};

// The windows of a run of `steps` steps of `sc`.
SteadyWindows steady_windows(const Scenario& sc, std::uint64_t steps);

}  // namespace vsi::bench
