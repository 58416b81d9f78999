// Speed of vsibench sweep: a sweep of 240 default-scenario runs (an
// ensemble of 240 members of the default point; 240 splits evenly over 1, 2,
// 4, 8, 15 and 16 workers) at 1 worker and at more, with the
// parallel efficiency (speed-up over 1 worker divided by the workers), and
// the sweep's own cost per run (its share of starting the worker processes,
// a block copy loaded for each run, the scenario of the run, its row sent
// back, the three result files as text) against the simulation of a run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "bench/run/run.h"
#include "bench/sweep/page.h"
#include "bench/sweep/plan.h"
#include "bench/sweep/result_files.h"
#include "bench/sweep/results.h"
#include "bench/sweep/runner.h"
#include "host/loader/private_module.h"

namespace {

using namespace vsi::bench::sweep;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 240;

const SweepFile& sweep240() {
  static const SweepFile sw = parse_sweep("ensemble = 240\n", "bench.toml");
  return sw;
}

std::vector<std::uint64_t> all_runs() {
  std::vector<std::uint64_t> runs(kRuns);
  for (std::uint64_t r = 0; r < kRuns; ++r) runs[r] = r;
  return runs;
}

// A folder for the result files the benchmarks write.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vsi-sweep-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    return t;
  }();
  return dir;
}

// The whole sweep as `vsibench sweep` makes it, the files' text included.
double sweep_seconds(unsigned jobs) {
  RunnerOptions opt;
  opt.library = VSI_BLOCK_LIBRARY;
  opt.jobs = jobs;
  const auto start = Clock::now();
  std::vector<RunResult> rows;
  run_sweep(sweep240(), all_runs(), opt, [&](RunResult&& row) { rows.push_back(std::move(row)); });
  Results r;
  r.resolved = resolved_json(sweep240());
  r.fingerprint = fingerprint(r.resolved, "exact");
  for (const SweptColumn& c : swept_columns(sweep240())) r.swept.push_back(c.key);
  r.members = kRuns;
  r.rows = std::move(rows);
  write_result_files(r, figure_layout(r), scratch_dir());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double one_worker_seconds() {
  static const double t = [] {
    double best = 1e9;
    for (int i = 0; i < 2; ++i) best = std::min(best, sweep_seconds(1));
    return best;
  }();
  return t;
}

// CPU time (user and system) of this process and of its finished worker
// processes so far, s.
double process_cpu_seconds() {
  double total = 0.0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage ru{};
    ::getrusage(who, &ru);
    total += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  }
  return total;
}

// 240 runs at N workers; efficiency = (time at 1 worker) / (N · time at N).
// cpu_share = CPU time the process got / (N · wall time): below 1 when the
// workers waited for a core (a machine busy with other work), which bounds
// the efficiency this machine can show at that moment.
void BM_Sweep240(benchmark::State& state) {
  const auto jobs = static_cast<unsigned>(state.range(0));
  double best = 1e9, cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const double t = sweep_seconds(jobs);
    cpu += process_cpu_seconds() - c0;
    wall += t;
    best = std::min(best, t);
    state.SetIterationTime(t);
  }
  state.counters["cpu_share"] = cpu / (jobs * wall);
  state.counters["runs_per_s"] = kRuns / best;
  state.counters["speedup"] = one_worker_seconds() / best;
  state.counters["efficiency"] = one_worker_seconds() / (jobs * best);
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void worker_counts(benchmark::internal::Benchmark* b) {
  const unsigned n = std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
  for (const unsigned j : {1u, 2u, 4u, 8u}) {
    if (j < n) b->Arg(j);
  }
  b->Arg(n);
}

// The sweep's cost per run beyond simulating it: a sweep at 1 worker, per
// run, against a plain run (vsibench's own run: engine, metrics and a
// block copy), and against the simulation alone (the plain run less the
// loading of its block copy).
void BM_SweepOverheadPerRun(benchmark::State& state) {
  const vsi::bench::Scenario sc = vsi::bench::default_scenario();
  vsi::bench::RunOptions ro;
  ro.library = VSI_BLOCK_LIBRARY;
  double plain = 1e9, load = 1e9, swept = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(vsi::bench::run_bench(sc, ro));
    plain = std::min(plain, std::chrono::duration<double>(Clock::now() - t0).count() / 16);
    t0 = Clock::now();
    for (int i = 0; i < 16; ++i) vsi::host::PrivateModule m(VSI_BLOCK_LIBRARY);
    load = std::min(load, std::chrono::duration<double>(Clock::now() - t0).count() / 16);
    swept = std::min(swept, sweep_seconds(1) / kRuns);
  }
  state.counters["plain_run_ms"] = plain * 1e3;
  state.counters["block_copy_ms"] = load * 1e3;
  state.counters["sweep_run_ms"] = swept * 1e3;
  state.counters["overhead_vs_run_pct"] = (swept - plain) / plain * 100.0;
  state.counters["overhead_vs_simulation_pct"] = (swept - (plain - load)) / (plain - load) * 100.0;
}

}  // namespace

BENCHMARK(BM_Sweep240)
    ->Apply(worker_counts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SweepOverheadPerRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
