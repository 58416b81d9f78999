// Processor-in-the-loop costs: one round trip of a call to the block's
// firmware under QEMU (QEMU and this thread pinned to one core, as the bench
// runs it, and not pinned), and the wall time of the default scenario
// (300 000 calls) through each target, as vsibench --pil runs it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/run/run.h"
#include "bench/scenario/scenario.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_files.h"
#include "host/pil/targets.h"

namespace {

using vsi::host::kPilTargets;

std::string image_of(const vsi::host::PilTarget& t) {
  return vsi::host::pil_file(t.image);
}

// One call, inputs of the operating point: a common call on the target.
void BM_PilRoundTrip(benchmark::State& state) {
  const vsi::host::PilTarget& target = kPilTargets[state.range(0)];
  vsi::host::PilOptions options;
  options.target = &target;
  options.image = image_of(target);
  options.pin = state.range(1) != 0;
  vsi::host::PilBlock block(options);
  const double in[6] = {50.0, 311.0, 10000.0, 400.0, 300.0, 10.0};
  double out[6];
  double t = 0.0;
  for (auto _ : state) {
    block.step(t, 1e-6, in, out);
    t += 1e-6;
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(target.name) +
                 (options.pin ? ", pinned to one core" : ", not pinned"));
}
BENCHMARK(BM_PilRoundTrip)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMicrosecond);

// The default scenario through the target, as one run of vsibench --pil (no outputs).
void BM_PilDefaultScenario(benchmark::State& state) {
  const vsi::host::PilTarget& target = kPilTargets[state.range(0)];
  const vsi::bench::Scenario sc = vsi::bench::default_scenario();
  vsi::bench::RunSettings opt;
  opt.block.pil = std::string(target.name);
  for (auto _ : state) {
    const vsi::bench::Figures fig = vsi::bench::run_bench(sc, opt);
    benchmark::DoNotOptimize(fig);
  }
  state.SetLabel(std::string(target.name) + ", 300000 calls");
}
BENCHMARK(BM_PilDefaultScenario)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
