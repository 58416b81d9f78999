// The acceptance limits (bench/scenario/limits.h) checked against a run's
// figures: each limit on every steady window or event it applies to (or on
// the one it names), the run-wide ones once.
#pragma once

#include <vector>

#include "bench/figures/figures.h"
#include "bench/scenario/limits.h"

namespace vsi::bench {

// The checks, limit by limit in the order given, each limit's windows or
// events in time order. A named limit replaces the general limit of the same
// key for its window or event. A figure not measured (NaN, a deviation that
// did not settle, no loop prediction, a named window the run does not have)
// fails with a note saying why.
std::vector<LimitCheck> check_limits(const std::vector<Limit>& limits, const Figures& f);

}  // namespace vsi::bench
