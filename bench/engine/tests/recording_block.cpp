// A test block that records what the host passes to it: t, dt and the six
// inputs of every call. Its gates follow a fixed pattern of the call count
// (so the bridge takes +Vdc, 0 and −Vdc), and out[2] is the number of calls
// this loaded copy has received, which starts at 1 only in a fresh state.
#include <cstddef>
#include <vector>

#include "block/export.h"

namespace {
std::vector<double> records;  // 8 values per call
double calls = 0.0;
}  // namespace

extern "C" {

VSI_EXPORT void simuser(double t, double dt, const double* in, double* out) {
  records.push_back(t);
  records.push_back(dt);
  for (int i = 0; i < 6; ++i) records.push_back(in[i]);
  calls += 1.0;
  const auto phase = static_cast<long>(calls) % 7;
  out[0] = phase < 4 ? 1.0 : 0.0;
  out[1] = phase >= 2 ? 1.0 : 0.0;
  out[2] = calls;
  out[3] = out[4] = out[5] = 0.0;
}

VSI_EXPORT std::size_t recording_calls() {
  return records.size() / 8;
}
VSI_EXPORT const double* recording_data() {
  return records.data();
}
}
