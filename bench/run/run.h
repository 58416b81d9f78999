// One bench run from start to end: load a private copy of the block
// library (fresh state), drive it with the chosen engine over the scenario,
// stream every step to the metrics and the given sinks, and commit the
// outputs only if everything succeeded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/metrics/figures.h"
#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench {

struct RunOptions {
  std::string library;                 // block library to load
  std::string engine{kDefaultEngine};  // --engine NAME
  EngineOptions engine_options;        // --netlist, --ngspice-log, --verbose
  std::vector<Sink*> sinks;            // outputs besides the metrics
};

// Throws BadInput (unknown engine, unusable netlist or block library) or
// RunFailed (engine, ngspice, output files). On any throw no
// sink has been committed, so no output file is left behind.
Figures run_bench(const Scenario& sc, const RunOptions& opt);

}  // namespace vsi::bench
