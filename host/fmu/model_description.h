// What a host reads from an FMU's modelDescription.xml: the FMI version,
// the co-simulation model identifier and token, and the Float64 (FMI 3.0)
// or Real (FMI 2.0) variables by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vsi::host {

struct FmuVariable {
  std::uint32_t vr = 0;
  std::string causality;        // input, output, parameter, ...
  std::string variability;      // fixed, tunable, continuous, ...
  bool is_float64 = false;      // Float64 (3.0) or Real (2.0)
  std::optional<double> start;  // its start value, when it declares one
};

struct ModelDescription {
  int fmi_version = 0;  // 3 or 2
  std::string model_identifier;
  std::string token;  // instantiationToken (3.0) or guid (2.0)
  std::map<std::string, FmuVariable> variables;

  // binaries/<platform>/<identifier>.so of this version's Linux platform.
  std::string linux_binary() const;
};

// Parses the text of modelDescription.xml (`source` names it in messages).
// Throws FmuError when it is not well-formed XML, not FMI 3.0 or 2.0, has
// no co-simulation interface, or has a model identifier that is not a
// plain name.
ModelDescription parse_model_description(const std::string& xml, const std::string& source);

}  // namespace vsi::host
