#include "bench/run/bench_block.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bench/run/block_library.h"
#include "bench/run/designed_gains.h"
#include "bench/text/printable.h"
#include "host/cigre/cigre_block.h"
#include "host/fmu/fmu_block.h"
#include "host/fmu/fmu_error.h"
#include "host/pil/elf_symbols.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"
#include "host/pil/pil_files.h"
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

// The [block] section's value of parameter i, or null.
const BlockParameter* block_setting(const Scenario* sc, int i) {
  if (sc == nullptr) return nullptr;
  for (const BlockParameter& p : sc->block) {
    if (find_parameter(p.key) == i) return &p;
  }
  return nullptr;
}

// A face whose parameters are built in (a simuser library, a firmware image)
// holds `values`, from `from`: a [block] section is accepted only where it
// says exactly what the face holds, so that every figure that uses the
// parameters is the face's; it is refused naming both values otherwise.
std::vector<InstanceParameter> built_in(const std::array<double, kParameterCount>& values,
                                        ParameterSource from, const Scenario* sc,
                                        const std::string& what) {
  std::vector<InstanceParameter> parameters;
  for (int i = 0; i < kParameterCount; ++i) {
    const double held = values[static_cast<std::size_t>(i)];
    if (const BlockParameter* p = block_setting(sc, i); p != nullptr && p->value != held) {
      throw ScenarioError(fmt::format(
          "{}:{}: block.{}: {} differs from the {} {} holds; a [block] section sets the "
          "parameters of an FMU (--fmu FILE) or an IEEE/CIGRE model, and may only repeat the "
          "built-in ones of a library or firmware image",
          sc->source, p->line, p->key, p->value, held, what));
    }
    parameters.push_back({held, from});
  }
  return parameters;
}

// A face that takes parameters (an FMU, a model) holds `own`, with the [block] section's
// set over them.
std::vector<InstanceParameter> overridable(std::vector<InstanceParameter> own, const Scenario* sc) {
  for (int i = 0; i < kParameterCount; ++i) {
    if (const BlockParameter* p = block_setting(sc, i)) {
      own[static_cast<std::size_t>(i)] = {p->value, ParameterSource::kScenario};
    }
  }
  return own;
}

// The parameters a simuser library holds: its exported record, or, for a library that
// exports none, the contract's load values (and then no [block] section at all).
std::vector<InstanceParameter> library_parameters(const host::PrivateModule& module,
                                                  const Scenario* sc, const std::string& library) {
  const void* record = module.symbol("vsi_servo_parameters");
  if (record == nullptr) {
    if (sc != nullptr && !sc->block.empty()) {
      const BlockParameter& first = sc->block.front();
      throw ScenarioError(fmt::format(
          "{}:{}: block.{}: the [block] section sets the parameters of an FMU (--fmu FILE) or an "
          "IEEE/CIGRE model; the simuser library '{}' has fixed gains and exports no record of "
          "them",
          sc->source, first.line, first.key, library));
    }
    std::array<double, kParameterCount> values{};
    for (int i = 0; i < kParameterCount; ++i)
      values[static_cast<std::size_t>(i)] = parameter_default(i);
    return built_in(values, ParameterSource::kLoadValue, sc, "the library '" + library + "'");
  }
  std::array<double, kParameterCount> values{};
  std::memcpy(values.data(), record, sizeof(double) * values.size());
  return built_in(values, ParameterSource::kLibrary, sc, "the simuser library '" + library + "'");
}

// Every parameter of the instance within the contract's range: a block's own values are
// checked like any others (a record, a start value or a default of 0 for a voltage base).
void check_ranges(const std::vector<InstanceParameter>& parameters, const std::string& name) {
  for (int i = 0; i < kParameterCount; ++i) {
    const InstanceParameter& p = parameters[static_cast<std::size_t>(i)];
    if (const char* fault = parameter_fault(i, p.value)) {
      throw BlockLoadError(fmt::format("'{}': its {} {} = {} is refused: {}", name,
                                       parameter_source_name(p.source), kParameters[i].name,
                                       p.value, fault));
    }
  }
}

}  // namespace

std::string pil_image_of(const BlockSource& source) {
  const host::PilTarget& target = pil_target(source.pil);
  if (!source.pil_image.empty()) return source.pil_image;
  if (source.pil_gains.empty()) return host::pil_file(target.image);
  const std::string digest = gains_digest(read_gain_settings(source.pil_gains));
  const std::string name = designed_file_name(std::string(target.image), digest);
  std::string image = host::pil_file(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(image, ec)) {
    throw BadInput(fmt::format(
        "--gains {}: no firmware image of these gains (digest {}) was built for {}: {} is not "
        "beside this vsibench; build it with ./vsi build --gains {}",
        source.pil_gains, digest, target.name, name, source.pil_gains));
  }
  return image;
}

std::vector<InstanceParameter> firmware_parameters(const BlockSource& source, const Scenario* sc) {
  const std::string image = pil_image_of(source);
  std::optional<std::vector<char>> record;
  try {
    record = host::read_elf_object(image, "vsi_servo_parameters");
  } catch (const host::PilError& e) {
    throw BadInput(e.what());
  }
  std::array<double, kParameterCount> values{};
  if (!record || record->size() != sizeof(double) * values.size()) {
    throw BadInput(fmt::format(
        "the firmware image '{}' has no record of its parameters (a vsi_servo_parameters of {} "
        "doubles): it is not the block's firmware, or older than this bench",
        image, kParameterCount));
  }
  std::memcpy(values.data(), record->data(), record->size());
  std::vector<InstanceParameter> parameters =
      built_in(values, ParameterSource::kFirmware, sc, "the firmware image '" + image + "'");
  check_ranges(parameters, image);
  return parameters;
}

std::string block_name(const BlockSource& source) {
  if (!source.pil.empty()) return fmt::format("pil {}: {}", source.pil, pil_image_of(source));
  return source.file();
}

BenchBlock::BenchBlock(const BlockSource& source, const Scenario* sc, ModelMessages messages) {
  if (!source.pil.empty()) {
    // The image named once (a --gains design read and hashed once), for the record, the
    // target and the name alike.
    BlockSource image = source;
    image.pil_image = pil_image_of(source);
    parameters_ = firmware_parameters(image, sc);
    host::PilOptions options;
    options.target = &pil_target(image.pil);
    options.image = image.pil_image;
    options.timeout_s = image.timeout_s;
    name_ = block_name(image);
    try {
      pil_ = std::make_unique<host::PilBlock>(std::move(options));
    } catch (const host::PilError& e) {
      throw RunFailed(e.what());
    }
    return;
  }
  if (source.fmu.empty()) {
    name_ = block_name(source);
    host::PrivateModule module = load_any_library(source.library);
    if (module.simuser() == nullptr && host::is_cigre_model(module)) {
      load_cigre(std::move(module), sc, messages);
      return;
    }
    if (module.simuser() == nullptr) {
      throw BlockLoadError("library '" + source.library +
                           "' does not export simuser (nor Model_GetInfo and Model_Outputs of an "
                           "IEEE/CIGRE model)");
    }
    parameters_ = library_parameters(module, sc, source.library);
    check_ranges(parameters_, source.library);
    module_ = std::make_unique<host::PrivateModule>(std::move(module));
    return;
  }
  name_ = block_name(source);
  // The FMU's block step is the run's step, so each doStep is one block call.
  std::vector<host::FmuParameter> parameters;
  if (sc != nullptr) parameters.emplace_back("dt", sc->dt);
  for (const auto& p : block_parameters(sc)) parameters.push_back(p);
  try {
    fmu_ = std::make_unique<host::FmuBlock>(source.fmu, parameters);
  } catch (const host::FmuError& e) {
    throw BlockLoadError(e.what());
  }
  // A parameter without a start value is at the contract's load value, as the instance is.
  std::vector<InstanceParameter> own;
  for (int i = 0; i < kParameterCount; ++i) {
    const std::optional<double> start = fmu_->start_value(kParameters[i].name);
    own.push_back(start ? InstanceParameter{*start, ParameterSource::kFmuStart}
                        : InstanceParameter{parameter_default(i), ParameterSource::kLoadValue});
  }
  parameters_ = overridable(std::move(own), sc);
  check_ranges(parameters_, source.fmu);
}

// The model's base sample time is the only step it takes: a scenario with
// another run.dt is bad input, before the first step.
// The model's messages go to stderr as they come, each distinct text once.
void BenchBlock::load_cigre(host::PrivateModule module, const Scenario* sc,
                            ModelMessages messages) {
  host::CigreMessages shown;
  shown.show = [](const std::string& line) {
    std::fprintf(stderr, "vsibench: %s\n", printable(line, 2000).c_str());
  };
  shown.load_shown = messages == ModelMessages::kSteps;
  try {
    cigre_ = std::make_unique<host::CigreBlock>(std::move(module), block_parameters(sc),
                                                std::move(shown));
  } catch (const host::CigreError& e) {
    throw BlockLoadError(e.what());
  }
  std::vector<InstanceParameter> own;
  for (const double v : cigre_->declared_defaults()) {
    own.push_back({v, ParameterSource::kModelDefault});
  }
  parameters_ = overridable(std::move(own), sc);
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
