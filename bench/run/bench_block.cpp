#include "bench/run/bench_block.h"

#include <fmt/format.h>

#include "bench/run/block_library.h"
#include "host/fmu/fmu_block.h"
#include "host/fmu/fmu_error.h"

namespace vsi::bench {

BenchBlock::BenchBlock(const BlockSource& source, const Scenario* sc) {
  if (source.fmu.empty()) {
    if (sc != nullptr && !sc->block.empty()) {
      const BlockParameter& p = sc->block.front();
      throw ScenarioError(fmt::format(
          "{}:{}: block.{}: the [block] section sets the parameters of an FMU (--fmu FILE); "
          "the simuser library '{}' has fixed gains",
          sc->source, p.line, p.key, source.library));
    }
    name_ = source.library;
    module_ = std::make_unique<host::PrivateModule>(load_block_library(source.library));
    return;
  }
  name_ = source.fmu;
  // The FMU's block step is the run's step, so each doStep is one block call.
  std::vector<host::FmuParameter> parameters;
  if (sc != nullptr) {
    parameters.emplace_back("dt", sc->dt);
    for (const BlockParameter& p : sc->block) parameters.emplace_back(p.key, p.value);
  }
  try {
    fmu_ = std::make_unique<host::FmuBlock>(source.fmu, parameters);
  } catch (const host::FmuError& e) {
    throw BlockLoadError(e.what());
  }
}

BenchBlock::~BenchBlock() = default;

host::BlockHandle BenchBlock::handle() {
  return fmu_ ? fmu_->handle() : host::BlockHandle::of(*module_);
}

void BenchBlock::check_steps() const {
  if (fmu_ && !fmu_->failure().empty()) throw RunFailed(fmu_->failure());
}

}  // namespace vsi::bench
