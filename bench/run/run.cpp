#include "bench/run/run.h"

#include <chrono>
#include <memory>

#include "bench/metrics/finite_watch.h"
#include "bench/metrics/gate_watch.h"
#include "bench/metrics/metrics_sink.h"
#include "bench/run/bench_block.h"
#include "bench/run/supervised_engine.h"
#include "bench/supervise/supervise.h"

namespace vsi::bench {

Figures run_bench(const Scenario& sc, const RunOptions& opt) {
  if (opt.supervised) {
    // An unknown engine or an unusable netlist is bad input before a child starts.
    static_cast<void>(make_engine(opt.engine, opt.engine_options));
    SupervisedEngine engine(opt, opt.block_timeout_s);
    const std::string name = opt.fmu.empty() ? opt.library : opt.fmu;
    RunSetup setup{&engine, host::BlockHandle(nullptr, nullptr), opt.engine, name, opt.sinks,
                   opt.loop};
    return run_block(sc, setup);
  }
  std::unique_ptr<Engine> engine = make_engine(opt.engine, opt.engine_options);
  BenchBlock block({opt.library, opt.fmu}, &sc);
  RunSetup setup{engine.get(), block.handle(), opt.engine, block.name(), opt.sinks, opt.loop};
  Figures fig = run_block(sc, setup);
  // A step an FMU refused gave NaN outputs, so the run is already marked
  // failed; the FMU's own message says why.
  block.check_steps();
  return fig;
}

Figures run_block(const Scenario& sc, const RunSetup& setup) {
  if (setup.engine == nullptr) throw RunFailed("run_block: no engine to run");
  MetricsSink metrics(sc);
  FiniteWatch finite;
  GateWatch gates;
  std::vector<Sink*> sinks{&metrics, &finite, &gates};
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
  if (recorder->steps_pushed() != info.steps) {
    throw EngineError("engine '" + setup.engine_name + "' recorded " +
                      std::to_string(recorder->steps_pushed()) + " steps, expected " +
                      std::to_string(info.steps));
  }

  Figures fig = metrics.figures();
  finite.mark(fig);
  fig.run.scenario = sc.source;
  for (const BlockParameter& p : sc.block) fig.run.block_parameters.emplace_back(p.key, p.value);
  fig.run.library = setup.block_name;
  fig.run.engine = setup.engine_name;
  fig.run.steps = info.steps;
  fig.run.dt = sc.dt;
  fig.run.duration = sc.duration;
  fig.run.wall_s = wall.count();
  fig.loop = setup.loop;
  // An interrupt after the last step still stops the run before anything is written.
  if (const int sig = supervise::interrupt_signal()) {
    throw supervise::Interrupted(sig,
                                 "interrupted by " + supervise::signal_name(sig) +
                                     " after the last step; the run wrote no output",
                                 info.steps, static_cast<double>(info.steps) * sc.dt);
  }
  recorder->commit(fig);
  return fig;
}

}  // namespace vsi::bench
