// run_bench(): the block vsibench names loaded (a private library copy, an FMU, a PIL
// target) and the engine made by name, then the run of run.cpp, in this process or in a
// supervised child. Apart from run.cpp so that a build with only the block core and the exact
// engine (the studio) links the run without the loaders.
#include <memory>

#include "bench/run/bench_block.h"
#include "bench/run/run.h"
#include "bench/run/supervised_block.h"

namespace vsi::bench {

Figures run_bench(const Scenario& sc, const RunOptions& opt) {
  if (opt.supervised) {
    // An unknown engine or an unusable netlist is bad input before a child starts.
    static_cast<void>(make_engine(opt.engine, opt.engine_options));
    return run_supervised(sc, opt);
  }
  std::unique_ptr<Engine> engine = make_engine(opt.engine, opt.engine_options);
  // The runs of a sweep: its check before the first run showed what a model says while loading.
  BenchBlock block(opt.block_source(), &sc, ModelMessages::kSteps);
  RunSetup setup{engine.get(), block.handle(), opt.engine,   block.name(),
                 opt.sinks,    opt.loop,       opt.warnings, opt.beside};
  Figures fig = run_block(sc, setup);
  // A step an FMU refused gave NaN outputs, so the run is already marked
  // failed; the FMU's own message says why.
  block.check_steps();
  return fig;
}

}  // namespace vsi::bench
