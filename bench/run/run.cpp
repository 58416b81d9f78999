#include "bench/run/run.h"

#include <chrono>
#include <memory>

#include "bench/run/bench_block.h"
#include "bench/run/run_parts.h"
#include "bench/run/supervised_block.h"
#include "bench/supervise/supervise.h"
#include "bench/verdict/verdict.h"

namespace vsi::bench {

Figures FigureSinks::figures() const {
  Figures fig = metrics.figures();
  finite.mark(fig);
  return fig;
}

void record_run(Figures& fig, const Scenario& sc, const RunRecord& record) {
  fig.run.scenario = sc.source;
  for (const BlockParameter& p : sc.block) fig.run.block_parameters.emplace_back(p.key, p.value);
  fig.run.library = record.block_name;
  fig.run.engine = record.engine_name;
  fig.run.steps = record.steps;
  fig.run.dt = sc.dt;
  fig.run.duration = sc.duration;
  fig.run.wall_s = record.wall_s;
  fig.loop = record.loop;
  fig.warnings.insert(fig.warnings.begin(), record.warnings.begin(), record.warnings.end());
  fig.limits = check_limits(sc.limits, fig);
}

void check_steps_recorded(const std::string& engine_name, std::uint64_t recorded,
                          std::uint64_t expected) {
  if (recorded != expected) {
    throw EngineError("engine '" + engine_name + "' recorded " + std::to_string(recorded) +
                      " steps, expected " + std::to_string(expected));
  }
}

void check_not_interrupted(const Scenario& sc, std::uint64_t steps) {
  if (const int sig = supervise::interrupt_signal()) {
    throw supervise::Interrupted(sig,
                                 "interrupted by " + supervise::signal_name(sig) +
                                     " after the last step; the run wrote no output",
                                 steps, static_cast<double>(steps) * sc.dt);
  }
}

Figures run_bench(const Scenario& sc, const RunOptions& opt) {
  if (opt.supervised) {
    // An unknown engine or an unusable netlist is bad input before a child starts.
    static_cast<void>(make_engine(opt.engine, opt.engine_options));
    return run_supervised(sc, opt);
  }
  std::unique_ptr<Engine> engine = make_engine(opt.engine, opt.engine_options);
  BenchBlock block({opt.library, opt.fmu}, &sc);
  RunSetup setup{engine.get(), block.handle(), opt.engine, block.name(), opt.sinks, opt.loop,
                 opt.warnings};
  Figures fig = run_block(sc, setup);
  // A step an FMU refused gave NaN outputs, so the run is already marked
  // failed; the FMU's own message says why.
  block.check_steps();
  return fig;
}

Figures run_block(const Scenario& sc, const RunSetup& setup) {
  if (setup.engine == nullptr) throw RunFailed("run_block: no engine to run");
  FigureSinks figures(sc);
  std::vector<Sink*> sinks = figures.sinks();
  sinks.insert(sinks.end(), setup.sinks.begin(), setup.sinks.end());
  auto recorder = std::make_unique<Recorder>(sinks);

  RunInfo info;
  info.scenario = &sc;
  info.steps = step_count(sc);
  info.engine = setup.engine_name;
  info.library = setup.block_name;
  recorder->begin(info);

  const auto start = std::chrono::steady_clock::now();
  setup.engine->run(sc, setup.block, *recorder);
  recorder->end();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  check_steps_recorded(setup.engine_name, recorder->steps_pushed(), info.steps);

  Figures fig = figures.figures();
  record_run(fig, sc,
             {setup.engine_name, setup.block_name, info.steps, wall.count(), setup.loop,
              setup.warnings});
  check_not_interrupted(sc, info.steps);
  recorder->commit(fig);
  return fig;
}

}  // namespace vsi::bench
