// The firmware budget of the block on a PIL target: a closed-loop run of a
// scenario with QEMU counting the instructions of every call (the counting
// plugin), each call's kind told by a copy of the block core stepped beside
// it, the sizes of the block's objects in the image and the stack its calls
// use, and what they mean at a stated clock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/scenario/scenario.h"
#include "host/pil/targets.h"

namespace vsi::bench::pil {

// The kinds of call, by what the call does besides the carrier and the gates.
enum class CallKind : std::uint8_t {
  kCommon,     // the carrier counts and the gates follow it
  kPeak,       // the carrier's peak: compare values loaded, measurements sampled
  kControl,    // the call after a peak: the control step
  kParameter,  // the first call, or one whose fr, fs or dt changed: parameters derived
};
inline constexpr int kCallKinds = 4;
const char* call_kind_name(CallKind kind);

struct KindStats {
  std::uint64_t calls = 0;
  std::uint64_t min = 0, median = 0, max = 0;  // instructions per call
};

struct TargetBudget {
  const host::PilTarget* target = nullptr;
  std::string image;
  std::uint64_t calls = 0;
  std::uint64_t differing_calls = 0;  // calls whose outputs differ from the library's bits
  KindStats kinds[kCallKinds];
  std::uint32_t code_bytes = 0;     // the block's code and constants
  std::uint32_t helpers_bytes = 0;  // the compiler's helpers it calls (soft-float arithmetic)
  std::uint32_t data_bytes = 0;     // the block's record
  std::uint32_t stack_bytes = 0;    // the deepest stack of a call
  double call_period_s = 0.0;       // dt
  double carrier_period_s = 0.0;    // (2H + 2) dt at the scenario's fs
};

// Runs `sc` (exact engine) with the block on `target` from `image` under the counting plugin;
// `sc.instance` holds the parameters the image holds (bind_instance_parameters), from which the
// copy of the block core that tells each call's kind starts.
// Throws RunFailed (the target failed, the counts are missing) or BadInput.
TargetBudget profile_target(const Scenario& sc, const host::PilTarget& target,
                            const std::string& image, double timeout_s);

// The budget as a table for people, and as JSON.
std::string budget_table(const TargetBudget& b);
nlohmann::json budget_json(const TargetBudget& b);

}  // namespace vsi::bench::pil
