// Speed of the closed-loop bench, per simulated step, next to the physical
// floor: the bare closed loop, the same block called through its simuser
// pointer around the same exact plant with the same inputs and nothing
// recorded. Each case runs the default scenario (0.3 s, 300 000 steps) and
// a 3 s variant of it (3 M steps, the same load step at 0.2 s):
//
//   BareClosedLoop   block + plant, nothing else: the floor
//   Recorded         block + plant through the host protocol, every step
//                    recorded into chunks that no sink reads: what the
//                    figures add on top of it is the rest of Run
//   Run              a whole bench run with all figures and no output file
//   RunCsvEvery10    the same, writing the CSV at one row per 10 steps
//   RunMatEvery1     the same, writing the MAT file at every step
//   ...Beside        Run and RunCsvEvery10 with the figures and the CSV on other cores
//   RunEmptyBlock    the bench around an empty block: what the bench costs
//   RunReport        the default run as vsibench makes it, report page written
//   BareSimuserLoop  the block alone over recorded closed-loop inputs
//   Figure/NAME      one figure's pass alone, over two chunks of the default run
//                    around its load step handed to it again and again (so that they
//                    stay in the second-level cache, as a chunk just recorded is)
//
// Every case reports ns/step; after the table, the ratio of each case to
// the bare closed loop of the same length.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/engine/exact_engine.h"
#include "bench/mat/mat_sink.h"
#include "bench/metrics/chunk_scan.h"
#include "bench/metrics/metrics_sink.h"
#include "bench/plant/zoh_plant.h"
#include "bench/record/csv_sink.h"
#include "bench/report/report_sink.h"
#include "bench/run/run.h"
#include "host/block_handle.h"
#include "host/loader/private_module.h"

namespace {

using namespace vsi::bench;

Scenario scenario_of(double duration) {
  Scenario sc = default_scenario();
  sc.duration = duration;
  return sc;
}

void per_step(benchmark::State& state, std::uint64_t steps) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(steps));
  // Steps per second inverted, in nanoseconds.
  state.counters["ns/step"] = benchmark::Counter(
      static_cast<double>(steps) * static_cast<double>(state.iterations()) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: simuser through its pointer, the exact plant, the reference
// from a rotating phasor, the default scenario's load step; nothing kept.
void BM_BareClosedLoop(benchmark::State& state, double duration) {
  const Scenario sc = scenario_of(duration);
  const std::uint64_t steps = step_count(sc);
  const std::uint64_t event = step_at(sc.events.at(0).time, sc.dt);
  ZohPlant plant({sc.L, sc.rL, sc.C}, sc.dt);
  const ZohStep before = plant.step_for(sc.load_R);
  const ZohStep after = plant.step_for(sc.events.at(0).value);
  const double w = 2.0 * std::numbers::pi * sc.frequency;
  const double rc = std::cos(w * sc.dt), rs = std::sin(w * sc.dt);
  for (auto _ : state) {
    state.PauseTiming();
    const vsi::host::PrivateModule module(VSI_BLOCK_LIBRARY);
    const SimuserFn simuser = module.simuser();
    state.ResumeTiming();
    double in[6] = {sc.frequency, 0.0, sc.fs, sc.vdc, 0.0, 0.0};
    double out[6];
    double il = 0.0, vc = 0.0, ps = 0.0, pc = 1.0;
    for (std::uint64_t k = 0; k < steps; ++k) {
      const ZohStep& m = k < event ? before : after;
      in[1] = sc.amplitude * ps;
      in[4] = vc;
      in[5] = il;
      simuser(static_cast<double>(k) * sc.dt, sc.dt, in, out);
      m.advance(il, vc, sc.vdc * (out[0] - out[1]));
      const double s = ps * rc + pc * rs;
      pc = pc * rc - ps * rs;
      ps = s;
    }
    benchmark::DoNotOptimize(vc);
  }
  per_step(state, steps);
}

// The exact engine driving the protocol into a recorder with no sinks.
void BM_Recorded(benchmark::State& state, double duration) {
  const Scenario sc = scenario_of(duration);
  ExactEngine engine;
  for (auto _ : state) {
    state.PauseTiming();
    const vsi::host::PrivateModule module(VSI_BLOCK_LIBRARY);
    Recorder recorder({});
    state.ResumeTiming();
    engine.run(sc, vsi::host::BlockHandle::of(module), recorder);
    recorder.end();
    benchmark::DoNotOptimize(recorder.steps_pushed());
  }
  per_step(state, step_count(sc));
}

// A whole run through the bench (engine, protocol, recorder, metrics,
// finiteness watch, the given sinks), the block loaded outside the timing.
void bench_run(benchmark::State& state, double duration, const char* library,
               const std::vector<Sink*>& sinks, bool beside = false) {
  const Scenario sc = scenario_of(duration);
  ExactEngine engine;
  for (auto _ : state) {
    state.PauseTiming();
    const vsi::host::PrivateModule module(library);
    state.ResumeTiming();
    const RunSetup setup{
        &engine, vsi::host::BlockHandle::of(module), {"exact", library, {}}, sinks, beside};
    benchmark::DoNotOptimize(run_block(sc, setup));
  }
  per_step(state, step_count(sc));
}

std::string temp_path(const char* ext) {
  return "/tmp/vsibench_bench_" + std::to_string(::getpid()) + ext;
}

void BM_Run(benchmark::State& s, double duration) {
  bench_run(s, duration, VSI_BLOCK_LIBRARY, {});
}

void BM_RunCsvEvery10(benchmark::State& s, double duration) {
  const std::string path = temp_path(".csv");
  CsvSink csv(path, 10);
  bench_run(s, duration, VSI_BLOCK_LIBRARY, {&csv});
  std::remove(path.c_str());
}

void BM_RunMatEvery1(benchmark::State& s, double duration) {
  const std::string path = temp_path(".mat");
  MatSink mat(path, 1);
  bench_run(s, duration, VSI_BLOCK_LIBRARY, {&mat});
  std::remove(path.c_str());
}

// The same two with the figures and the CSV beside the loop on other cores (the run option
// `beside`, bench/record/beside.h).
void BM_RunBeside(benchmark::State& s, double duration) {
  bench_run(s, duration, VSI_BLOCK_LIBRARY, {}, true);
}

void BM_RunCsvEvery10Beside(benchmark::State& s, double duration) {
  const std::string path = temp_path(".csv");
  CsvSink csv(path, 10);
  bench_run(s, duration, VSI_BLOCK_LIBRARY, {&csv}, true);
  std::remove(path.c_str());
}

void BM_RunEmptyBlock(benchmark::State& s, double duration) {
  bench_run(s, duration, VSI_EMPTY_LIBRARY, {});
}

// The default run as vsibench makes it by default: recording the report
// page's waveforms as it goes and writing the page at the end.
void BM_RunReport(benchmark::State& s, double duration) {
  const std::string path = temp_path(".html");
  ReportSink report(path);
  bench_run(s, duration, VSI_BLOCK_LIBRARY, {&report});
  std::remove(path.c_str());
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
  RunSettings opt;
  opt.block.library = VSI_BLOCK_LIBRARY;
  opt.outputs.push_back(&keep);
  run_bench(sc, opt);
  for (auto _ : state) {
    state.PauseTiming();
    const vsi::host::PrivateModule block(VSI_BLOCK_LIBRARY);
    const SimuserFn call = block.simuser();
    state.ResumeTiming();
    double out[6];
    for (const auto& r : keep.rows) {
      call(r[0], sc.dt, r.data() + 1, out);
      benchmark::DoNotOptimize(out);
    }
  }
  per_step(state, keep.rows.size());
}

// Two chunks of the default run from its load step on, kept.
struct KeepTwoChunks : Sink {
  std::uint64_t from = 0;
  std::vector<std::unique_ptr<Chunk>> chunks;
  void consume(const Chunk& c) override {
    if (c.first_step >= from && chunks.size() < 2) chunks.push_back(std::make_unique<Chunk>(c));
  }
};

const std::vector<std::unique_ptr<Chunk>>& two_chunks() {
  static KeepTwoChunks keep = [] {
    KeepTwoChunks k;
    const Scenario sc = default_scenario();
    k.from = step_at(sc.events.at(0).time, sc.dt);
    RunSettings opt;
    opt.block.library = VSI_BLOCK_LIBRARY;
    opt.outputs.push_back(&k);
    run_bench(sc, opt);
    return k;
  }();
  return keep.chunks;
}

// One figure's pass over 3 s worth of chunks (the two kept ones in turn, their step
// numbers running on), in ns per step.
template <class Pass>
void figure_pass(benchmark::State& state, Pass pass) {
  const auto& kept = two_chunks();
  const Scenario sc = scenario_of(3.0);
  const std::uint64_t steps = step_count(sc);
  for (auto _ : state) {
    std::uint64_t k = 0;
    for (std::uint64_t n = 0; k < steps; ++n) {
      Chunk& c = *kept[n % 2];
      c.first_step = k;
      pass(c);
      k += c.size;
    }
  }
  per_step(state, steps);
}

void BM_Figure_metrics(benchmark::State& state) {
  MetricsSink m(scenario_of(3.0));
  m.begin({nullptr, step_count(scenario_of(3.0)), "exact", ""});
  figure_pass(state, [&](const Chunk& c) { m.consume(c); });
}

// The one pass of the reductions: peaks, the range of unk, the finiteness and gate tests.
void BM_Figure_scan(benchmark::State& state) {
  ChunkScan scan;
  figure_pass(state, [&](const Chunk& c) { scan_chunk(c, 1.0, scan); });
  benchmark::DoNotOptimize(scan);
}

void BM_Figure_saturation(benchmark::State& state) {
  const Scenario sc = scenario_of(3.0);
  SaturationScan s(carrier_period_calls(sc));
  figure_pass(state, [&](const Chunk& c) { s.scan(c[kPwm1], c[kPwm2], c.size, c.first_step); });
  benchmark::DoNotOptimize(s.saturated());
}

// The deviation after one event watched for the whole run: the carrier average, the
// deviation, the settling envelope and the tracking, every chunk.
void BM_Figure_deviation(benchmark::State& state) {
  const Scenario sc = scenario_of(3.0);
  const std::uint64_t n = steady_windows(sc, step_count(sc)).cycle_steps;
  EventDeviation d;
  d.reset({{0, 2 * n, step_count(sc), sc.amplitude, 0.02 * sc.amplitude, 0.01 * sc.amplitude}}, n,
          carrier_period_calls(sc));
  figure_pass(state, [&](const Chunk& c) { d.consume(c[kVc], c.size, c.first_step); });
  benchmark::DoNotOptimize(d.events());
}

#define VSI_BOTH_LENGTHS(fn)                                                     \
  BENCHMARK_CAPTURE(fn, 0.3s, 0.3)->Unit(benchmark::kMillisecond)->MinTime(1.0); \
  BENCHMARK_CAPTURE(fn, 3s, 3.0)->Unit(benchmark::kMillisecond)->MinTime(2.0)

VSI_BOTH_LENGTHS(BM_BareClosedLoop);
VSI_BOTH_LENGTHS(BM_Recorded);
VSI_BOTH_LENGTHS(BM_Run);
VSI_BOTH_LENGTHS(BM_RunCsvEvery10);
VSI_BOTH_LENGTHS(BM_RunMatEvery1);
VSI_BOTH_LENGTHS(BM_RunBeside);
VSI_BOTH_LENGTHS(BM_RunCsvEvery10Beside);
VSI_BOTH_LENGTHS(BM_RunEmptyBlock);
BENCHMARK_CAPTURE(BM_RunReport, 0.3s, 0.3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareSimuserLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Figure_metrics)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Figure_scan)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Figure_saturation)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Figure_deviation)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Prints the usual table, then each case's ns/step over the bare closed
// loop's of the same length.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto it = r.counters.find("ns/step");
      if (it != r.counters.end()) ns_.emplace_back(r.benchmark_name(), it->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> floor;
    for (const auto& [name, ns] : ns_) {
      if (name.rfind("BM_BareClosedLoop/", 0) == 0) floor[name.substr(name.find('/'))] = ns;
    }
    std::printf("\nns per step over the bare closed loop of the same length:\n");
    for (const auto& [name, ns] : ns_) {
      const auto slash = name.find('/');
      const auto f = slash == std::string::npos ? floor.end() : floor.find(name.substr(slash));
      if (f == floor.end()) continue;
      std::printf("  %-34s %7.2f ns/step  %5.2fx\n", name.c_str(), ns, ns / f->second);
    }
  }

 private:
  std::vector<std::pair<std::string, double>> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
