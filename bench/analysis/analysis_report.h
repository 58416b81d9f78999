// The loop analysis as one offline HTML page: the pole map of each
// operating point in the unit circle and the map of the spectral radius
// over L × C with the stable region's boundary and the scenario marked.
// It carries uPlot as the bench's report does, so it opens from disk and
// loads nothing from the network.
#pragma once

#include <cstddef>
#include <string>

#include "bench/analysis/analysis.h"
#include "bench/analysis/design.h"

namespace vsi::bench::analysis {

// Points of the radius map along each axis.
inline constexpr std::size_t kMapPoints = 200;

// The page for this analysis of the scenario.
std::string render_analysis_report(const Scenario& sc, const ScenarioAnalysis& a,
                                   std::size_t map_points = kMapPoints);

// The same page for designed gains: their analysis and map, with the poles
// of the gains the scenario runs today beside the new ones on each pole map.
std::string render_design_report(const Scenario& sc, const Design& d,
                                 std::size_t map_points = kMapPoints);

}  // namespace vsi::bench::analysis
