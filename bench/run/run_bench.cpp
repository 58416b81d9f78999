// run_bench(): the block vsibench names loaded (a private library copy, an FMU, a PIL
// target) and the engine made from its settings, then the run of run.cpp, in this process or
// in a supervised child. Apart from run.cpp so that a build with only the block core and the exact
// engine (the studio) links the run without the loaders.
#include <memory>

#include "bench/run/bench_block.h"
#include "bench/run/run.h"
#include "bench/run/supervised_block.h"

namespace vsi::bench {

Figures run_bench(const Scenario& sc, const RunSettings& settings) {
  // The engine is made once, here: an unknown engine or settings that do not hold (an unusable
  // netlist) are bad input before a child starts, and the child runs this engine.
  std::unique_ptr<Engine> engine = settings.engine.make();
  if (settings.supervised) return run_supervised(sc, settings, *engine);
  // The runs of a sweep: its check before the first run showed what a model says while loading.
  BenchBlock block(settings.block, &sc, ModelMessages::kSteps);
  const RunSetup setup{engine.get(),
                       block.handle(),
                       {settings.engine.name, block.name(), settings.prediction},
                       settings.outputs,
                       settings.beside};
  Figures fig = run_block(sc, setup);
  // A step an FMU refused gave NaN outputs, so the run is already marked
  // failed; the FMU's own message says why.
  block.check_steps();
  return fig;
}

}  // namespace vsi::bench
