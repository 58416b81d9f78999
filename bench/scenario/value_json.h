// A scenario's value in a JSON output: a number (null when not finite), or "open" for an
// open-circuit load, as the scenario file writes it.
#pragma once

#include <nlohmann/json.hpp>

#include "bench/scenario/scenario.h"
#include "bench/text/json_text.h"

namespace vsi::bench {

inline nlohmann::json scenario_value_json(double v) {
  return is_open(v) ? nlohmann::json(kOpenName) : json_number(v);
}

}  // namespace vsi::bench
