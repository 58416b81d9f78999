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

#include <string>

#include "bench/engine/engine.h"
#include "bench/run/run.h"

namespace vsi::bench {

// A failure of the block itself (crash, exit, exception, hang): the run failed.
class BlockFailed : public RunFailed {
 public:
  using RunFailed::RunFailed;
};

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
