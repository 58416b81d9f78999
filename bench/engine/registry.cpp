/*
 * Keeps the selectable engines in one table and creates them by name: make_engine looks the entry
 * up through find_engine and calls its factory with the options. Table order is also the order of
 * names in the error message.
 */
#include <fmt/format.h>

#include "bench/engine/engine.h"
#include "bench/engine/exact_engine.h"
#include "bench/engine/ngspice_engine.h"

namespace vsi::bench {

const std::vector<EngineInfo>& engines() {
  // Built once, on first use, and never changed, so the references find_engine returns stay valid
  // afterwards.
  static const std::vector<EngineInfo> table = {
      {"exact", "built-in exact zero-order-hold model of the bridge and LC filter",
       [](const EngineOptions&) { return std::unique_ptr<Engine>(new ExactEngine); }},
      {"ngspice",
       "the bridge, filter and load as an ngspice circuit (--netlist), co-simulated through "
       "ngspice's shared library",
       [](const EngineOptions& o) { return std::unique_ptr<Engine>(new NgspiceEngine(o)); }},
  };
  return table;
}

const EngineInfo& find_engine(std::string_view name) {
  std::string known;
  for (const EngineInfo& e : engines()) {
    if (e.name == name) return e;
    known += known.empty() ? "" : ", ";
    known += e.name;
  }
  throw UnknownEngineError(fmt::format("unknown engine '{}' (known: {})", name, known));
}

std::unique_ptr<Engine> make_engine(std::string_view name, const EngineOptions& options) {
  return find_engine(name).make(options);
}

}  // namespace vsi::bench
