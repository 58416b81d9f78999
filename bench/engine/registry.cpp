/*
 * Looks an engine up by name and makes it from its settings, with settings that a command line
 * supplied taking the place of the lookup.
 */
#include <fmt/format.h>

#include "bench/engine/engine.h"
#include "bench/engine/exact_engine.h"
#include "bench/engine/ngspice_engine.h"

namespace vsi::bench {

std::span<const EngineInfo* const> engines() {
  // The engines --engine selects, one line each, in the order the help lists them.
  static const EngineInfo* const table[] = {
      &kExactEngine,
      &kNgspiceEngine,
  };
  // The table is static, so the span stays valid after the return.
  return table;
}

const EngineInfo& find_engine(std::string_view name) {
  std::string known;
  for (const EngineInfo* e : engines()) {
    if (e->name == name) return *e;
    // Collects the names passed over, so a miss reports "exact, ngspice".
    known += known.empty() ? "" : ", ";
    known += e->name;
  }
  throw UnknownEngineError(fmt::format("unknown engine '{}' (known: {})", name, known));
}

std::unique_ptr<Engine> EngineChoice::make() const {
  // The name is not looked up here, so the settings must belong to the engine it names.
  if (settings) return settings->make();
  return find_engine(name).settings()->make();
}

std::string EngineChoice::identity() const {
  if (settings) return settings->identity();
  return find_engine(name).settings()->identity();
}

std::unique_ptr<Engine> make_engine(std::string_view name) {
  return find_engine(name).settings()->make();
}

}  // namespace vsi::bench
