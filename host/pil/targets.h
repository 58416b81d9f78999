// The Cortex-M targets a block can run on in the loop, each a QEMU board
// and a firmware image of firmware/.
#pragma once

#include <span>
#include <string_view>

namespace vsi::host {

struct PilTarget {
  std::string_view name;         // --pil NAME
  std::string_view machine;      // QEMU's -M
  std::string_view image;        // the firmware image's file name in the build's firmware/
  std::string_view description;  // what it is, for help and the budget
  double clock_hz;               // the clock of a real part, for the budget
};

inline constexpr PilTarget kPilTargets[] = {
    {"m7", "mps2-an500", "pil_m7.elf", "Cortex-M7, double-precision FPU", 480e6},
    {"m4", "mps2-an386", "pil_m4.elf", "Cortex-M4F, soft-float doubles", 170e6},
};

// The target called `name`, or null.
constexpr const PilTarget* find_pil_target(std::string_view name) {
  for (const PilTarget& t : kPilTargets) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace vsi::host
