#include <fmt/format.h>

#include "bench/engine/engine.h"
#include "bench/engine/exact_engine.h"

namespace vsi::bench {

const std::vector<EngineInfo>& engines() {
  static const std::vector<EngineInfo> table = {
      {"exact", "built-in exact zero-order-hold model of the bridge and LC filter",
       [] { return std::unique_ptr<Engine>(new ExactEngine); }},
  };
  return table;
}

std::unique_ptr<Engine> make_engine(std::string_view name) {
  std::string known;
  for (const EngineInfo& e : engines()) {
    if (e.name == name) return e.make();
    known += known.empty() ? "" : ", ";
    known += e.name;
  }
  throw EngineError(fmt::format("unknown engine '{}' (known: {})", name, known));
}

}  // namespace vsi::bench
