#include "bench/run/bench_block.h"

#include <fmt/format.h>

#include "bench/run/block_library.h"
#include "host/fmu/fmu_block.h"
#include "host/fmu/fmu_error.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"
#include "host/pil/targets.h"

namespace vsi::bench {

namespace {

const host::PilTarget& pil_target(const std::string& name) {
  const host::PilTarget* target = host::find_pil_target(name);
  if (target == nullptr) {
    std::string known;
    for (const host::PilTarget& t : host::kPilTargets) {
      known += fmt::format("{}{} ({})", known.empty() ? "" : ", ", t.name, t.description);
    }
    throw BadInput(fmt::format("--pil: no target '{}'; the targets are {}", name, known));
  }
  return *target;
}

}  // namespace

std::string pil_image_of(const BlockSource& source) {
  const host::PilTarget& target = pil_target(source.pil);
  if (!source.pil_image.empty()) return source.pil_image;
  return std::string(VSI_PIL_IMAGE_DIR) + "/" + std::string(target.image);
}

std::string block_name(const BlockSource& source) {
  if (!source.pil.empty()) return fmt::format("pil {}: {}", source.pil, pil_image_of(source));
  return source.fmu.empty() ? source.library : source.fmu;
}

BenchBlock::BenchBlock(const BlockSource& source, const Scenario* sc) {
  if (!source.pil.empty()) {
    if (sc != nullptr && !sc->block.empty()) {
      const BlockParameter& p = sc->block.front();
      throw ScenarioError(fmt::format(
          "{}:{}: block.{}: the [block] section sets the parameters of an FMU (--fmu FILE); "
          "the firmware on a PIL target has the library's fixed gains",
          sc->source, p.line, p.key));
    }
    host::PilOptions options;
    options.target = &pil_target(source.pil);
    options.image = pil_image_of(source);
    options.timeout_s = source.pil_timeout_s;
    name_ = block_name(source);
    try {
      pil_ = std::make_unique<host::PilBlock>(std::move(options));
    } catch (const host::PilError& e) {
      throw RunFailed(e.what());
    }
    return;
  }
  if (source.fmu.empty()) {
    if (sc != nullptr && !sc->block.empty()) {
      const BlockParameter& p = sc->block.front();
      throw ScenarioError(fmt::format(
          "{}:{}: block.{}: the [block] section sets the parameters of an FMU (--fmu FILE); "
          "the simuser library '{}' has fixed gains",
          sc->source, p.line, p.key, source.library));
    }
    name_ = block_name(source);
    module_ = std::make_unique<host::PrivateModule>(load_block_library(source.library));
    return;
  }
  name_ = block_name(source);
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
  if (pil_) return pil_->handle();
  return fmu_ ? fmu_->handle() : host::BlockHandle::of(*module_);
}

void BenchBlock::check_steps() const {
  if (fmu_ && !fmu_->failure().empty()) throw RunFailed(fmu_->failure());
}

}  // namespace vsi::bench
