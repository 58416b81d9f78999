// The FMU's log categories: one table that the binaries log under, accept
// in SetDebugLogging, and the model descriptions declare.
#pragma once

#include <cstring>

namespace vsi::fmu {

struct LogCategory {
  const char* name;
  const char* description;
};

// Refused calls, logged with the error status.
inline constexpr LogCategory kLogRefusals = {"logStatusError",
                                             "Refused calls: the call and the bad value"};
// Communication points off the block's time grid, logged once per run with
// the OK status (the step was taken).
inline constexpr LogCategory kLogGrid = {
    "logCommunicationGrid",
    "Communication points off the block's time grid by more than rounding (once, status OK)"};

inline constexpr LogCategory kLogCategories[] = {kLogRefusals, kLogGrid};

// Whether `name` is one of the categories.
inline bool is_log_category(const char* name) {
  for (const LogCategory& c : kLogCategories) {
    if (std::strcmp(c.name, name) == 0) return true;
  }
  return false;
}

}  // namespace vsi::fmu
