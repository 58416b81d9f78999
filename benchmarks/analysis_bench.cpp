// What the loop model costs: the prediction every run makes before it
// starts, the full analysis with its stable ranges, the report page's
// spectral-radius map, a design, and one closed-loop matrix with its
// eigenvalues. Figures, never assertions.
#include <benchmark/benchmark.h>

#include "bench/analysis/analysis.h"
#include "bench/analysis/design.h"

namespace {

using namespace vsi::bench;
using namespace vsi::bench::analysis;

// One operating point: the plant over a carrier period and the spectral
// radius of the closed loop (the unit of every search).
void BM_SpectralRadiusOnePoint(benchmark::State& state) {
  const Scenario sc = default_scenario();
  const Stage st = stage_at(sc, loop_points(sc).front(), sc.L, sc.C);
  const Gains g = block_gains();
  for (auto _ : state) benchmark::DoNotOptimize(spectral_radius(st, g));
}
BENCHMARK(BM_SpectralRadiusOnePoint);

// The prediction before every run: the figures of each operating point.
void BM_PredictionBeforeARun(benchmark::State& state) {
  const Scenario sc = default_scenario();
  for (auto _ : state) benchmark::DoNotOptimize(analyse(sc, block_gains(), /*ranges=*/false));
}
BENCHMARK(BM_PredictionBeforeARun)->Unit(benchmark::kMicrosecond);

// vsibench analyse: the figures and both stable ranges.
void BM_AnalyseWithRanges(benchmark::State& state) {
  const Scenario sc = default_scenario();
  for (auto _ : state) benchmark::DoNotOptimize(analyse(sc, block_gains()));
}
BENCHMARK(BM_AnalyseWithRanges)->Unit(benchmark::kMillisecond);

// The page's map: 200 × 200 filters, every operating point at each.
void BM_RadiusMap200x200(benchmark::State& state) {
  const Scenario sc = default_scenario();
  for (auto _ : state) benchmark::DoNotOptimize(radius_map(sc, block_gains(), 200, 200));
}
BENCHMARK(BM_RadiusMap200x200)->Unit(benchmark::kMillisecond);

// vsibench design at the default poles, with the analysis of the new gains.
void BM_DesignWithRanges(benchmark::State& state) {
  Scenario sc = default_scenario();
  sc.L = 400e-6;
  const Poles poles = default_poles();
  for (auto _ : state) benchmark::DoNotOptimize(design(sc, poles));
}
BENCHMARK(BM_DesignWithRanges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
