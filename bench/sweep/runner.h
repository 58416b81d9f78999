// Runs a list of a sweep's runs on N long-lived workers. Supervised (as vsibench runs), each
// worker is a child process (bench/supervise) that takes run after run from a counter the
// workers share, so a free worker starts the next run at once, without waiting for this
// process; unsupervised (tests, benchmarks), each is a thread of this process. Every run has a
// block instance of its own (a private copy of the block library loaded for that run alone,
// or a new instance of the FMU) and its own engine, so no run sees another's state. A worker
// whose block crashes, exits or hangs fails the run it was in and only that worker is
// replaced. Rows are handed on in the order of the run list, whatever the order in which
// they were finished, so the results are the same at any N.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/supervise/supervise.h"
#include "bench/sweep/results.h"
#include "bench/sweep/sweep_file.h"

namespace vsi::bench::sweep {

struct RunnerOptions {
  std::string library;
  std::string fmu;             // an FMU to host instead of the library
  bench::EngineChoice engine;  // made afresh for every run
  unsigned jobs = 1;
  // Each worker runs in a supervised child process (bench/supervise): a block
  // that crashes or exits fails its run, not the sweep, and engines whose
  // library holds one circuit per process (ngspice) run side by side.
  bool supervised = true;
  // A supervised worker whose run makes no progress (a chunk of steps, the start of a run or
  // its block loaded) for this long is stopped and its run is a failed row ("hung"); <= 0
  // waits for ever.
  double block_timeout_s = 10.0;
  // Set (to the signal's number) to stop: no new run starts, the runs in
  // progress finish.
  const std::atomic<int>* stop = nullptr;
};

struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
  double elapsed_s = 0.0;
};

struct RunnerOutcome {
  std::uint64_t done = 0;    // rows handed on: the first `done` runs of the list
  std::uint64_t failed = 0;  // of those, failed rows
  bool stopped = false;
  double elapsed_s = 0.0;
};

// Called with each row, in the order of the run list (the row of runs[k] as the k-th call).
using RowSink = std::function<void(RunResult&& row)>;

// Makes this process keep the memory its runs free, so that the next run does not fault it in
// and zero it afresh (run_sweep sets it before its workers start).
void keep_freed_memory();

// Runs `runs` (indices into the sweep's run list), handing each row to `on_row` in list order.
// `progress` is called about every `every`, and once at the end. SIGINT and SIGTERM (caught by
// bench/supervise) stop the workers at once: the outcome is then `stopped`, with the rows
// handed on so far (rows finished after a run still in progress are dropped).
RunnerOutcome run_sweep(const SweepFile& sw, const std::vector<std::uint64_t>& runs,
                        const RunnerOptions& opt, const RowSink& on_row,
                        const std::function<void(const Progress&)>& progress = {},
                        std::chrono::milliseconds every = std::chrono::milliseconds(250));

// One run of the sweep, as a worker makes it: the prediction (bench/prediction), then the run. With
// `progress` (a supervised worker's), each chunk of steps is stored there as progress, with its
// time.
RunResult run_one(const SweepFile& sw, const std::vector<SweptColumn>& swept, std::uint64_t run,
                  const RunnerOptions& opt, bench::supervise::Progress* progress = nullptr);

}  // namespace vsi::bench::sweep
