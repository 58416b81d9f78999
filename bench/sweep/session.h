// A sweep's work in its output folder, the verbs the command line calls: run what the rows
// file does not hold yet (continuing a stopped sweep from it), write a shard's part or the
// result files, merge the parts of a sharded sweep, and the yield verdict. Stopped by SIGINT or
// SIGTERM, the rows file keeps the runs finished.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/sweep/results.h"
#include "bench/sweep/runner.h"
#include "bench/sweep/sweep_file.h"

namespace vsi::bench::sweep {

// Where a sweep writes: its output folder as the preflight resolved it (`dir`) and as the user
// wrote it (`shown`, for messages), and which shard of the sweep it makes.
struct SweepFolder {
  std::string dir;
  std::string shown;
  bool sharded = false;
  std::uint64_t shard = 0, shards = 1;

  // The rows file of the sweep in progress (bench/sweep/part_file.h).
  std::string rows_file() const;
  // Every file the sweep may write there: the part or the result files, and the rows file.
  std::vector<std::string> output_names() const;
};

// What the outputs say of the sweep besides its rows: the resolved sweep, its fingerprint (the
// engine's settings, the block's digest and the limits in it), the block as the user named it.
Results describe_sweep(const SweepFile& sw, const EngineChoice& engine, const std::string& block,
                       const std::string& block_digest, const std::vector<std::string>& requires_);

// Runs the runs of `folder`'s shard that its rows file does not hold yet, each row added to it
// as it comes; then writes the part (the rows file renamed into place) or the result files (from
// the rows file, which then goes), and prints the summary and the yield. Returns the exit
// status: 0, kExitLimitFailed when a run failed a limit, or 128 + the signal that stopped it.
int run_into(const SweepFile& sw, const Results& meta, const RunnerOptions& opt,
             const SweepFolder& folder);

// Merges the parts of a sharded sweep into the result files of `folder`, refused while a sweep
// of that folder runs. Returns 0 or kExitLimitFailed, as run_into.
int merge_into(const std::vector<std::string>& parts, const SweepFolder& folder);

}  // namespace vsi::bench::sweep
