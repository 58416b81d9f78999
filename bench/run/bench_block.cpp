/*
 * Turns a BlockSource into one loaded block and hands out a handle to drive it. The constructor
 * picks the kind in a fixed order, a PIL target before an FMU before a library, and fills just one
 * of the four owning pointers; handle() and check_steps() then go by which pointer is set. Errors
 * of the host layer are rethrown as the bench's own types, so callers see bad input or a failed
 * run. A handle comes from the object held here, so the BenchBlock has to outlive its use.
 */
#include "bench/run/bench_block.h"

#include <fmt/format.h>

#include <cstring>

#include "bench/run/block_library.h"
#include "host/cigre/cigre_block.h"
#include "host/fmu/fmu_block.h"
#include "host/fmu/fmu_error.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"
#include "host/pil/targets.h"

namespace vsi::bench {

namespace {

// Looks the name up in the target table and returns a reference into it. An unknown name is bad
// input, and the message lists the known targets.
const host::PilTarget& pil_target(const std::string& name) {
  const host::PilTarget* target = host::find_pil_target(name);
  if (target == nullptr) {
    std::string known;
    for (const host::PilTarget& t : host::kPilTargets) {
      // The separator goes in front of each entry but the first, so the list has no trailing
      // comma.
      known += fmt::format("{}{} ({})", known.empty() ? "" : ", ", t.name, t.description);
    }
    throw BadInput(fmt::format("--pil: no target '{}'; the targets are {}", name, known));
  }
  return *target;
}

// The [block] section's parameters, by name, for an FMU or a model.
std::vector<std::pair<std::string, double>> block_parameters(const Scenario* sc) {
  // A null scenario gives an empty list, so callers need not test for one.
  std::vector<std::pair<std::string, double>> parameters;
  if (sc != nullptr) {
    for (const BlockParameter& p : sc->block) parameters.emplace_back(p.key, p.value);
  }
  return parameters;
}

// A simuser library's parameters are built in: a [block] section is
// accepted only for a library built with parameters (block/start_values.cmake),
// which exports them, and only when it says exactly what the library holds,
// so the figures that use the parameters are the library's.
void check_built_in(const host::PrivateModule& module, const Scenario& sc,
                    const std::string& library) {
  // Needs a [block] section with at least one entry, which the constructor checks before the call.
  const BlockParameter& first = sc.block.front();
  const void* built = module.symbol("vsi_servo_parameters");
  if (built == nullptr) {
    throw ScenarioError(fmt::format(
        "{}:{}: block.{}: the [block] section sets the parameters of an FMU (--fmu FILE) or an "
        "IEEE/CIGRE model; the simuser library '{}' has fixed gains",
        sc.source, first.line, first.key, library));
  }
  // The exported symbol is read as kParameterCount doubles in the index order of find_parameter(),
  // so the library and the bench must agree on both.
  double values[kParameterCount];
  std::memcpy(values, built, sizeof values);
  for (const BlockParameter& p : sc.block) {
    const int i = find_parameter(p.key);
    // The comparison is exact, with no tolerance: a scenario value of 0.1000001 against a built-in
    // 0.1 is refused.
    if (values[i] != p.value) {
      throw ScenarioError(
          fmt::format("{}:{}: block.{}: {} differs from the {} the simuser library '{}' was "
                      "built with",
                      sc.source, p.line, p.key, p.value, values[i], library));
    }
  }
}

}  // namespace

std::string pil_image_of(const BlockSource& source) {
  // The target is looked up even when an image is given, so an unknown name is refused in both
  // cases.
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
    // This check comes before the target is started, so a scenario with a [block] section fails
    // without launching anything.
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
      // A target that fails here is a failed run, unlike an unusable library or FMU, which is a
      // BlockLoadError and so bad input.
      throw RunFailed(e.what());
    }
    return;
  }
  if (source.fmu.empty()) {
    // The name is set before loading because load_cigre() puts it in its error message.
    name_ = block_name(source);
    host::PrivateModule module = load_any_library(source.library);
    // simuser is asked for first: a library that exports both interfaces is treated as a simuser
    // block.
    if (module.simuser() == nullptr && host::is_cigre_model(module)) {
      load_cigre(std::move(module), sc);
      return;
    }
    if (module.simuser() == nullptr) {
      throw BlockLoadError("library '" + source.library +
                           "' does not export simuser (nor Model_GetInfo and Model_Outputs of an "
                           "IEEE/CIGRE model)");
    }
    // The check reads a symbol from the module, so it has to come before the module is moved into
    // module_.
    if (sc != nullptr && !sc->block.empty()) check_built_in(module, *sc, source.library);
    module_ = std::make_unique<host::PrivateModule>(std::move(module));
    return;
  }
  name_ = block_name(source);
  // The FMU's block step is the run's step, so each doStep is one block call.
  std::vector<host::FmuParameter> parameters;
  // Without a scenario no dt is passed.
  if (sc != nullptr) parameters.emplace_back("dt", sc->dt);
  for (const auto& p : block_parameters(sc)) parameters.push_back(p);
  try {
    fmu_ = std::make_unique<host::FmuBlock>(source.fmu, parameters);
  } catch (const host::FmuError& e) {
    throw BlockLoadError(e.what());
  }
}

// The model's base sample time is the only step it takes: a scenario with
// another run.dt is bad input, before the first step.
void BenchBlock::load_cigre(host::PrivateModule module, const Scenario* sc) {
  try {
    cigre_ = std::make_unique<host::CigreBlock>(std::move(module), block_parameters(sc));
  } catch (const host::CigreError& e) {
    throw BlockLoadError(e.what());
  }
  // The sample time is known only once the model is loaded, so the step is compared here, and
  // exactly: a run.dt of 1e-5 s against a base time of 5e-5 s throws.
  const double ts = cigre_->base_sample_time();
  if (sc != nullptr && sc->dt != ts) {
    throw ScenarioError(fmt::format(
        "{}: run.dt = {} s differs from the FixedStepBaseSampleTime {} s of the IEEE/CIGRE "
        "model '{}': set run.dt = {}",
        sc->source, sc->dt, ts, name_, ts));
  }
}

// Defined here, where the host block types are complete; the header only declares them, and
// unique_ptr needs the full type to delete.
BenchBlock::~BenchBlock() = default;

host::BlockHandle BenchBlock::handle() {
  if (pil_) return pil_->handle();
  if (fmu_) return fmu_->handle();
  if (cigre_) return cigre_->handle();
  // With the other three pointers null, a successful constructor has set module_.
  return host::BlockHandle::of(*module_);
}

// To be called after the steps: a refused step does not throw by itself, its message is kept in
// failure() until asked for here.
void BenchBlock::check_steps() const {
  if (fmu_ && !fmu_->failure().empty()) throw RunFailed(fmu_->failure());
  if (cigre_ && !cigre_->failure().empty()) throw RunFailed(cigre_->failure());
}

}  // namespace vsi::bench
