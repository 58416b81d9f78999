// One bench run from start to end: drive a block instance with an engine
// over the scenario, stream every step to the metrics, the finiteness
// watch and the given sinks, and commit the outputs only if everything
// succeeded.
//
// Two entries, one loop:
//   run_bench(sc, options)   what vsibench does: loads a private copy of the
//                            block library (fresh state) and makes the
//                            engine it chose, once, then runs;
//   run_block(sc, setup)     the run itself, for callers that hold their own
//                            block instance and engine (many runs side by
//                            side, other kinds of block instances, a run in
//                            a child process). With no sinks it writes no
//                            file and only returns the figures.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/figures/figures.h"
#include "bench/record/sink.h"
#include "bench/run/bench_block.h"
#include "bench/scenario/scenario.h"
#include "host/block_handle.h"

namespace vsi::bench {

struct RunOptions {
  std::string library;                 // block library to load
  std::string fmu;                     // --fmu: an FMU to host instead of the library
  std::string pil;                     // --pil TARGET: the block's firmware on that target
  std::string pil_image;               // --pil-image: another image than the build's
  std::string pil_gains;               // --gains FILE: the image built with that design
  EngineChoice engine;                 // --engine NAME and that engine's own settings
  std::vector<Sink*> sinks;            // outputs besides the metrics
  std::optional<LoopPrediction> loop;  // the loop model's prediction, into the figures
  std::vector<std::string> warnings;   // made before the run, first among the figures' warnings
  // The block and the engine run in a supervised child process (bench/supervise): a crash,
  // exit or hang of the block fails the run with a message instead of ending the caller.
  // vsibench runs so; callers that supervise a whole batch of runs themselves need not.
  bool supervised = false;
  double block_timeout_s = 10.0;  // --block-timeout: a hang is this long without progress
  // The figures and each output that reads the samples are computed on other cores beside
  // the loop (bench/record/beside.h): the same figures, sooner where cores are free. Off by
  // default: where the cores are busy the lanes wait for them and the run is slower; a
  // sweep, whose workers fill the cores, keeps it off.
  bool beside = false;

  // The block these options name.
  BlockSource block_source() const {
    return {library, fmu, pil, pil_image, block_timeout_s, pil_gains};
  }
};

// Throws BadInput (unknown engine, unusable netlist or block library),
// RunFailed (engine, ngspice, output files, a block that crashed, exited or
// hung) or supervise::Interrupted (SIGINT, SIGTERM). On any throw no sink
// has been committed, so no output file is left behind.
Figures run_bench(const Scenario& sc, const RunOptions& opt);

struct RunSetup {
  Engine* engine = nullptr;            // advances the power stage
  host::BlockHandle block;             // the block instance, in the state the run starts from
  std::string engine_name;             // for the figures and the report ("exact", "ngspice", ...)
  std::string block_name;              // the same for the block (its library path, say)
  std::span<Sink* const> sinks;        // outputs besides the metrics; none for figures only
  std::optional<LoopPrediction> loop;  // the loop model's prediction, into the figures
  std::vector<std::string> warnings;   // made before the run, first among the figures' warnings
  bool beside = false;                 // as RunOptions::beside
};

// One run of `setup.engine` over `sc` with the block behind `setup.block`.
// The instance is stepped as it is: give a fresh one for a run from the
// load values. Throws as run_bench does, the block aside.
Figures run_block(const Scenario& sc, const RunSetup& setup);

}  // namespace vsi::bench
