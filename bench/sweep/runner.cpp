#include "bench/sweep/runner.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "bench/analysis/analysis.h"
#include "bench/run/run.h"

namespace vsi::sweep {

std::optional<bench::LoopPrediction> predict_loop(const bench::Scenario& sc) {
  namespace an = bench::analysis;
  try {
    const an::ScenarioAnalysis a = an::analyse(sc, an::scenario_gains(sc), /*ranges=*/false);
    return bench::LoopPrediction{a.stable, a.spectral_radius};
  } catch (const an::AnalysisError&) {
    return std::nullopt;  // the run goes ahead without a prediction
  }
}

RunResult run_one(const SweepFile& sw, const std::vector<SweptColumn>& swept, std::uint64_t run,
                  const RunnerOptions& opt) {
  const bench::Scenario sc = run_scenario(sw, run);
  bench::RunOptions ro;
  ro.library = opt.library;
  ro.fmu = opt.fmu;
  ro.engine = opt.engine;
  ro.engine_options = opt.engine_options;
  ro.loop = predict_loop(sc);
  try {
    return result_of(run, sc, swept, bench::run_bench(sc, ro));
  } catch (const std::exception& e) {
    // A run that cannot finish is a row that says why, not a failed sweep.
    RunResult row = failed_result(run, sc, swept, e.what());
    if (ro.loop) row.loop_radius = ro.loop->spectral_radius, row.loop_stable = ro.loop->stable;
    return row;
  }
}

RunnerOutcome run_sweep(const SweepFile& sw, const std::vector<std::uint64_t>& runs,
                        const RunnerOptions& opt,
                        const std::function<void(const Progress&)>& progress,
                        std::chrono::milliseconds every) {
  const std::vector<SweptColumn> swept = swept_columns(sw);
  RunnerOutcome out;
  out.rows.resize(runs.size());

  std::atomic<std::size_t> next{0};
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t done = 0, failed = 0;
  unsigned active = 0;
  auto stopping = [&] { return opt.stop != nullptr && opt.stop->load() != 0; };

  auto worker = [&] {
    for (;;) {
      if (stopping()) break;
      const std::size_t i = next.fetch_add(1);
      if (i >= runs.size()) break;
      RunResult row = run_one(sw, swept, runs[i], opt);
      const std::lock_guard<std::mutex> lock(m);
      failed += row.failed ? 1 : 0;
      out.rows[i] = std::move(row);
      ++done;
    }
    const std::lock_guard<std::mutex> lock(m);
    --active;
    cv.notify_all();
  };

  const unsigned n = std::max(1u, std::min<unsigned>(opt.jobs, static_cast<unsigned>(runs.size())));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  active = n;
  for (unsigned k = 0; k < n; ++k) threads.emplace_back(worker);
  // The progress is read under the lock and reported outside it, so that
  // printing never holds up a worker.
  for (bool running = true; running;) {
    Progress p;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, every, [&] { return active == 0; });
      running = active > 0;
      p = {done, runs.size(), failed, 0.0};
    }
    p.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress) progress(p);
  }
  for (std::thread& t : threads) t.join();
  const std::chrono::duration<double> el = std::chrono::steady_clock::now() - start;
  out.elapsed_s = el.count();
  out.done = done;
  out.stopped = done < runs.size();
  return out;
}

}  // namespace vsi::sweep
