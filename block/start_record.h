// The record a build of the block starts from: the contract's load values,
// or, in a build with designed parameters (VSI_START_VALUES_HEADER, written
// by block/start_values.cmake), those with the design's parameters set.
// Every face that declares its parameters takes them from here: the simuser
// library's and the firmware's exported record, the FMUs' start values and
// the IEEE/CIGRE model's declared defaults.
#pragma once

#include "block/contract.h"

#if defined(VSI_START_VALUES_HEADER)
#include VSI_START_VALUES_HEADER
#endif

namespace vsi {

#if defined(VSI_START_VALUES_HEADER)
inline constexpr BlockState kStartRecord = record_with(kStartSettings);
#else
inline constexpr BlockState kStartRecord{};
#endif

// The value parameter i starts from in this build.
constexpr double start_parameter(int i) {
  return parameter_of(kStartRecord, i);
}

}  // namespace vsi
