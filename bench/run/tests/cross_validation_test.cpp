// The two engines against each other, and the ngspice engine on a load the built-in one cannot
// model.
#include <gtest/gtest.h>

#include "bench/engine/ngspice_engine.h"
#include "bench/run/run.h"

namespace {

using namespace vsi::bench;

Figures run_on(const Scenario& sc, const std::string& engine, const std::string& netlist = "") {
  RunSettings opt;
  opt.block.library = VSI_BLOCK_LIBRARY;
  opt.engine.name = engine;
  if (engine == "ngspice") {
    auto settings = std::make_shared<NgspiceSettings>();
    settings->netlist = netlist;
    opt.engine.settings = settings;
  }
  return run_bench(sc, opt);
}

// The default scenario on the exact model and on the ngspice circuit: the same figures in every
// steady window, to 0.5 % in amplitude, 0.5 degrees in phase and 0.3 points of THD. (Sample by
// sample the two runs drift apart: a gate edge that moves by one step changes the ripple after
// it, so only the figures can agree.)
TEST(CrossValidation, DefaultScenarioAgreesOnBothEngines) {
  const Figures exact = run_on(default_scenario(), "exact");
  const Figures spice = run_on(default_scenario(), "ngspice");
  ASSERT_EQ(exact.windows.size(), 2u);
  ASSERT_EQ(spice.windows.size(), exact.windows.size());
  for (std::size_t i = 0; i < exact.windows.size(); ++i) {
    const WindowFigures& a = exact.windows[i];
    const WindowFigures& b = spice.windows[i];
    SCOPED_TRACE(a.end);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_NEAR(b.amplitude_v, a.amplitude_v, 0.005 * a.amplitude_v);
    EXPECT_NEAR(b.phase_deg, a.phase_deg, 0.5);
    EXPECT_NEAR(b.thd_pct, a.thd_pct, 0.3);
  }
  EXPECT_EQ(spice.run.steps, exact.run.steps);
}

// The rectifier load in closed loop: vc distorted as such a load distorts it, and a load
// current drawn in peaks, with a crest factor well above a sine's 1.41.
TEST(CrossValidation, RectifierScenarioReportsThdAndCrestFactor) {
  const Scenario sc = load_scenario(VSI_SOURCE_DIR "/examples/rectifier.toml");
  const Figures f = run_on(sc, "ngspice", "rectifier");
  ASSERT_EQ(f.windows.size(), 1u);
  const WindowFigures& w = f.windows[0];
  EXPECT_NEAR(w.amplitude_v, 311.0, 0.05 * 311.0);
  EXPECT_GT(w.thd_pct, 3.0);
  EXPECT_LT(w.thd_pct, 20.0);
  EXPECT_GT(w.io_rms_a, 30.0);  // about 10 kVA at 220 V is 45 A
  ASSERT_TRUE(w.io_crest_factor.has_value());
  EXPECT_GT(*w.io_crest_factor, 2.0);
  EXPECT_LT(*w.io_crest_factor, 3.5);
}

}  // namespace
