// Speed of the closed-loop bench: simulated steps per second of a whole
// default-scenario run (block + plant + metrics, with and without a
// decimated CSV), the same with an empty block (what plant and logging
// cost alone), and next to them a bare loop of simuser calls over the same
// closed-loop inputs (what the block costs alone).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/record/csv_sink.h"
#include "bench/report/report_sink.h"
#include "bench/run/run.h"
#include "host/block_handle.h"

namespace {

using namespace vsi::bench;

void run_default(benchmark::State& state, const char* library, bool csv) {
  const Scenario sc = default_scenario();
  const std::string path = "/tmp/vsibench_bench_" + std::to_string(::getpid()) + ".csv";
  for (auto _ : state) {
    RunOptions opt;
    opt.library = library;
    std::unique_ptr<CsvSink> sink;
    if (csv) {
      sink = std::make_unique<CsvSink>(path, 10);
      opt.sinks.push_back(sink.get());
    }
    benchmark::DoNotOptimize(run_bench(sc, opt));
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(step_count(sc)));
  state.SetLabel("steps/s = items/s");
}

void BM_BenchDefaultScenario(benchmark::State& s) {
  run_default(s, VSI_BLOCK_LIBRARY, false);
}
void BM_BenchDefaultScenarioCsvEvery10(benchmark::State& s) {
  run_default(s, VSI_BLOCK_LIBRARY, true);
}
void BM_BenchEmptyBlock(benchmark::State& s) {
  run_default(s, VSI_EMPTY_LIBRARY, false);
}

// The default run as vsibench makes it by default: recording the report
// page's waveforms as it goes and writing the page at the end.
void BM_BenchDefaultScenarioReport(benchmark::State& state) {
  const Scenario sc = default_scenario();
  const std::string path = "/tmp/vsibench_bench_" + std::to_string(::getpid()) + ".html";
  for (auto _ : state) {
    RunOptions opt;
    opt.library = VSI_BLOCK_LIBRARY;
    ReportSink report(path);
    opt.sinks.push_back(&report);
    benchmark::DoNotOptimize(run_bench(sc, opt));
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(step_count(sc)));
  state.SetLabel("steps/s = items/s, page written");
}

// The inputs of every call of a default run.
struct KeepInputs : Sink {
  std::vector<std::array<double, 7>> rows;  // t, in0..in5
  void consume(const Chunk& c) override {
    for (std::size_t i = 0; i < c.size; ++i)
      rows.push_back({c[kT][i], 50.0, c[kVref][i], 10e3, c[kVdc][i], c[kVc][i], c[kIl][i]});
  }
};

void BM_BareSimuserLoop(benchmark::State& state) {
  const Scenario sc = default_scenario();
  KeepInputs keep;
  RunOptions opt;
  opt.library = VSI_BLOCK_LIBRARY;
  opt.sinks.push_back(&keep);
  run_bench(sc, opt);
  for (auto _ : state) {
    state.PauseTiming();
    const vsi::host::PrivateModule block(VSI_BLOCK_LIBRARY);
    const vsi::host::BlockHandle call = vsi::host::BlockHandle::of(block);
    state.ResumeTiming();
    double out[6];
    for (const auto& r : keep.rows) {
      call(r[0], sc.dt, r.data() + 1, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keep.rows.size()));
  state.SetLabel("calls/s = items/s");
}

BENCHMARK(BM_BareSimuserLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BenchDefaultScenario)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BenchDefaultScenarioCsvEvery10)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BenchEmptyBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BenchDefaultScenarioReport)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
