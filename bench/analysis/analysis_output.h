// The loop analysis and the gain design as text: the printed tables, the
// JSON documents and the [block] section of a scenario.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "bench/analysis/analysis.h"
#include "bench/analysis/design.h"

namespace vsi::bench::analysis {

// The table `vsibench analyse` prints.
std::string analysis_table(const Scenario& sc, const ScenarioAnalysis& a);

// The JSON document of `vsibench analyse --json`: `operating_points[]`,
// `stable_L_range`, `stable_C_range` and the scenario's filter.
nlohmann::json analysis_json(const Scenario& sc, const ScenarioAnalysis& a);

// The spectral radius over the (L, C) plane, for the pages: {"L", "C", "radius"}.
nlohmann::json radius_map_json(const RadiusMap& m);

// The table `vsibench design` prints: gains, poles asked for and achieved,
// and the analysis of the new gains.
std::string design_table(const Scenario& sc, const Design& d);

// `vsibench design --json`: the analysis of the new gains with `gains` and
// `design` (poles requested and achieved, design point).
nlohmann::json design_json(const Scenario& sc, const Design& d);

// A scenario's [block] section with the designed gains, in shortest
// round-trip form, with a comment saying where they came from.
std::string block_section_toml(const Scenario& sc, const Design& d);

// A spectral radius within 1e-6 of 1: the model cannot call the loop
// stable or unstable with confidence.
inline bool marginal(double spectral_radius) {
  return spectral_radius >= 1.0 - 1e-6 && spectral_radius <= 1.0 + 1e-6;
}

// The one warning line (without "warning: ") made before a run whose loop
// the model predicts unstable or marginal at some operating point, or else
// saturating or short of its headroom (a predicted peak |unk| above
// 1 − headroom): it names the first such point in time and counts the
// others. Empty when every point is stable, not marginal, and keeps its
// headroom.
std::string unstable_warning(const Scenario& sc, const ScenarioAnalysis& a);

}  // namespace vsi::bench::analysis
