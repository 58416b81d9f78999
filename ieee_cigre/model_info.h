// The model's static information: ports, parameters, time base and state
// sizes, as Model_GetInfo returns them.
#pragma once

#include <array>

#include "block/contract.h"
#include "block/start_record.h"
#include "ieee_cigre/ieee_cigre_dll_interface.h"
#include "ieee_cigre/parameters.h"
#include "ieee_cigre/state_layout.h"
#include "vsi/version.h"

namespace vsi::cigre {

using Signal = IEEE_Cigre_DLLInterface_Signal;
using Parameter = IEEE_Cigre_DLLInterface_Parameter;
using ModelInfo = IEEE_Cigre_DLLInterface_Model_Info;

// The block's time base [s]: one Model_Outputs call per period, each one
// count of the PWM carrier, and the step length the block sees.
inline constexpr double kTimeBase = 1e-6;

inline constexpr int kPortCount = kInputCount;
static_assert(kOutputCount == kPortCount);

// The model writes "-" for a port without a unit (the gates).
constexpr const char* unit_text(const char* unit) {
  return unit[0] == '\0' ? "-" : unit;
}

// The ports of the block's contract, in the order of in[0..5] or out[0..5].
constexpr std::array<Signal, kPortCount> make_signals(const PortInfo (&ports)[kPortCount]) {
  std::array<Signal, kPortCount> signals{};
  for (int i = 0; i < kPortCount; ++i) {
    const PortInfo& port = ports[i];
    signals[static_cast<std::size_t>(i)] = {port.name, port.description, unit_text(port.unit),
                                            IEEE_Cigre_DLLInterface_DataType_real64_T, 1};
  }
  return signals;
}

inline constexpr std::array<Signal, kPortCount> kInputs = make_signals(kInputPorts);
inline constexpr std::array<Signal, kPortCount> kOutputs = make_signals(kOutputPorts);

constexpr std::array<Parameter, kParameterCount> make_parameter_info() {
  std::array<Parameter, kParameterCount> info{};
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& rule = kParameters[i];
    Parameter& p = info[static_cast<std::size_t>(i)];
    p.Name = rule.name;
    p.GroupName = rule.group;
    p.Description = rule.description;
    p.Unit = unit_text(rule.unit);
    p.DataType = IEEE_Cigre_DLLInterface_DataType_real64_T;
    p.FixedValue = 1;
    p.DefaultValue.Real64_Val = start_parameter(i);
    p.MinValue.Real64_Val = rule.min;
    p.MaxValue.Real64_Val = rule.max;
  }
  return info;
}

inline constexpr std::array<Parameter, kParameterCount> kParameterInfo = make_parameter_info();

inline constexpr ModelInfo kModelInfo = {
    {1, 1, 0, 0},
    "vsi_servo",
    VSI_SERVO_VERSION,
    "Output-voltage controller of a single-phase voltage-source inverter with an LC filter: "
    "up/down PWM carrier, measurement sampling at its peak, discrete state-feedback servo law "
    "with integral action, soft start of the reference, two gate signals",
    "Call Model_Outputs exactly once every FixedStepBaseSampleTime (1e-6 s): each call is one "
    "count of the PWM carrier and the block sees a step of exactly 1e-6 s, so the carrier has "
    "(1/fs)/1e-6 counts per switching period. Instances are independent; all state is in "
    "IntStates and DoubleStates.",
    "2026-12-22",
    "vsi-servo project",
    "2026-12-22",
    "vsi-servo project",
    "first release through the IEEE/CIGRE DLL interface",
    VSI_SERVO_VERSION ": first release through the IEEE/CIGRE DLL interface",
    kTimeBase,
    1,
    kPortCount,
    kInputs.data(),
    kPortCount,
    kOutputs.data(),
    kParameterCount,
    kParameterInfo.data(),
    kIntStateCount,
    0,
    kDoubleStateCount,
};

}  // namespace vsi::cigre
