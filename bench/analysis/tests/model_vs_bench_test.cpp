// The loop model against the closed-loop bench it predicts: the block core
// (the block's own step sequence, with the gains under test) on the exact
// engine over the default scenario's timing, open circuit and then 4.84 Ω.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bench/analysis/analysis.h"
#include "bench/analysis/design.h"
#include "bench/engine/exact_engine.h"
#include "bench/run/run.h"
#include "block/core.h"
#include "host/block_handle.h"

namespace vsi::bench::analysis {
namespace {

// One bench run of a block core that holds `g` instead of its own gains,
// and the scenario's per-unit bases.
Figures run_bench_with(const Scenario& sc, const Gains& g) {
  BlockState s = load_values();
  s.K11 = g.K11;
  s.K12 = g.K12;
  s.K13 = g.K13;
  s.K1 = g.K1;
  const Stage st = stage_at(sc, loop_points(sc).front(), sc.L, sc.C);
  s.Vbase = st.Vbase;
  s.Ibase = st.Ibase;
  const host::BlockHandle block(&s,
                                [](void* c, double t, double dt, const double* in, double* out) {
                                  step(*static_cast<BlockState*>(c), t, dt, in, out);
                                });
  ExactEngine engine;
  const RunSetup setup{&engine, block, {"exact", "block core", {}}, {}};
  return run_block(sc, setup);
}

// Bounded and regulated: every signal finite, and in both steady windows
// the amplitude within 5 % of the reference and THD under 5 %.
bool regulates(const Figures& f, std::string& why) {
  if (f.failed) {
    why = f.failure;
    return false;
  }
  for (const WindowFigures& w : f.windows) {
    why += fmt::format(" [{:.3f}–{:.3f} s: amplitude {:+.2f} %, THD {:.2f} %]", w.start, w.end,
                       w.amplitude_error_pct, w.thd_pct);
  }
  for (const WindowFigures& w : f.windows) {
    if (!(std::fabs(w.amplitude_error_pct) < 5.0 && w.thd_pct < 5.0)) return false;
  }
  return true;
}

// Near a boundary the averaged model and the switched loop part: the
// modulator's gain is its small-signal slope Ncont/(2H + 2) in the model,
// while the staircase of the compare values gives large signals a gain
// nearer 1, and the loop may settle into a small limit cycle or keep a slow
// growth that a 0.3 s run does not show. The filters within this band
// around a predicted boundary are not judged; outside it the prediction
// must hold exactly.
constexpr double kBand = 0.03;

struct Sweep {
  FilterValue which;
  std::vector<double> values;
};

void check_sweep(const Sweep& sw) {
  // The boundaries of regulation, stable and a predicted peak |unk| below 1 (no headroom), and
  // those of the spectral radius alone (a headroom of −∞ leaves the peak out): between the two
  // the peak's resolution term, which grows without bound as a mode nears the unit circle,
  // calls the loop saturating where the bench may still regulate.
  Scenario base = default_scenario();
  const Gains g = block_gains();
  std::vector<double> boundaries;
  for (const double headroom : {0.0, -std::numeric_limits<double>::infinity()}) {
    base.headroom = headroom;
    const StableRange r = stable_range(base, g, sw.which);
    if (r.low) boundaries.push_back(*r.low);
    if (r.high) boundaries.push_back(*r.high);
  }
  base.headroom = default_scenario().headroom;
  ASSERT_FALSE(boundaries.empty());
  // Each boundary is checked just outside the band on both sides too.
  std::vector<double> values = sw.values;
  for (const double b : boundaries) {
    values.push_back(b * (1.0 - kBand - 0.01));
    values.push_back(b * (1.0 + kBand + 0.01));
  }
  int judged = 0;
  for (const double x : values) {
    bool in_band = false;
    for (const double b : boundaries) in_band = in_band || std::fabs(x / b - 1.0) < kBand;
    if (in_band) continue;
    Scenario sc = base;
    (sw.which == FilterValue::kL ? sc.L : sc.C) = x;
    const ScenarioAnalysis a = analyse(sc, g, /*ranges=*/false);
    std::string why;
    const bool ok = regulates(run_bench_with(sc, g), why);
    EXPECT_EQ(a.regulating(), ok) << (sw.which == FilterValue::kL ? "L = " : "C = ") << x
                                  << ": the model says spectral radius " << a.spectral_radius
                                  << ", peak |unk| " << a.peak_unk << ", the bench run" << why;
    ++judged;
  }
  EXPECT_GE(judged, static_cast<int>(sw.values.size()) - 4);
}

// L from 150 to 600 µH at C = 70 µF: unstable below about 191 µH and above
// about 347 µH.
TEST(ModelVsBench, StableExactlyWhereTheBenchRegulatesOverL) {
  check_sweep({FilterValue::kL,
               {150e-6, 165e-6, 180e-6, 200e-6, 220e-6, 250e-6, 280e-6, 310e-6, 330e-6, 370e-6,
                400e-6, 450e-6, 500e-6, 600e-6}});
}

// C from 20 to 200 µF at L = 250 µH: unstable below about 23.4 µF.
TEST(ModelVsBench, StableExactlyWhereTheBenchRegulatesOverC) {
  check_sweep({FilterValue::kC,
               {20e-6, 21.5e-6, 25e-6, 30e-6, 40e-6, 55e-6, 70e-6, 100e-6, 140e-6, 200e-6}});
}

// Gain and phase at 50 Hz against the bench's steady windows. The model
// speaks for vc at the sampling peaks; the continuous vc's fundamental also
// carries the part of the switching ripple that the peak samples miss: the
// carrier is high around the peak, so the samples fall near the ripple's
// low point. Its depth is up to Vdc·T²/(64·L·C) ≈ 3.7 V, 1.2 % of 311 V, at
// half modulation, so the amplitude may differ by up to 2 %. The phase
// moves by 0.18° between the modulator's small-signal gain 100/102 and its
// large-signal gain 1, so it is held to 0.5°.
TEST(ModelVsBench, GainAndPhaseAtTheReferenceFrequency) {
  const Scenario sc = default_scenario();
  const ScenarioAnalysis a = analyse(sc, block_gains(), /*ranges=*/false);
  const Figures f = run_bench_with(sc, block_gains());
  ASSERT_EQ(f.windows.size(), a.points.size());  // open circuit, then 4.84 Ω
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    const LoopFigures& m = a.points[i].loop;
    const WindowFigures& w = f.windows[i];
    EXPECT_NEAR(w.amplitude_v / sc.amplitude, m.gain_at_fr, 0.02) << a.points[i].point.label;
    EXPECT_NEAR(w.phase_deg, m.phase_at_fr_deg, 0.5) << a.points[i].point.label;
  }
}

// Where the fixed gains fail (L = 400 µH), the gains designed for the
// filter at the default poles regulate it.
TEST(ModelVsBench, DesignedGainsRegulateTheFilterTheFixedGainsCannot) {
  Scenario sc = default_scenario();
  sc.L = 400e-6;
  std::string why;
  EXPECT_FALSE(regulates(run_bench_with(sc, block_gains()), why));
  const Design d = design(sc, default_poles());
  const Figures f = run_bench_with(sc, d.analysis.gains);
  ASSERT_FALSE(f.failed) << f.failure;
  for (const WindowFigures& w : f.windows) {
    EXPECT_LT(std::fabs(w.amplitude_error_pct), 2.0) << w.start;
    EXPECT_LT(w.thd_pct, 3.0) << w.start;
  }
}

// Other per-unit bases (an FMU's [block] section may set them) change what
// the gains mean; the design follows them, and its gains regulate.
TEST(ModelVsBench, DesignedGainsHoldWithOtherPerUnitBases) {
  Scenario sc = default_scenario();
  sc.L = 400e-6;
  sc.block = {{"Vbase", 200.0, 0}, {"Ibase", 30.0, 0}};
  const Design d = design(sc, default_poles());
  EXPECT_TRUE(d.analysis.stable);
  const Figures f = run_bench_with(sc, d.analysis.gains);
  ASSERT_FALSE(f.failed) << f.failure;
  for (const WindowFigures& w : f.windows) {
    EXPECT_LT(std::fabs(w.amplitude_error_pct), 2.0) << w.start;
    EXPECT_LT(w.thd_pct, 3.0) << w.start;
  }
  // The same gains read with the block's own bases are another loop.
  sc.block.clear();
  EXPECT_GT(
      std::fabs(analyse(sc, d.analysis.gains, false).spectral_radius - d.analysis.spectral_radius),
      1e-3);
}

}  // namespace
}  // namespace vsi::bench::analysis
