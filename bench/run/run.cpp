#include "bench/run/run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

#include "bench/record/beside.h"
#include "bench/run/run_skeleton.h"
#include "bench/supervise/supervise.h"
#include "bench/verdict/verdict.h"

namespace vsi::bench {
namespace {

// What the run was, into `fig.run` and `fig.loop`; the warnings made before the run first
// among the figures' warnings; the scenario's limits checked against the figures.
void record_run(Figures& fig, const Scenario& sc, const RunIdentity& who, std::uint64_t steps,
                double wall_s) {
  fig.run.scenario = sc.source;
  for (const BlockParameter& p : sc.block) fig.run.block_parameters.emplace_back(p.key, p.value);
  const BlockState record = block_record(sc);
  for (int i = 0; i < kParameterCount; ++i) {
    fig.run.parameters.push_back({kParameters[i].name, parameter_of(record, i),
                                  std::string(parameter_source_name(parameter_source(sc, i)))});
  }
  fig.run.library = who.block_name;
  fig.run.engine = who.engine_name;
  fig.run.steps = steps;
  fig.run.dt = sc.dt;
  fig.run.duration = sc.duration;
  fig.run.wall_s = wall_s;
  fig.loop = who.prediction.loop;
  const std::vector<std::string>& before = who.prediction.warnings;
  fig.warnings.insert(fig.warnings.begin(), before.begin(), before.end());
  fig.limits = check_limits(sc.limits, fig);
}

// Throws supervise::Interrupted if SIGINT or SIGTERM came during the run: nothing is written
// then, even after its last step.
void check_not_interrupted(const Scenario& sc, std::uint64_t steps) {
  if (const int sig = supervise::interrupt_signal()) {
    throw supervise::Interrupted(sig,
                                 "interrupted by " + supervise::signal_name(sig) +
                                     " after the last step; the run wrote no output",
                                 steps, static_cast<double>(steps) * sc.dt);
  }
}

// Chunks filled in a recorder's own memory, copied into the slots of `supply` for `sinks`
// (a lane beside the loop feeding a ring that another process reads).
class CopyInto : public Sink {
 public:
  CopyInto(ChunkSupply& supply, std::span<Sink* const> sinks) : supply_(supply), sinks_(sinks) {}
  void begin(const RunInfo& info) override {
    for (Sink* s : sinks_) s->begin(info);
  }
  void consume(const Chunk& c) override {
    Chunk& to = supply_.next_chunk();
    to.first_step = c.first_step;
    to.size = c.size;
    for (std::size_t col = 0; col < kColumnCount; ++col) {
      std::memcpy(to.col[col], c.col[col], c.size * sizeof(double));
    }
    for (Sink* s : sinks_) s->consume(to);
  }
  void end() override {
    for (Sink* s : sinks_) s->end();
  }

 private:
  ChunkSupply& supply_;
  std::span<Sink* const> sinks_;
};

// The loop in this process.
class InProcess : public LoopPlace {
 public:
  InProcess(Engine& engine, host::BlockHandle block, bool beside)
      : engine_(engine), block_(block), beside_(beside) {}
  Figures run_loop(const RunInfo& info, std::span<Sink* const> outputs) override {
    return run_engine_loop(info, {&engine_, block_, outputs, nullptr, beside_});
  }

 private:
  Engine& engine_;
  host::BlockHandle block_;
  bool beside_;
};

}  // namespace

Figures FigureSinks::figures() const {
  // Nothing measured from the first non-finite sample on.
  Figures fig = metrics.figures_until(
      finite.first_step().value_or(std::numeric_limits<std::uint64_t>::max()));
  finite.mark(fig);
  return fig;
}

void check_steps_recorded(const std::string& engine_name, std::uint64_t recorded,
                          std::uint64_t expected) {
  if (recorded != expected) {
    throw EngineError("engine '" + engine_name + "' recorded " + std::to_string(recorded) +
                      " steps, expected " + std::to_string(expected));
  }
}

Figures run_engine_loop(const RunInfo& info, const LoopSetup& setup) {
  // On the heap, away from the loop's own stack: the lanes write to these while the loop runs.
  const auto own = std::make_unique<FigureSinks>(*info.scenario);
  FigureSinks& figures = *own;
  std::vector<Sink*> sinks(setup.more.begin(), setup.more.end());
  ChunkSupply* supply = setup.supply;
  std::optional<CopyInto> copy;
  std::optional<SinksBeside> beside;
  if (setup.beside) {
    // The figures on one lane, with the outputs that only look at the end; each output that
    // reads the samples on a lane of its own; chunks for a supply copied into it on another.
    std::vector<std::vector<Sink*>> lanes{figures.sinks()};
    if (supply != nullptr) {
      copy.emplace(*supply, setup.more);
      lanes.push_back({&*copy});
    } else {
      for (Sink* s : setup.more) {
        if (s->reads_samples()) {
          lanes.push_back({s});
        } else {
          lanes.front().push_back(s);
        }
      }
    }
    beside.emplace(std::move(lanes));
    sinks = {&*beside};
    supply = &*beside;
  } else {
    const std::vector<Sink*> fs = figures.sinks();
    sinks.insert(sinks.end(), fs.begin(), fs.end());
  }
  auto recorder = std::make_unique<Recorder>(sinks, supply);
  recorder->begin(info);
  setup.engine->run(*info.scenario, setup.block, *recorder);
  recorder->end();
  check_steps_recorded(info.engine, recorder->steps_pushed(), info.steps);
  return figures.figures();
}

Figures run_skeleton(const Scenario& sc, const RunIdentity& who, std::span<Sink* const> outputs,
                     LoopPlace& place) {
  RunInfo info;
  info.scenario = &sc;
  info.steps = step_count(sc);
  info.engine = who.engine_name;
  info.library = who.block_name;

  const auto start = std::chrono::steady_clock::now();
  Figures fig = place.run_loop(info, outputs);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

  record_run(fig, sc, who, info.steps, wall.count());
  check_not_interrupted(sc, info.steps);
  for (Sink* s : outputs) s->commit(fig);
  return fig;
}

Figures run_block(const Scenario& sc, const RunSetup& setup) {
  if (setup.engine == nullptr) throw RunFailed("run_block: no engine to run");
  InProcess place(*setup.engine, setup.block, setup.beside);
  return run_skeleton(sc, setup.identity, setup.outputs, place);
}

}  // namespace vsi::bench
