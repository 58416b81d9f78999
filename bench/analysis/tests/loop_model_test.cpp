// The loop model against the things it is built from: the bench's exact
// plant stepped call by call, the block's own control arithmetic, and the
// known behaviour of the fixed gains.
#include "bench/analysis/loop_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bench/analysis/analysis.h"
#include "bench/analysis/responses.h"
#include "bench/plant/zoh_plant.h"
#include "pwm/carrier.h"
#include "pwm/compare.h"

namespace vsi::bench::analysis {
namespace {

Stage default_stage(double load_R = kOpenCircuit) {
  const Scenario sc = default_scenario();
  return {sc.L, sc.rL, sc.C, load_R, sc.vdc, sc.dt, sc.fs};
}

// (2): one carrier period of the model is the bench's per-step plant applied
// 2H + 2 times, with the bridge voltage held at its average.
TEST(PeriodPlant, IsTheBenchPlantOverOneCarrierPeriod) {
  struct Case {
    double fs, dt, load_R, rL;
    int ncont;
    std::uint64_t calls;
  };
  const Case cases[] = {
      {10e3, 1e-6, kOpenCircuit, 0.0, 100, 102},  // the default: even Ncont
      {9.9e3, 1e-6, 4.84, 0.1, 101, 102},         // odd Ncont: same period, m = 101/102
      {20e3, 1e-6, 2.0, 0.0, 50, 52},
  };
  for (const Case& c : cases) {
    Stage st = default_stage(c.load_R);
    st.fs = c.fs;
    st.dt = c.dt;
    st.rL = c.rL;
    const PeriodPlant p = period_plant(st);
    EXPECT_EQ(p.ncont, c.ncont);
    EXPECT_EQ(p.calls, c.calls);
    EXPECT_DOUBLE_EQ(p.period_s, static_cast<double>(c.calls) * c.dt);
    EXPECT_DOUBLE_EQ(p.modulator_gain, c.ncont / static_cast<double>(c.calls));

    // The bench's plant, call by call, from two initial states and under a
    // held bridge voltage, in per unit as the model states it.
    const ZohStep z = discretise({st.L, st.rL, st.C}, st.load_R, st.dt);
    const double Vbase = 311.0, Ibase = 64.28;
    const auto run = [&](double il, double vc, double u) {
      for (std::uint64_t k = 0; k < c.calls; ++k) z.advance(il, vc, u);
      return Eigen::Vector2d(il / Ibase, vc / Vbase);
    };
    const Eigen::Vector2d from_i = run(Ibase, 0.0, 0.0);
    const Eigen::Vector2d from_v = run(0.0, Vbase, 0.0);
    const Eigen::Vector2d from_u = run(0.0, 0.0, p.modulator_gain * Vbase);
    for (int r = 0; r < 2; ++r) {
      EXPECT_NEAR(p.Phi(r, 0), from_i(r), 1e-9) << "fs " << c.fs;
      EXPECT_NEAR(p.Phi(r, 1), from_v(r), 1e-9) << "fs " << c.fs;
      EXPECT_NEAR(p.Gamma(r), from_u(r), 1e-9) << "fs " << c.fs;
    }
  }
}

// The average of PWM1 − PWM2 over the carrier period that follows a peak
// loading `unk`, from the block's own carrier, compare load and gate update.
double gate_average(int ncont, double unk) {
  BlockState s = load_values();
  s.Ncont = ncont;
  s.TPER = ncont;
  s.H = peak_count(ncont);
  while (carrier_step(s) == 0) gate_update(s);  // up to the first peak
  s.unk = unk;
  compare_load(s);
  int sum = 0, calls = 0;
  do {
    gate_update(s);
    sum += s.PWM1 - s.PWM2;
    ++calls;
  } while (carrier_step(s) == 0);
  return static_cast<double>(sum) / calls;
}

// (3): the modulator's averaged gain m = Ncont/(2H + 2) is the slope of the
// block's gate average against unk. The truncation of the compare values to
// whole counts puts the average off m·unk by a few calls of the 2H + 2, on
// the side of unk's sign: once gate 1 is high all period (|unk| from
// 2/Ncont on), by 1 to 3 calls for an even Ncont and 0 to 2 for an odd one;
// nearer 0 by −1 to 2 (an odd Ncont leaves both gates alike, an average of
// 0, while |unk| < 1/Ncont).
TEST(PeriodPlant, ModulatorGainIsTheSlopeOfTheBlocksGateAverage) {
  for (const int ncont : {100, 101, 10, 11}) {
    const int calls = 2 * peak_count(ncont) + 2;
    const double m = ncont / static_cast<double>(calls);
    Stage st = default_stage();
    st.dt = 1e-6;
    st.fs = 1.0 / (ncont * 1e-6 + 0.5e-6);  // Ncont = trunc((1/fs)/dt)
    ASSERT_EQ(period_plant(st).ncont, ncont);
    EXPECT_DOUBLE_EQ(period_plant(st).modulator_gain, m);
    EXPECT_EQ(gate_average(ncont, 0.0), 0.0) << ncont;
    const double even = ncont % 2 == 0 ? 1.0 : 0.0;
    double sxy = 0.0, sxx = 0.0;
    for (int i = 1; i <= 950; ++i) {
      const double unk = i / 1000.0;
      const double avg = gate_average(ncont, unk);
      // A mirrored unk swaps the compare values, so the gates.
      EXPECT_EQ(gate_average(ncont, -unk), -avg) << "Ncont " << ncont << ", unk " << unk;
      const double beyond = (avg - m * unk) * calls;  // in calls of the period
      const bool saturated = unk >= 2.0 / ncont;
      const double lo = saturated ? even : -1.0;
      const double hi = saturated ? even + 2.0 : 2.0;
      EXPECT_GE(beyond, lo - 1e-9) << "Ncont " << ncont << ", unk " << unk;
      EXPECT_LT(beyond, hi + 1e-9) << "Ncont " << ncont << ", unk " << unk;
      if (ncont % 2 == 1 && unk < 1.0 / ncont) {
        EXPECT_EQ(avg, 0.0) << "Ncont " << ncont << ", unk " << unk;
      }
      if (saturated) {
        sxy += unk * (avg - (even + 1.0) / calls);
        sxx += unk * unk;
      }
    }
    // Past the mean offset, the least-squares slope of the staircase is m.
    EXPECT_NEAR(sxy / sxx, m, 0.2 / calls) << "Ncont " << ncont;
  }
}

// (5): the law rows of the model do the block's arithmetic, on the block's
// documented worked control steps (r here is the soft-started reference rd).
TEST(ClosedLoop, LawRowsAreTheBlocksControlStep) {
  struct Case {
    double rd, vc, iL, vkm1, ukm1, vk, uk;
  };
  const Case cases[] = {
      {0.2, 0.1, 0.1, 0.5, 0.2, 0.6, -0.0649314851},
      {1.0, 1.0, 0.5, 2.0, 0.4, 2.0, 0.316856237},
      {0.5, 0.0, 0.0, 0.0, 0.0, 0.5, 0.261489895},
  };
  const Gains g = block_gains();
  const Eigen::Matrix4d acl = closed_loop(period_plant(default_stage()), g);
  const Eigen::Vector4d b = reference_input(g);
  for (const Case& c : cases) {
    const Eigen::Vector4d xi(c.iL, c.vc, c.ukm1, c.vkm1);
    const Eigen::Vector4d next = acl * xi + b * c.rd;
    EXPECT_NEAR(next(2), c.uk, 1e-9) << "uk from vk " << c.vk;
    EXPECT_NEAR(next(3), c.vk, 1e-15);
  }
}

TEST(ClosedLoop, FeedbackRowAndGainsAreInverse) {
  const Gains g{0.1, -0.2, 0.3, 0.4};
  const Gains back = gains_of_row(feedback_row(g));
  EXPECT_DOUBLE_EQ(back.K11, g.K11);
  EXPECT_DOUBLE_EQ(back.K12, g.K12);
  EXPECT_DOUBLE_EQ(back.K13, g.K13);
  EXPECT_DOUBLE_EQ(back.K1, g.K1);
}

// The fixed gains regulate the filter they were made for and fail on the
// 400 µH filter, as the bench's runs do.
TEST(LoopFigures, FixedGainsOnTheDefaultAndOnA400uHFilter) {
  const LoopFigures def = loop_figures(default_stage(), block_gains(), 50.0);
  EXPECT_TRUE(def.stable);
  EXPECT_NEAR(def.spectral_radius, 0.524263, 1e-6);
  ASSERT_EQ(def.poles.size(), 4u);
  EXPECT_NEAR(def.poles[0].real(), 0.522999537, 1e-8);
  EXPECT_NEAR(def.poles[0].imag(), 0.036373117, 1e-8);
  EXPECT_NEAR(def.poles[1].imag(), -def.poles[0].imag(), 1e-15);
  // 2 % of the slowest mode: ln(0.02)/ln(ρ) periods of 102 µs.
  EXPECT_NEAR(def.settling_s, 102e-6 * std::log(0.02) / std::log(def.spectral_radius), 1e-12);
  EXPECT_GT(def.damping, 0.9);
  EXPECT_LT(def.damping, 1.0);

  Stage l400 = default_stage();
  l400.L = 400e-6;
  const LoopFigures bad = loop_figures(l400, block_gains(), 50.0);
  EXPECT_FALSE(bad.stable);
  EXPECT_GT(bad.spectral_radius, 1.05);
  EXPECT_TRUE(std::isinf(bad.settling_s));
}

// Integral action: the loop follows a slow reference without error.
TEST(LoopFigures, ResponseTendsToOneAtLowFrequency) {
  const LoopFigures f = loop_figures(default_stage(4.84), block_gains(), 1e-3);
  EXPECT_NEAR(f.gain_at_fr, 1.0, 1e-6);
  EXPECT_NEAR(f.phase_at_fr_deg, 0.0, 1e-3);
}

// No DC link: the bridge gives nothing, the law runs open loop and its
// previous-action pole −K13 and the integrator's 1 remain.
TEST(LoopFigures, NoDcLinkLeavesTheLawOpen) {
  Stage st = default_stage();
  st.vdc = 0.0;
  const Gains g = block_gains();
  const LoopFigures f = loop_figures(st, g, 50.0);
  EXPECT_FALSE(f.stable);
  EXPECT_NEAR(f.spectral_radius, g.K13, 1e-12);
  bool integrator = false;
  for (const auto z : f.poles) integrator = integrator || std::abs(z - 1.0) < 1e-12;
  EXPECT_TRUE(integrator);
}

// Why the design load is the open circuit: the load damps the LC
// resonance, the mode that turns unstable at small L and small C, so the
// open circuit is the hard case there; a load only adds a slower real pole.
TEST(LoopFigures, OpenCircuitIsTheHardCaseForTheResonance) {
  const Gains g = block_gains();
  for (const auto& [L, C] : {std::pair{250e-6, 10e-6}, {180e-6, 70e-6}}) {
    Stage open = default_stage();
    open.L = L;
    open.C = C;
    Stage loaded = open;
    loaded.load_R = 4.84;
    EXPECT_GT(spectral_radius(open, g), 1.0) << L << " " << C;
    EXPECT_GT(spectral_radius(open, g), spectral_radius(loaded, g)) << L << " " << C;
  }
  // On the filter the gains were made for, the rated load is the slower loop.
  const LoopFigures open = loop_figures(default_stage(), g, 50.0);
  const LoopFigures loaded = loop_figures(default_stage(4.84), g, 50.0);
  EXPECT_GT(loaded.spectral_radius, open.spectral_radius);
  EXPECT_EQ(loaded.poles[0].imag(), 0.0);  // a real pole
  EXPECT_LT(loaded.spectral_radius, 1.0);
}

TEST(StableRange, BoundariesSitOnSpectralRadiusOne) {
  // With no headroom asked for the ranges end where the loop turns unstable or its predicted
  // peak |unk| reaches 1; on the default filter the spectral radius comes first at C's low end
  // and the peak first at both ends of L (the resolution term grows without bound as a mode
  // nears the unit circle).
  Scenario sc = default_scenario();
  sc.headroom = 0.0;
  const Gains g = block_gains();
  const std::vector<LoopPoint> ops = loop_points(sc);
  const auto peak = [&](double L, double C) {
    return worst_peak_unk(predicted_headroom(sc, g, L, C));
  };
  const StableRange L = stable_range(sc, g, FilterValue::kL);
  ASSERT_TRUE(L.found && L.low && L.high);
  EXPECT_TRUE(L.own_inside);
  EXPECT_GT(*L.low, 190.8e-6);  // inside the radius' boundaries 190.8 µH .. 346.9 µH
  EXPECT_LT(*L.high, 346.9e-6);
  for (const double b : {*L.low, *L.high}) {
    EXPECT_LT(worst_spectral_radius(sc, ops, g, b, sc.C), 1.0);
    EXPECT_NEAR(peak(b, sc.C), 1.0, 1e-6) << b;
  }
  EXPECT_LT(peak(*L.low * (1 + 1e-6), sc.C), 1.0);
  EXPECT_GT(peak(*L.low * (1 - 1e-6), sc.C), 1.0);
  EXPECT_LT(peak(*L.high * (1 - 1e-6), sc.C), 1.0);
  EXPECT_GT(peak(*L.high * (1 + 1e-6), sc.C), 1.0);
  EXPECT_NEAR(*L.margin_down_pct, (1.0 - *L.low / sc.L) * 100.0, 1e-9);

  // A headroom of 0.05 narrows the range to where the peak stays at or below 0.95.
  sc.headroom = 0.05;
  const StableRange Lh = stable_range(sc, g, FilterValue::kL);
  ASSERT_TRUE(Lh.found && Lh.low && Lh.high);
  EXPECT_GT(*Lh.low, *L.low);
  EXPECT_LT(*Lh.high, *L.high);
  EXPECT_NEAR(peak(*Lh.low, sc.C), 0.95, 1e-6);
  EXPECT_NEAR(peak(*Lh.high, sc.C), 0.95, 1e-6);
  sc.headroom = 0.0;

  // C: stable from about 23 µF up to the end of the search (20×).
  const StableRange C = stable_range(sc, g, FilterValue::kC);
  ASSERT_TRUE(C.found && C.low);
  EXPECT_GT(*C.low, 23.38e-6);
  EXPECT_LT(*C.low, 25e-6);
  EXPECT_FALSE(C.high.has_value());
  EXPECT_FALSE(C.margin_up_pct.has_value());
}

TEST(StableRange, AnUnstableScenarioGetsTheNearestRangeAndANegativeMargin) {
  Scenario sc = default_scenario();
  sc.L = 400e-6;
  const StableRange L = stable_range(sc, block_gains(), FilterValue::kL);
  ASSERT_TRUE(L.found && L.high);
  EXPECT_FALSE(L.own_inside);
  EXPECT_LT(*L.high, sc.L);
  EXPECT_LT(*L.margin_up_pct, 0.0);
}

TEST(Analyse, OperatingPointsAreTheStartAndEachLoadOrDcLinkEvent) {
  Scenario sc = default_scenario();
  sc.events = {{0.1, EventKind::kAmplitude, 200.0},
               {0.15, EventKind::kVdc, 380.0},
               {0.2, EventKind::kLoadR, 4.84}};
  const ScenarioAnalysis a = analyse(sc, block_gains(), /*ranges=*/false);
  ASSERT_EQ(a.points.size(), 3u);
  EXPECT_EQ(a.points[0].point.from_s, 0.0);
  EXPECT_TRUE(std::isinf(a.points[0].point.load_R));
  EXPECT_EQ(a.points[1].point.vdc, 380.0);
  EXPECT_EQ(a.points[2].point.load_R, 4.84);
  EXPECT_EQ(a.points[2].point.vdc, 380.0);
  EXPECT_TRUE(a.stable);
  EXPECT_DOUBLE_EQ(a.spectral_radius, a.points[2].loop.spectral_radius);  // the loaded one
  EXPECT_FALSE(a.L_range.found);                                          // not asked for
}

TEST(Analyse, RejectsFilterValuesTheModelCannotUse) {
  for (const double bad : {0.0, -1e-6, std::nan(""), std::numeric_limits<double>::infinity()}) {
    Scenario sc = default_scenario();
    sc.L = bad;
    EXPECT_THROW(analyse(sc, block_gains()), AnalysisError) << "L " << bad;
    sc = default_scenario();
    sc.C = bad;
    EXPECT_THROW(analyse(sc, block_gains()), AnalysisError) << "C " << bad;
  }
}

// The responses the report draws agree with the figures at fr, and behave
// as the loop must: vc follows vref at low frequency, and the integrator
// holds vc against a load current there (|Zo| falls with the frequency,
// tenfold per decade).
TEST(Responses, FrequencyResponseMeetsTheFiguresAndTheIntegrator) {
  const Scenario sc = default_scenario();
  const Gains g = block_gains();
  const std::vector<PointResponse> rs = point_responses(sc, g, 400);
  const std::vector<PointAnalysis> pts = analyse(sc, g, false).points;
  ASSERT_EQ(rs.size(), pts.size());
  for (std::size_t p = 0; p < rs.size(); ++p) {
    const PointResponse& r = rs[p];
    EXPECT_NEAR(r.nyquist_hz, 0.5 / pts[p].period_s, 1e-9);
    EXPECT_DOUBLE_EQ(r.hz.back(), r.nyquist_hz);
    // Interpolated at fr on the log grid.
    std::size_t i = 0;
    while (r.hz[i + 1] < sc.frequency) ++i;
    const double f = std::log(sc.frequency / r.hz[i]) / std::log(r.hz[i + 1] / r.hz[i]);
    EXPECT_NEAR(r.gain[i] + f * (r.gain[i + 1] - r.gain[i]), pts[p].loop.gain_at_fr, 1e-3);
    EXPECT_NEAR(r.phase_deg[i] + f * (r.phase_deg[i + 1] - r.phase_deg[i]),
                pts[p].loop.phase_at_fr_deg, 0.1);
    EXPECT_NEAR(r.gain.front(), 1.0, 1e-3);
    const double decade = std::log10(r.hz[1] / r.hz[0]);
    EXPECT_NEAR(std::log10(r.zo_ohm[1] / r.zo_ohm[0]) / decade, 1.0, 0.02);
  }
}

// A load event that changes nothing leaves the loop in its steady state:
// the deviation is zero but for the interpolation of vc(t − 1/fr) between
// carrier periods (about 0.01 % at 196 periods per cycle). A real load step
// deviates by a few %.
TEST(Responses, EventDeviationIsZeroWhenNothingChanges) {
  Scenario sc = default_scenario();
  sc.load_R = 10.0;
  sc.events = {{0.1, EventKind::kLoadR, 10.0}, {0.2, EventKind::kLoadR, 4.84}};
  const std::vector<EventResponse> rs = event_responses(sc, block_gains());
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_LT(rs[0].peak_deviation_pct, 0.02);
  EXPECT_EQ(rs[0].reference_amplitude_v, sc.amplitude);
  EXPECT_GT(rs[1].peak_deviation_pct, 0.5);
  EXPECT_LT(rs[1].peak_deviation_pct, 20.0);
  EXPECT_NEAR(rs[1].t_s.back(), 2.0 / sc.frequency, 2 * 102e-6);
}

}  // namespace
}  // namespace vsi::bench::analysis
