// The host protocol on its own, with a block that only reports what it is
// given: the reference stays exact over a long run, and the operating point
// changes at the step its events are scheduled at.
#include "bench/protocol/host_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace vsi::bench;

// Keeps in[1] (vref) and in[3] (Vdc) of every call; out[0] = 1 so the
// bridge voltage is Vdc.
struct Inputs {
  std::vector<double> vref, vdc;
  static void step(void* self, double, double, const double* in, double* out) {
    auto* me = static_cast<Inputs*>(self);
    me->vref.push_back(in[1]);
    me->vdc.push_back(in[3]);
    for (int j = 0; j < 6; ++j) out[j] = j == 0 ? 1.0 : 0.0;
  }
};

TEST(HostProtocol, ReferenceStaysExactAndEventsApplyAtTheirStep) {
  Scenario sc;
  sc.duration = 0.5;  // 500 000 steps, 488 re-anchorings
  sc.events = {{0.1234567, EventKind::kAmplitude, 200.0},
               {0.1234568, EventKind::kVdc, 350.0},  // the same step, 123457
               {0.3, EventKind::kVdc, 0.0}};
  Inputs seen;
  Recorder recorder({});
  HostProtocol p(sc, {&seen, &Inputs::step}, recorder);
  while (!p.done()) {
    p.begin_step();
    EXPECT_EQ(p.call(0.0, 0.0, 0.0), p.operating_point().vdc);
  }
  ASSERT_EQ(seen.vref.size(), step_count(sc));
  EXPECT_EQ(recorder.steps_pushed(), step_count(sc));
  const double w = 2.0 * std::numbers::pi * sc.frequency;
  double worst = 0.0;
  for (std::size_t k = 0; k < seen.vref.size(); ++k) {
    const double amp = k < 123457 ? 311.0 : 200.0;
    const double vdc = k < 123457 ? 400.0 : (k < 300000 ? 350.0 : 0.0);
    ASSERT_EQ(seen.vdc[k], vdc) << "step " << k;
    worst = std::fmax(
        worst, std::fabs(seen.vref[k] - amp * std::sin(w * (static_cast<double>(k) * sc.dt))));
  }
  // Re-anchored only at the events, the rotation drifts by 1.6e-9 V here.
  EXPECT_LT(worst, 1e-10);
}

}  // namespace
