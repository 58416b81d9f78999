// What the supervised child costs: the default scenario (0.3 s at dt 1 us, exact engine, the
// block in closed loop, metrics on) run in this process and in a supervised child, and a
// child that does nothing (fork, private folder, pipe, wait).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/run/run.h"
#include "bench/supervise/supervise.h"

namespace {

using namespace vsi::bench;

void BM_DefaultScenario(benchmark::State& state, bool supervised) {
  const Scenario sc = default_scenario();
  for (auto _ : state) {
    RunOptions opt;
    opt.library = VSI_BLOCK_LIBRARY;
    opt.supervised = supervised;
    benchmark::DoNotOptimize(run_bench(sc, opt));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(step_count(sc)));
  state.SetLabel("steps/s = items/s");
}

BENCHMARK_CAPTURE(BM_DefaultScenario, in_process, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DefaultScenario, supervised_child, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The fixed cost of one supervised child.
void BM_EmptyChild(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        supervise::run([](supervise::Child&) {}, [](std::string_view, void*) {}, {}));
  }
}
BENCHMARK(BM_EmptyChild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
