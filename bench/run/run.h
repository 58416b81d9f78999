// One bench run from start to end: drive a block instance with an engine
// over the scenario, stream every step to the metrics, the finiteness
// watch and the given sinks, and commit the outputs only if everything
// succeeded.
//
// Two entries, one loop:
//   run_bench(sc, settings)  what vsibench does: loads a private copy of the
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

// A run's settings: one record with named parts, filled by the command line and handed
// through every stage, from the checks of the run's files to a sweep's workers:
//   block       which block runs (a library or model, an FMU, firmware on a target) and how
//               long it may go without progress (bench/run/bench_block.h)
//   engine      --engine with that engine's own settings, checked (bench/engine)
//   prediction  the loop model's prediction and the warnings made before the run, into the
//               figures (bench/prediction)
//   outputs     the sinks besides the metrics: CSV, MAT, JSON, trace, report page, progress
//   supervised  the block and the engine run in a supervised child process (bench/supervise):
//               a crash, exit or hang of the block fails the run with a message instead of
//               ending the caller. vsibench runs so; callers that supervise a whole batch of
//               runs themselves (a sweep's workers) need not.
//   beside      the figures and each output that reads the samples are computed on other cores
//               beside the loop (bench/record/beside.h): the same figures, sooner where cores
//               are free. Off by default: where the cores are busy the lanes wait for them and
//               the run is slower; a sweep, whose workers fill the cores, keeps it off.
struct RunSettings {
  BlockSource block;
  EngineChoice engine;
  Prediction prediction;
  std::vector<Sink*> outputs;
  bool supervised = false;
  bool beside = false;
};

// Throws BadInput (unknown engine, unusable netlist or block library),
// RunFailed (engine, ngspice, output files, a block that crashed, exited or
// hung) or supervise::Interrupted (SIGINT, SIGTERM). On any throw no sink
// has been committed, so no output file is left behind.
Figures run_bench(const Scenario& sc, const RunSettings& settings);

// What a run is, for the figures and the outputs.
struct RunIdentity {
  std::string engine_name;  // "exact", "ngspice", ...
  std::string block_name;   // the block's file (its library path, say)
  Prediction prediction;    // made before the run: into the figures, its warnings first
};

// A run of a block instance the caller holds, with an engine it made.
struct RunSetup {
  Engine* engine = nullptr;        // advances the power stage
  host::BlockHandle block;         // the block instance, in the state the run starts from
  RunIdentity identity;            // for the figures and the report
  std::span<Sink* const> outputs;  // outputs besides the metrics; none for figures only
  bool beside = false;             // as RunSettings::beside
};

// One run of `setup.engine` over `sc` with the block behind `setup.block`.
// The instance is stepped as it is: give a fresh one for a run from the
// load values. Throws as run_bench does, the block aside.
Figures run_block(const Scenario& sc, const RunSetup& setup);

}  // namespace vsi::bench
