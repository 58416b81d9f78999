// The skeleton of every bench run, whatever the place its loop runs in (this process, or a
// supervised child that computes the figures next to the loop):
//
//   set-up     the run's description (RunInfo) and its clock
//   loop       the place runs the engine over the scenario with the figures' sinks beside it,
//              begins, feeds and ends the outputs, and checks the steps recorded
//   record     what the run was, into the figures; the warnings made before it; the limits
//   interrupt  a SIGINT or SIGTERM during the run: nothing is written
//   commit     the outputs write their files
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/figures/figures.h"
#include "bench/metrics/finite_watch.h"
#include "bench/metrics/gate_watch.h"
#include "bench/metrics/metrics_sink.h"
#include "bench/record/sink.h"
#include "bench/run/run.h"
#include "bench/scenario/scenario.h"
#include "host/block_handle.h"

namespace vsi::bench {

// The sink every run streams its samples to for its figures: the metrics, the finiteness
// watch and the gate watch, fed by the metrics' one pass over each chunk (chunk_scan.h).
struct alignas(64) FigureSinks : Sink {
  explicit FigureSinks(const Scenario& sc) : metrics(sc) {}
  std::vector<Sink*> sinks() { return {this}; }
  void begin(const RunInfo& info) override {
    metrics.begin(info);
    finite.begin(info);
    gates.begin(info);
  }
  void consume(const Chunk& c) override {
    metrics.consume(c);
    finite.check(c, metrics.last_scan());
    gates.check(c, metrics.last_scan());
  }
  void end() override {
    metrics.end();
    finite.end();
    gates.end();
  }
  // The figures once the recorder has ended (a non-finite run marked failed).
  Figures figures() const;

  MetricsSink metrics;
  FiniteWatch finite;
  GateWatch gates;
};

// Where a run's loop runs.
class LoopPlace {
 public:
  virtual ~LoopPlace() = default;
  // Runs the loop of `info`: begins the outputs, hands them every step, ends them; returns the
  // figures. Throws as the run fails; the outputs are not committed here.
  virtual Figures run_loop(const RunInfo& info, std::span<Sink* const> outputs) = 0;
};

// The run of `sc` with its loop in `place`. On any throw no output has been committed.
Figures run_skeleton(const Scenario& sc, const RunIdentity& who, std::span<Sink* const> outputs,
                     LoopPlace& place);

// The loop as every place runs it: the engine over `info`'s scenario with the block, into a
// recorder that feeds the figures' sinks after `more` (filling the chunks of `supply` when
// given); with `beside`, the figures and each of `more` that reads the samples are computed
// on other cores (SinksBeside). Checks the steps recorded; returns the figures.
struct LoopSetup {
  Engine* engine = nullptr;
  host::BlockHandle block;
  std::span<Sink* const> more;
  ChunkSupply* supply = nullptr;
  bool beside = false;
};
Figures run_engine_loop(const RunInfo& info, const LoopSetup& setup);

// Throws EngineError unless the engine recorded `expected` steps.
void check_steps_recorded(const std::string& engine_name, std::uint64_t recorded,
                          std::uint64_t expected);

}  // namespace vsi::bench
