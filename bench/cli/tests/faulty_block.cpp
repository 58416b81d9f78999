// A block whose control action turns NaN from t = 0.02 s on, as a broken
// controller's would; its gates stay 0. For the bench's run-fault path.
#include <limits>

#include "block/export.h"

extern "C" VSI_EXPORT void simuser(double t, double /*dt*/, const double* /*in*/, double* out) {
  out[0] = out[1] = 0.0;
  out[2] = t >= 0.02 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
  out[3] = out[4] = out[5] = 0.0;
}
