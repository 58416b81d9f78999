// The prediction made before every run: the loop model at each operating
// point of the scenario, and one warning line when it is unstable.
#include "bench/cli/loop_warning.h"

#include <cstdio>

#include "bench/analysis/analysis.h"
#include "bench/analysis/analysis_output.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {

std::optional<LoopPrediction> predict_loop(const Scenario& sc) {
  try {
    const analysis::ScenarioAnalysis a =
        analysis::analyse(sc, analysis::scenario_gains(sc), /*ranges=*/false);
    const std::string line = analysis::unstable_warning(sc, a);
    if (!line.empty()) std::fprintf(stderr, "vsibench: %s\n", printable(line, 2000).c_str());
    return LoopPrediction{a.stable, a.spectral_radius};
  } catch (const analysis::AnalysisError& e) {
    // The run goes ahead; it just has no prediction.
    std::fprintf(stderr, "vsibench: warning: no loop prediction: %s\n",
                 printable(e.what(), 2000).c_str());
    return std::nullopt;
  }
}

}  // namespace vsi::bench::cli
