// A run's engine and block in a supervised child process.
//
// The child loads the block (a private copy of the library, or an FMU), makes the engine and
// runs the whole loop with the sinks that make the figures, and sends the figures; when this
// process has outputs to feed (CSV, report), the child's recorder fills its chunks straight in
// a ring of memory shared with this process, which pushes them to its own recorder as if the
// engine ran here. A block that crashes, aborts, calls exit, throws
// or never returns from a call (no progress for `timeout_s`) fails the run with what happened
// and where (its call at t = ..., step k); a library that crashes while loading is reported as
// such. Each call stores its step and time where the parent can read them: a few stores per
// call, and one message per batch of chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bench/engine/engine.h"
#include "bench/run/bench_block.h"
#include "bench/run/run.h"
#include "bench/supervise/supervise.h"

namespace vsi::bench {

// A failure of the block itself (crash, exit, exception, hang): the run failed.
class BlockFailed : public RunFailed {
 public:
  using RunFailed::RunFailed;
};

// How a block's work is supervised.
struct BlockSupervision {
  double timeout_s = 10.0;       // a hang: no progress for this long
  std::size_t shared_bytes = 0;  // memory shared with the child (supervise::Options)
  std::uint64_t steps = 0;       // the steps the work will make, for the interrupt message
  std::string what = "run";      // "run", "replay"
  // kSteps when an earlier load for the same scenario showed the messages of loading.
  ModelMessages model_messages = ModelMessages::kAll;
};

// What the user reads about the child of a run or replay that did not end well (crashed,
// exited, hung, an error): what ended it and where, "while loading" or "in its call at t = ...
// (step k)"; `timeout_s` is --block-timeout.
std::string describe_ending(const supervise::Outcome& o, double timeout_s);

// The work done in the child with the loaded block; every call through the handle records
// its step and time for the parent.
using BlockWork = std::function<void(host::BlockHandle block, supervise::Child& child)>;

// Loads the block of `source` in a supervised child (with `sc`'s [block] parameters) and
// runs `work` there; `on_message` gets, in this process, what the work sends. Throws
// BlockFailed (crash, exit, exception, hang, also while loading), BadInput or RunFailed as the
// work threw, or supervise::Interrupted.
void run_block_supervised(const BlockSource& source, const Scenario* sc, const BlockWork& work,
                          const std::function<void(std::string_view, void*)>& on_message,
                          const BlockSupervision& how);

// The parameters of the block `source` names into sc.instance (BenchBlock::parameters), with
// sc's [block] section checked against the block as the run checks it: a firmware image read
// from its file, any other block loaded in a supervised child. Throws as the loading of the
// run's block does (BadInput, ScenarioError, BlockFailed for a block that crashes or hangs
// while loading) or supervise::Interrupted.
void bind_instance_parameters(const BlockSource& source, Scenario& sc);

// The run of `settings` over `sc` with `engine` (run_bench with settings.supervised): a child
// loads its own block and runs the loop on its copy of `engine` with the figures' sinks beside
// it; it sends the figures at the end and, only when `settings.outputs` has outputs to feed, the
// samples as they come.
// Throws BlockFailed, BadInput or RunFailed as the child's work did, Interrupted on SIGINT/SIGTERM;
// on any throw no sink has been committed.
Figures run_supervised(const Scenario& sc, const RunSettings& settings, Engine& engine);

}  // namespace vsi::bench
