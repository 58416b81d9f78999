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
#include "bench/run/run.h"
#include "bench/supervise/supervise.h"
#include "bench/sweep/results.h"
#include "bench/sweep/sweep_file.h"

namespace vsi::bench::sweep {

// The sweep's settings: those every run starts from, and the workers'.
//   run.block       a library or an FMU: each run loads its own instance; a supervised worker
//                   whose run makes no progress (a chunk of steps, the start of a run or its
//                   block loaded) for run.block.timeout_s is stopped and its run is a failed
//                   row ("hung"); <= 0 waits for ever
//   run.engine      made afresh for every run
//   run.supervised  each worker runs in a supervised child process (bench/supervise): a block
//                   that crashes or exits fails its run, not the sweep, and engines whose
//                   library holds one circuit per process (ngspice) run side by side; unset,
//                   each worker is a thread of this process
//   each run's prediction and outputs are its own (run_one), and no run computes beside its loop
//   jobs            the workers
//   stop            set (to the signal's number) to stop: no new run starts, the runs in
//                   progress finish
struct RunnerOptions {
  RunnerOptions() { run.supervised = true; }
  bench::RunSettings run;
  unsigned jobs = 1;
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
