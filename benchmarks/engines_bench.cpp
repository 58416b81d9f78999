// Wall time of the default scenario (0.3 s at dt 1 us, the block in closed loop, metrics on) on
// each engine: the built-in exact model against the ngspice circuit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/run/run.h"

namespace {

using namespace vsi::bench;

void BM_DefaultScenario(benchmark::State& state, const char* engine) {
  const Scenario sc = default_scenario();
  for (auto _ : state) {
    RunSettings settings;
    settings.block.library = VSI_BLOCK_LIBRARY;
    settings.engine.name = engine;
    benchmark::DoNotOptimize(run_bench(sc, settings));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(step_count(sc)));
  state.SetLabel("steps/s = items/s");
}

BENCHMARK_CAPTURE(BM_DefaultScenario, exact, "exact")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_DefaultScenario, ngspice, "ngspice")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
