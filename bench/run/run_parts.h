// The pieces of a run that do not depend on where its loop runs (in this process, or in a
// supervised child that computes the figures next to the loop): the sinks that make the
// figures, and what a run adds to them and checks before its outputs are committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/metrics/finite_watch.h"
#include "bench/metrics/gate_watch.h"
#include "bench/metrics/metrics_sink.h"
#include "bench/record/sink.h"
#include "bench/scenario/scenario.h"

namespace vsi::bench {

// The sinks every run streams its samples to for its figures: the metrics, the finiteness
// watch and the gate watch.
struct FigureSinks {
  explicit FigureSinks(const Scenario& sc) : metrics(sc) {}
  std::vector<Sink*> sinks() { return {&metrics, &finite, &gates}; }
  // The figures once the recorder has ended (a non-finite run marked failed).
  Figures figures() const;

  MetricsSink metrics;
  FiniteWatch finite;
  GateWatch gates;
};

// What the run was, into `fig.run` and `fig.loop`.
struct RunRecord {
  std::string engine_name;
  std::string block_name;
  std::uint64_t steps = 0;
  double wall_s = 0.0;
  std::optional<LoopPrediction> loop;
  std::vector<std::string> warnings;  // made before the run
};
// Also puts the warnings made before the run first among the figures' warnings and checks
// the scenario's limits against the figures.
void record_run(Figures& fig, const Scenario& sc, const RunRecord& record);

// Throws EngineError unless the engine recorded `expected` steps.
void check_steps_recorded(const std::string& engine_name, std::uint64_t recorded,
                          std::uint64_t expected);

// Throws supervise::Interrupted if SIGINT or SIGTERM came during the run: nothing is written
// then, even after its last step.
void check_not_interrupted(const Scenario& sc, std::uint64_t steps);

}  // namespace vsi::bench
