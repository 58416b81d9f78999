// A run's engine and block in a supervised child process.
//
// The child loads the block (a private copy of the library, or an FMU), makes the engine and
// runs the whole loop, sending the samples a chunk at a time; this process pushes them to the
// run's recorder as if the engine ran here. A block that crashes, aborts, calls exit, throws
// or never returns from a call (no progress for `timeout_s`) fails the run with what happened
// and where (its call at t = ..., step k); a library that crashes while loading is reported as
// such. Each call stores its step and time where the parent can read them: two stores per
// call, and one message per chunk of kChunkSteps steps.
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
};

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

class SupervisedEngine : public Engine {
 public:
  SupervisedEngine(const RunOptions& options, double timeout_s)
      : options_(options), timeout_s_(timeout_s) {}
  // Runs the engine of `options` over `sc` in a child with its own block; `block` is unused.
  // Throws BlockFailed, BadInput or RunFailed as the child's work did, Interrupted on
  // SIGINT/SIGTERM.
  void run(const Scenario& sc, host::BlockHandle block, Recorder& recorder) override;

 private:
  RunOptions options_;
  double timeout_s_;
};

}  // namespace vsi::bench
