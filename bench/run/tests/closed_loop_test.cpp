// The real block in closed loop on the default scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bench/run/run.h"

namespace {

using namespace vsi::bench;

const Figures& default_run() {
  static const Figures fig = [] {
    RunSettings opt;
    opt.block.library = VSI_BLOCK_LIBRARY;
    return run_bench(default_scenario(), opt);
  }();
  return fig;
}

TEST(ClosedLoop, DefaultScenarioRegulates) {
  const Figures& f = default_run();
  ASSERT_EQ(f.windows.size(), 2u);  // before the load step and before the end
  EXPECT_NEAR(f.windows[0].end, 0.2, 1e-12);
  EXPECT_NEAR(f.windows[1].end, 0.3, 1e-12);
  for (const WindowFigures& w : f.windows) {
    EXPECT_NEAR(w.amplitude_v, 311.0, 0.02 * 311.0);
    EXPECT_LT(w.thd_pct, 3.0);
    EXPECT_GE(w.distortion_pct, w.thd_pct);  // it includes the switching ripple
  }
  // A discrete model of the same loop (samples one carrier period of 102 us
  // apart, the action applied one period later) lags by 8.0° with no load
  // and by 11.0° at 4.84 ohm; a host that mistimed the samples or the
  // gates would move these.
  EXPECT_NEAR(f.windows[0].phase_deg, -8.0, 1.0);
  EXPECT_NEAR(f.windows[1].phase_deg, -11.0, 1.0);

  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, "load_R");
  EXPECT_GT(f.events[0].peak_deviation_pct, 2.0);  // the load step shows
  EXPECT_LT(f.events[0].peak_deviation_pct, 30.0);
  EXPECT_FALSE(f.saturated);
  EXPECT_GT(f.unk_max, 0.5);
  EXPECT_LT(f.unk_max, 1.0);
  // Rated load: 311 V / 4.84 ohm is 64.3 A peak in the resistor alone.
  EXPECT_GT(f.peak_il_a, 64.0);
  EXPECT_EQ(f.run.steps, 300000u);
}

}  // namespace

namespace {

// Under rated load a 300 V link cannot make 311 V: the modulating gate
// stops switching, and with no anti-windup in the block the loop diverges.
TEST(ClosedLoop, TooLowDcLinkSaturatesAndIsWarned) {
  Scenario sc = default_scenario();
  sc.load_R = 4.84;
  sc.events = {{0.2, EventKind::kVdc, 300.0}};
  RunSettings opt;
  opt.block.library = VSI_BLOCK_LIBRARY;
  const Figures f = run_bench(sc, opt);
  EXPECT_FALSE(default_run().saturated);
  EXPECT_TRUE(f.saturated);
  EXPECT_GT(f.saturation_first_s, 0.2);
  EXPECT_LT(f.saturation_first_s, 0.22);
  EXPECT_TRUE(std::any_of(f.warnings.begin(), f.warnings.end(), [](const std::string& w) {
    return w.find("the bridge saturates") != std::string::npos;
  }));
}

}  // namespace
