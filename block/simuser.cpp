// The exported entry: one call of the block core on the module's one state.
#include "block/simuser.h"

#include <array>

#include "block/core.h"

#if defined(VSI_START_VALUES_HEADER)
// A library built with other parameters (block/start_values.cmake).
#include VSI_START_VALUES_HEADER
#endif

namespace {
// One record per loaded module, in its initial values before any code runs.
#if defined(VSI_START_VALUES_HEADER)
constinit vsi::BlockState g_state = vsi::record_with(vsi::kStartSettings);
#else
constinit vsi::BlockState g_state{};
#endif
}  // namespace

#if defined(VSI_START_VALUES_HEADER)
// The parameters this build's record starts from, in the contract's order,
// for hosts that check a [block] section against them.
extern "C" VSI_EXPORT constinit const std::array<double, vsi::kParameterCount>
    vsi_servo_parameters = vsi::parameters_of(vsi::record_with(vsi::kStartSettings));
#endif

extern "C" VSI_EXPORT void simuser(double t, double dt, const double* in, double* out) {
  vsi::step(g_state, t, dt, in, out);
}
