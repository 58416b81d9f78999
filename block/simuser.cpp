// The exported entry: one call of the block core on the module's one state.
#include "block/simuser.h"

#include "block/core.h"

namespace {
// One record per loaded module, in its initial values before any code runs.
constinit vsi::BlockState g_state{};
}  // namespace

extern "C" VSI_EXPORT void simuser(double t, double dt, const double* in, double* out) {
  vsi::step(g_state, t, dt, in, out);
}
