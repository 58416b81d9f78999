// The block's contract, the one description every face of the block reads:
// the six inputs and six outputs (index, name, unit, description), the seven
// parameters (record field, unit, description, accepted range) and the
// record's fields by name for any saved-state format.
//
// The FMUs' variables and model descriptions, the IEEE/CIGRE model's
// Model_GetInfo tables, parameter check and state arrays, the FMU's saved
// states, the bench's [block] section, its input indices and its loop model
// all take their copy from here, so a drift is a build error.
//
// Free of host dependencies: the block core and its firmware builds include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "block/block_state.h"

namespace vsi {

// ---- Ports ----

// Indices of in[0..5] and out[0..5].
enum InputPort : int { kInFr, kInVref, kInFs, kInVdc, kInVc, kInIl };
enum OutputPort : int { kOutPwm1, kOutPwm2, kOutUk, kOutRd, kOutVk, kOutEk };
inline constexpr int kInputCount = kInIl + 1;
inline constexpr int kOutputCount = kOutEk + 1;

struct PortInfo {
  int index;
  const char* name;
  const char* unit;  // "" for a dimensionless value with no unit
  const char* description;
};

// clang-format off
inline constexpr PortInfo kInputPorts[kInputCount] = {
  {kInFr,   "fr",   "Hz", "Reference frequency"},
  {kInVref, "vref", "V",  "Instantaneous output-voltage reference"},
  {kInFs,   "fs",   "Hz", "Switching frequency"},
  {kInVdc,  "vdc",  "V",  "DC-link voltage"},
  {kInVc,   "vc",   "V",  "Measured filter-capacitor (output) voltage"},
  {kInIl,   "iL",   "A",  "Measured filter-inductor current"},
};

inline constexpr PortInfo kOutputPorts[kOutputCount] = {
  {kOutPwm1, "PWM1", "",   "Gate signal of leg 1, exactly 0.0 or 1.0"},
  {kOutPwm2, "PWM2", "",   "Gate signal of leg 2, exactly 0.0 or 1.0"},
  {kOutUk,   "uk",   "pu", "Control action, per unit of Vbase"},
  {kOutRd,   "rd",   "pu", "Voltage reference after the soft start, per unit of Vbase"},
  {kOutVk,   "vk",   "pu", "Integrator state of the voltage error"},
  {kOutEk,   "ek",   "pu", "Voltage tracking error, per unit of Vbase"},
};
// clang-format on

// ---- Parameters ----

// A parameter is a double field of the record set before the first call
// (a host's own parameter, such as an FMU's block step, has no field).
// A value is accepted exactly when min <= value <= max, which refuses NaN
// and the infinities; `positive` parameters (they divide) have min > 0.
struct ParameterInfo {
  const char* name;
  double BlockState::*field;
  const char* group;  // "Gains", "Per-unit bases" or "Soft start"
  const char* unit;   // the gains are per unit over per unit
  const char* description;
  double min;
  double max;
  bool positive;
};

// clang-format off
inline constexpr ParameterInfo kParameters[] = {
  {"K11", &BlockState::K11, "Gains", "pu/pu", "State-feedback gain on the sampled inductor current iL",
   -1e6, 1e6, false},
  {"K12", &BlockState::K12, "Gains", "pu/pu", "State-feedback gain on the sampled capacitor voltage vc",
   -1e6, 1e6, false},
  {"K13", &BlockState::K13, "Gains", "pu/pu", "Feedback gain on the previous control action",
   -1e6, 1e6, false},
  {"K1", &BlockState::K1, "Gains", "pu/pu", "Gain on the integrator state vk",
   -1e6, 1e6, false},
  {"Vbase", &BlockState::Vbase, "Per-unit bases", "V", "Voltage base: vref, vc, uk, rd and ek are per unit of it",
   1e-3, 1e7, true},
  {"Ibase", &BlockState::Ibase, "Per-unit bases", "A", "Current base: iL is per unit of it",
   1e-3, 1e7, true},
  {"Tiempo", &BlockState::Tiempo, "Soft start", "reference periods",
   "Soft-start length in reference periods: the reference is scaled by t*fr/Tiempo during the "
   "first 0.12 s",
   1e-3, 1e6, true},
};
// clang-format on

inline constexpr int kParameterCount = static_cast<int>(std::size(kParameters));

// Parameter i's value in record s.
constexpr double parameter_of(const BlockState& s, int i) {
  return s.*kParameters[i].field;
}

// The default of parameter i: its value in the record's load values.
constexpr double parameter_default(int i) {
  return parameter_of(BlockState{}, i);
}

// Index of the parameter named `name`, or -1.
constexpr int find_parameter(std::string_view name) {
  for (int i = 0; i < kParameterCount; ++i) {
    if (name == kParameters[i].name) return i;
  }
  return -1;
}

// Why `value` is refused by the rule p, or nullptr when it is accepted.
constexpr const char* range_fault(const ParameterInfo& p, double value) {
  if (value >= p.min && value <= p.max) return nullptr;
  if (value - value != 0.0) return "it is not a finite number";  // NaN or an infinity
  if (p.positive && value <= 0.0) return "it must be positive";
  return "it is out of range";
}

// Why `value` is refused for parameter i, or nullptr when it is accepted:
// the one verdict of every interface that sets a parameter.
constexpr const char* parameter_fault(int i, double value) {
  return range_fault(kParameters[i], value);
}

// A parameter set by name, as a [block] section sets it.
struct ParameterSetting {
  const char* name;
  double value;
};

// The record's load values with `settings` applied (names the contract has,
// values it accepts; the build of a record from them checks both).
template <std::size_t N>
constexpr BlockState record_with(const ParameterSetting (&settings)[N]) {
  BlockState s{};
  for (const ParameterSetting& p : settings) s.*kParameters[find_parameter(p.name)].field = p.value;
  return s;
}

// The parameters of record s, in the contract's order.
constexpr std::array<double, kParameterCount> parameters_of(const BlockState& s) {
  std::array<double, kParameterCount> values{};
  for (int i = 0; i < kParameterCount; ++i)
    values[static_cast<std::size_t>(i)] = parameter_of(s, i);
  return values;
}

consteval bool parameters_are_consistent() {
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& p = kParameters[i];
    if (!(p.min < p.max) || p.positive != (p.min > 0.0)) return false;
    if (parameter_fault(i, parameter_default(i)) != nullptr) return false;
    for (int j = 0; j < i; ++j) {
      if (std::string_view(p.name) == kParameters[j].name || p.field == kParameters[j].field) {
        return false;
      }
    }
  }
  return true;
}
static_assert(parameters_are_consistent(),
              "each parameter has its own field and name, a range with its default inside, "
              "and is positive exactly when its minimum is");

consteval bool ports_are_consistent() {
  for (int i = 0; i < kInputCount; ++i) {
    if (kInputPorts[i].index != i) return false;
  }
  for (int i = 0; i < kOutputCount; ++i) {
    if (kOutputPorts[i].index != i) return false;
  }
  return true;
}
static_assert(ports_are_consistent(), "the port tables are indexed by port");

// ---- The record's fields, by name, for saved-state formats ----

template <class T, class Owner = BlockState>
struct RecordField {
  const char* name;
  T Owner::*field;
};

// clang-format off
inline constexpr RecordField<double> kRecordDoubles[] = {
  {"fr", &BlockState::fr},       {"Tr", &BlockState::Tr},       {"Vcc", &BlockState::Vcc},
  {"Ts", &BlockState::Ts},       {"TPER", &BlockState::TPER},   {"vc", &BlockState::vc},
  {"iL", &BlockState::iL},       {"uk", &BlockState::uk},       {"rd", &BlockState::rd},
  {"vk", &BlockState::vk},       {"ek", &BlockState::ek},       {"ukm1", &BlockState::ukm1},
  {"unk", &BlockState::unk},     {"vkm1", &BlockState::vkm1},   {"r", &BlockState::r},
  {"rampa", &BlockState::rampa}, {"Vbase", &BlockState::Vbase}, {"Ibase", &BlockState::Ibase},
  {"K11", &BlockState::K11},     {"K12", &BlockState::K12},     {"K13", &BlockState::K13},
  {"K1", &BlockState::K1},       {"Tiempo", &BlockState::Tiempo},
};

inline constexpr RecordField<int> kRecordInts[] = {
  {"Ncont", &BlockState::Ncont},           {"H", &BlockState::H},
  {"calculo_u", &BlockState::calculo_u},   {"contador", &BlockState::contador},
  {"muestreo", &BlockState::muestreo},     {"direccion", &BlockState::direccion},
  {"PWM1", &BlockState::PWM1},             {"PWM2", &BlockState::PWM2},
  {"ComparReg1", &BlockState::ComparReg1}, {"ComparReg2", &BlockState::ComparReg2},
};

// The parameter memo's raw bit patterns.
inline constexpr RecordField<std::uint64_t, ParamMemo> kRecordMemo[] = {
  {"memo.in0_bits", &ParamMemo::in0_bits},
  {"memo.in2_bits", &ParamMemo::in2_bits},
  {"memo.dt_bits", &ParamMemo::dt_bits},
};
// clang-format on

inline constexpr int kRecordDoubleCount = static_cast<int>(std::size(kRecordDoubles));
inline constexpr int kRecordIntCount = static_cast<int>(std::size(kRecordInts));
inline constexpr int kRecordMemoCount = static_cast<int>(std::size(kRecordMemo));

// Every byte of the record but its padding is in the tables above: 23
// doubles, 10 ints and the memo's 3 uint64 make 248 bytes, and the record
// is 256 with its two 4-byte gaps. A field added to BlockState changes the
// size and stops the build here until it is listed.
static_assert(kRecordDoubleCount * sizeof(double) + kRecordIntCount * sizeof(int) +
                      kRecordMemoCount * sizeof(std::uint64_t) ==
                  248,
              "a field of the record is missing from the field tables");
static_assert(sizeof(BlockState) == 256 && sizeof(ParamMemo) == 3 * sizeof(std::uint64_t),
              "BlockState changed: list the new field in the field tables");

consteval bool record_fields_are_distinct() {
  for (int i = 0; i < kRecordDoubleCount; ++i) {
    for (int j = 0; j < i; ++j) {
      if (kRecordDoubles[i].field == kRecordDoubles[j].field) return false;
    }
  }
  for (int i = 0; i < kRecordIntCount; ++i) {
    for (int j = 0; j < i; ++j) {
      if (kRecordInts[i].field == kRecordInts[j].field) return false;
    }
  }
  // Every parameter is one of the record's doubles.
  for (const ParameterInfo& p : kParameters) {
    bool listed = false;
    for (const auto& d : kRecordDoubles) listed = listed || d.field == p.field;
    if (!listed) return false;
  }
  return true;
}
static_assert(record_fields_are_distinct(), "each field of the record is listed once");

}  // namespace vsi
