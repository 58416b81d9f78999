// The FMU's variables: one table that the binaries, the model descriptions,
// the documentation and the tests all read.
//
// Value references: 0 is time, 1..6 the block's six inputs, 7..12 its six
// outputs, 13..19 the parameters, each group in the block's own order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "block/block_state.h"

namespace vsi::fmu {

enum class Causality { independent, input, output, parameter };

struct Variable {
  std::string_view name;
  std::uint32_t vr;  // value reference
  Causality causality;
  std::string_view unit;  // empty: dimensionless, no unit
  double start;           // unused for time and the outputs
  // Input or output: index of the block's port; parameter: the record's field.
  int port;
  double BlockState::*field;
  std::string_view description;
};

inline constexpr BlockState kDefaults{};

// clang-format off
inline constexpr Variable kVariables[] = {
  {"time", 0, Causality::independent, "s", 0.0, -1, nullptr,
   "Simulation time: the end of the last communication step"},
  {"fr", 1, Causality::input, "Hz", 50.0, 0, nullptr, "Reference frequency"},
  {"vref", 2, Causality::input, "V", 0.0, 1, nullptr, "Instantaneous output-voltage reference"},
  {"fs", 3, Causality::input, "Hz", 10000.0, 2, nullptr, "Switching frequency"},
  {"vdc", 4, Causality::input, "V", 400.0, 3, nullptr, "DC-link voltage"},
  {"vc", 5, Causality::input, "V", 0.0, 4, nullptr, "Measured filter-capacitor voltage"},
  {"iL", 6, Causality::input, "A", 0.0, 5, nullptr, "Measured filter-inductor current"},
  {"PWM1", 7, Causality::output, "", 0.0, 0, nullptr, "Gate signal of leg 1, 0.0 or 1.0"},
  {"PWM2", 8, Causality::output, "", 0.0, 1, nullptr, "Gate signal of leg 2, 0.0 or 1.0"},
  {"uk", 9, Causality::output, "pu", 0.0, 2, nullptr, "Control action"},
  {"rd", 10, Causality::output, "pu", 0.0, 3, nullptr, "Voltage reference after the soft start"},
  {"vk", 11, Causality::output, "pu", 0.0, 4, nullptr, "Integrator state of the voltage error"},
  {"ek", 12, Causality::output, "pu", 0.0, 5, nullptr, "Voltage tracking error"},
  {"K11", 13, Causality::parameter, "", kDefaults.K11, -1, &BlockState::K11,
   "State-feedback gain on the sampled inductor current"},
  {"K12", 14, Causality::parameter, "", kDefaults.K12, -1, &BlockState::K12,
   "State-feedback gain on the sampled capacitor voltage"},
  {"K13", 15, Causality::parameter, "", kDefaults.K13, -1, &BlockState::K13,
   "Feedback gain on the previous control action"},
  {"K1", 16, Causality::parameter, "", kDefaults.K1, -1, &BlockState::K1,
   "Gain on the integrator state"},
  {"Vbase", 17, Causality::parameter, "V", kDefaults.Vbase, -1, &BlockState::Vbase,
   "Voltage base of the per-unit values"},
  {"Ibase", 18, Causality::parameter, "A", kDefaults.Ibase, -1, &BlockState::Ibase,
   "Current base of the per-unit values"},
  {"Tiempo", 19, Causality::parameter, "", kDefaults.Tiempo, -1, &BlockState::Tiempo,
   "Soft-start slope, in reference periods"},
};
// clang-format on

inline constexpr std::size_t kVariableCount = std::size(kVariables);
inline constexpr std::size_t kPorts = 6;

// The variable with value reference vr, or nullptr.
constexpr const Variable* find_variable(std::uint32_t vr) {
  return vr < kVariableCount ? &kVariables[vr] : nullptr;
}

// The table is indexed by value reference, and each group covers its ports.
consteval bool table_is_consistent() {
  int inputs = 0;
  int outputs = 0;
  for (std::size_t i = 0; i < kVariableCount; ++i) {
    const Variable& v = kVariables[i];
    if (v.vr != i) return false;
    if (v.causality == Causality::input && v.port != inputs++) return false;
    if (v.causality == Causality::output && v.port != outputs++) return false;
    if ((v.causality == Causality::parameter) != (v.field != nullptr)) return false;
  }
  return inputs == static_cast<int>(kPorts) && outputs == static_cast<int>(kPorts);
}
static_assert(table_is_consistent(), "value references must index the table in port order");

// Units of the table, with their SI base-unit exponents (kg, m, s, A).
struct Unit {
  std::string_view name;
  int kg, m, s, A;
  std::string_view description;
};
inline constexpr Unit kUnits[] = {
    {"V", 1, 2, -3, -1, "volt"},
    {"A", 0, 0, 0, 1, "ampere"},
    {"Hz", 0, 0, -1, 0, "hertz"},
    {"s", 0, 0, 1, 0, "second"},
    {"pu", 0, 0, 0, 0, "per unit of the voltage or current base"},
};

// The token that ties a model description to its binary (FMI 3.0
// instantiationToken, FMI 2.0 guid). Change it whenever the variables or
// the meaning of the binary's state change.
inline constexpr const char* kInstantiationToken = "{5b0e8c1a-7d3f-4e62-9a41-3c2f1d0b7e11}";

inline constexpr const char* kModelIdentifier = "vsi_servo";
inline constexpr const char* kModelName = "vsi_servo";

}  // namespace vsi::fmu
