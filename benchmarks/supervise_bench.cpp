// What the supervised child costs: the default scenario (0.3 s at dt 1 us, exact engine, the
// block in closed loop, metrics on) run in this process and in a supervised child, the same
// with an output that takes every sample (so that the samples cross from the child, as for a
// CSV file or the report page), and a child that does nothing (fork, private folder, pipe,
// wait).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "bench/run/run.h"
#include "bench/supervise/supervise.h"

namespace {

using namespace vsi::bench;

// CPU seconds of the children reaped so far.
double children_cpu_s() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  auto s = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + 1e-6 * static_cast<double>(tv.tv_usec);
  };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// items_per_second counts this process's CPU time; child_cpu_ms is what the child used per
// run besides (wall time is the Time column: on a loaded machine it also holds the waits
// for a free core that two processes make more often than one).
// An output that reads every sample of vc, as an output file would.
class SampleSink : public Sink {
 public:
  void consume(const Chunk& c) override {
    for (std::size_t i = 0; i < c.size; ++i) sum_ += c.col[kVc][i];
    benchmark::DoNotOptimize(sum_);
  }

 private:
  double sum_ = 0.0;
};

void BM_DefaultScenario(benchmark::State& state, bool supervised, bool samples) {
  const Scenario sc = default_scenario();
  const double child_before = children_cpu_s();
  SampleSink sink;
  for (auto _ : state) {
    RunSettings opt;
    opt.block.library = VSI_BLOCK_LIBRARY;
    opt.supervised = supervised;
    if (samples) opt.outputs.push_back(&sink);
    benchmark::DoNotOptimize(run_bench(sc, opt));
  }
  state.counters["child_cpu_ms"] =
      1e3 * (children_cpu_s() - child_before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(step_count(sc)));
  state.SetLabel("steps/s = items/s");
}

BENCHMARK_CAPTURE(BM_DefaultScenario, in_process, false, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DefaultScenario, supervised_child, true, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DefaultScenario, in_process_with_samples_out, false, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_DefaultScenario, supervised_child_with_samples_out, true, true)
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
