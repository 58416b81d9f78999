// The FMU's variables: one table, made from the block's contract, that the
// binaries, the model descriptions, the documentation and the tests all read.
//
// Value references: 0 is time, 1..6 the block's six inputs, 7..12 its six
// outputs, 13..19 its parameters, each group in the block's own order, and
// 20 the block step dt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "block/contract.h"
#include "block/start_record.h"

namespace vsi::fmu {

enum class Causality { independent, input, output, parameter };

// A causality in words, each where it is written: the model description's
// causality and variability attributes (inputs change at any communication
// point, outputs only in a step, parameters are fixed after initialisation),
// the documentation's table and the FMU's messages.
struct CausalityText {
  const char* attribute;    // causality="…"
  const char* variability;  // variability="…"
  const char* role;         // the documentation's column
  const char* phrase;       // "… is an input"
};

inline constexpr CausalityText kCausalityText[] = {
    {"independent", "continuous", "independent", "the independent variable"},
    {"input", "continuous", "input", "an input"},
    {"output", "discrete", "output", "an output"},
    {"parameter", "fixed", "parameter (fixed)", "a fixed parameter"},
};
static_assert(std::size(kCausalityText) == static_cast<std::size_t>(Causality::parameter) + 1);

constexpr const CausalityText& text_of(Causality c) {
  return kCausalityText[static_cast<std::size_t>(c)];
}

struct Variable {
  std::string_view name;
  std::uint32_t vr;  // value reference
  Causality causality;
  std::string_view unit;  // empty: dimensionless, no unit
  double start;           // unused for time and the outputs
  // Input or output: index of the block's port; parameter: the record's
  // field (nullptr for the block step dt, which the instance keeps).
  int port;
  double BlockState::*field;
  std::string_view description;
  // A parameter's rule: its accepted range; nullptr for the others.
  const ParameterInfo* rule = nullptr;
};

// The FMU's own parameter: the block step, the period of the block's calls
// on its grid (grid.h). A communication step of h = n*dt makes n calls of
// exactly dt.
inline constexpr ParameterInfo kBlockStep = {
    "dt",
    nullptr,
    "Timing",
    "s",
    "Block step: the period of the block's calls, on its own grid from the start time; a "
    "communication step makes the calls before its end, each of exactly dt, on the inputs set "
    "before it",
    1e-9,
    1.0,
    true};
inline constexpr double kBlockStepStart = 1e-6;  // also the DefaultExperiment step
static_assert(range_fault(kBlockStep, kBlockStepStart) == nullptr);

inline constexpr std::size_t kPorts = kInputCount;
static_assert(kOutputCount == kInputCount);

// The inputs' start values: the default scenario's operating point, at rest.
inline constexpr double kInputStarts[kPorts] = {50.0, 0.0, 10000.0, 400.0, 0.0, 0.0};

inline constexpr std::size_t kVariableCount = 1 + 2 * kPorts + kParameterCount + 1;

// The table from the block's contract (block/contract.h): time, then the
// inputs, the outputs and the parameters, each group in the block's order,
// and last the block step dt.
consteval std::array<Variable, kVariableCount> make_variables() {
  std::array<Variable, kVariableCount> t{};
  std::uint32_t vr = 0;
  t[vr] = {"time",
           vr,
           Causality::independent,
           "s",
           0.0,
           -1,
           nullptr,
           "Simulation time: the end of the last communication step"};
  ++vr;
  for (const PortInfo& p : kInputPorts) {
    t[vr] = {p.name,  vr,      Causality::input, p.unit, kInputStarts[p.index],
             p.index, nullptr, p.description};
    ++vr;
  }
  for (const PortInfo& p : kOutputPorts) {
    t[vr] = {p.name, vr, Causality::output, p.unit, 0.0, p.index, nullptr, p.description};
    ++vr;
  }
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& p = kParameters[i];
    t[vr] = {p.name, vr,      Causality::parameter, p.unit,         start_parameter(i),
             -1,     p.field, p.description,        &kParameters[i]};
    ++vr;
  }
  t[vr] = {kBlockStep.name,
           vr,
           Causality::parameter,
           kBlockStep.unit,
           kBlockStepStart,
           -1,
           nullptr,
           kBlockStep.description,
           &kBlockStep};
  return t;
}

inline constexpr std::array<Variable, kVariableCount> kVariables = make_variables();

// The variable with value reference vr, or nullptr.
constexpr const Variable* find_variable(std::uint32_t vr) {
  return vr < kVariableCount ? &kVariables[vr] : nullptr;
}

// Value reference of the block step dt.
inline constexpr std::uint32_t kBlockStepVr = kVariableCount - 1;

// The table is indexed by value reference, and each group covers its ports.
consteval bool table_is_consistent() {
  int inputs = 0;
  int outputs = 0;
  for (std::size_t i = 0; i < kVariableCount; ++i) {
    const Variable& v = kVariables[i];
    if (v.vr != i) return false;
    if (v.causality == Causality::input && v.port != inputs++) return false;
    if (v.causality == Causality::output && v.port != outputs++) return false;
    // A parameter's rule is checked through the rule itself: with the
    // sanitizers' null checks the compiler cannot fold "the address of a
    // table entry is not null" into a constant.
    if (v.causality == Causality::parameter) {
      if (v.rule->name != v.name || v.rule->field != v.field) return false;
    } else if (v.rule != nullptr) {
      return false;
    }
  }
  return inputs == static_cast<int>(kPorts) && outputs == static_cast<int>(kPorts) &&
         kVariables[kBlockStepVr].rule == &kBlockStep;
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
    {"pu/pu", 0, 0, 0, 0, "per unit over per unit: a gain between per-unit values"},
    {"reference periods", 0, 0, 0, 0, "a length of time in periods 1/fr of the reference"},
};

// Every unit of the table is defined.
consteval bool units_are_defined() {
  for (const Variable& v : kVariables) {
    if (v.unit.empty()) continue;
    bool defined = false;
    for (const Unit& u : kUnits) defined = defined || u.name == v.unit;
    if (!defined) return false;
  }
  return true;
}
static_assert(units_are_defined(), "a variable's unit is missing from kUnits");

// The token that ties a model description to its binary (FMI 3.0
// instantiationToken, FMI 2.0 guid). Change it whenever the variables or
// the meaning of the binary's state change.
inline constexpr const char* kInstantiationToken = "{7d2f0a91-3c6b-4e58-a1d4-52e9b0c8f316}";

inline constexpr const char* kModelIdentifier = "vsi_servo";
inline constexpr const char* kModelName = "vsi_servo";

}  // namespace vsi::fmu
