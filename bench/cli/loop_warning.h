// The loop model's prediction before every run (loop_warning.cpp).
#pragma once

#include <optional>

#include "bench/figures/figures.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench::cli {

// The prediction for a run of the scenario with the gains it runs (the
// block's, or an FMU's from the scenario's [block] section); prints
// one warning line on stderr when the loop is unstable at an operating
// point, or when the filter is beyond the model (then there is none).
std::optional<LoopPrediction> predict_loop(const Scenario& sc);

}  // namespace vsi::bench::cli
