// Servo controller: sampling, soft start, the control law and its failure modes.
#include "control/servo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace vsi {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A record as the parameter derivation leaves it for fr and Vcc.
BlockState record(double fr = 50.0, double vcc = 400.0) {
  // The gains, `Tiempo` and the two bases stay at the record's own defaults. The expected values
  // below rest on a `Vbase` of 311, an `Ibase` of 64.28 and both flags starting at 0.
  BlockState s{};
  s.fr = fr;
  s.Tr = 1.0 / fr;
  s.Vcc = vcc;
  return s;
}

// One sampling (a peak call) followed by one control step (the next call).
void sample_then_control(BlockState& s, double t, double vref, double vc, double il) {
  // Sampling reads only elements 4 and 5, the control step only element 1. Separate arrays with
  // zeros elsewhere show that the control step works from the stored `vc` and `iL`, not from its
  // own input.
  const double sampled[6] = {0.0, 0.0, 0.0, 0.0, vc, il};
  // Sampling must come first: it sets `calculo_u`, without which the control step returns at once.
  s.muestreo = 1;
  measurement_sampling(s, sampled);
  const double control[6] = {0.0, vref, 0.0, 0.0, 0.0, 0.0};
  control_step(s, t, control);
}

// Exact comparison holds because the expected values repeat the same divisions; both come to 0.5.
TEST(Sampling, StoresPerUnitMeasurementsOnlyWhenTriggered) {
  BlockState s = record();
  const double in[6] = {50.0, 1.0, 1e4, 400.0, 155.5, 32.14};
  measurement_sampling(s, in);
  EXPECT_EQ(s.vc, 0.0);
  EXPECT_EQ(s.calculo_u, 0);
  s.muestreo = 1;
  measurement_sampling(s, in);
  EXPECT_EQ(s.muestreo, 0);
  EXPECT_EQ(s.calculo_u, 1);
  EXPECT_EQ(s.vc, 155.5 / 311.0);
  EXPECT_EQ(s.iL, 32.14 / 64.28);
}

// At t = 0.2 the ramp is over, so 311 / 311 gives `rd` = 1. A third step that did run would raise
// v from 1 to 2 and change `uk`, which is what the last check would catch.
TEST(Control, RunsOnlyWhenArmedAndDisarms) {
  BlockState s = record();
  const double in[6] = {50.0, 311.0, 1e4, 400.0, 0.0, 0.0};
  control_step(s, 0.2, in);
  EXPECT_EQ(s.uk, 0.0);
  EXPECT_EQ(s.rd, 0.0);
  s.calculo_u = 1;
  control_step(s, 0.2, in);
  EXPECT_EQ(s.calculo_u, 0);
  EXPECT_EQ(s.rd, 1.0);
  const double uk = s.uk;
  control_step(s, 0.2, in);  // not armed again: nothing changes
  EXPECT_EQ(s.uk, uk);
}

struct SoftStartCase {
  double fr, t, factor;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print the parameter,
// so it has to stay in the same namespace as the struct.
std::ostream& operator<<(std::ostream& os, const SoftStartCase& c) {
  return os << c.fr << " Hz at t " << c.t;
}

class SoftStart : public ::testing::TestWithParam<SoftStartCase> {};

// A reference of 311 makes r exactly 1, so `rd` is the ramp factor itself. The tolerance covers
// the table's six decimals: 0.11 * 50 / 6 = 0.916667, and 0.11999999 at 50 Hz gives 0.99999992,
// accepted as 1.
TEST_P(SoftStart, RampFactorIsTimeTimesFrequencyOverSix) {
  const SoftStartCase c = GetParam();
  BlockState s = record(c.fr);
  sample_then_control(s, c.t, 311.0, 0.0, 0.0);
  EXPECT_EQ(s.r, 1.0);
  EXPECT_NEAR(s.rd, c.factor, 5e-7) << "fr " << c.fr << " t " << c.t;
}

// The pairs around 0.12 pin the jump at the window's end: 40 Hz steps up from 0.8 to 1, 60 Hz
// falls from 1.2 to 1, and 50 Hz is continuous.
INSTANTIATE_TEST_SUITE_P(
    Table, SoftStart,
    ::testing::Values(SoftStartCase{40, 0.03, 0.2}, SoftStartCase{40, 0.06, 0.4},
                      SoftStartCase{40, 0.11, 0.733333}, SoftStartCase{40, 0.11999999, 0.8},
                      SoftStartCase{40, 0.12, 1.0}, SoftStartCase{40, 0.2, 1.0},
                      SoftStartCase{50, 0.03, 0.25}, SoftStartCase{50, 0.06, 0.5},
                      SoftStartCase{50, 0.11, 0.916667}, SoftStartCase{50, 0.11999999, 1.0},
                      SoftStartCase{50, 0.12, 1.0}, SoftStartCase{60, 0.03, 0.3},
                      SoftStartCase{60, 0.06, 0.6}, SoftStartCase{60, 0.11, 1.1},
                      SoftStartCase{60, 0.11999999, 1.2}, SoftStartCase{60, 0.12, 1.0},
                      // Not clamped: negative before t = 0.
                      SoftStartCase{50, -0.06, -0.5}));

// The window comparison is strict, so t = 0.12 already takes the unramped branch and `rd` equals r
// bit for bit. At 400 Hz the ramp would have given a factor of 8 there.
TEST(SoftStart, WindowEndsExactlyAtPointTwelveWhateverTheFrequency) {
  for (const double fr : {40.0, 50.0, 60.0, 400.0}) {
    BlockState s = record(fr);
    sample_then_control(s, 0.12, 155.5, 0.0, 0.0);
    EXPECT_EQ(s.rd, s.r) << fr;
    EXPECT_EQ(s.rampa, 0.12);
  }
}

// `vc_in`, `il_in` and `vref` are raw inputs before division by the bases; `vkm1` and `ukm1` are
// the history the step starts from. The second row of fields holds the expected results.
struct WorkedStep {
  double t, vref, vc_in, il_in, vkm1, ukm1;
  double r, rd, vc, il, ek, vk, uk, unk;
};

std::ostream& operator<<(std::ostream& os, const WorkedStep& c) {
  return os << "t " << c.t << " vref " << c.vref;
}

class WorkedControlStep : public ::testing::TestWithParam<WorkedStep> {};

TEST_P(WorkedControlStep, MatchesTheTable) {
  const WorkedStep w = GetParam();
  BlockState s = record(50.0, 400.0);
  // Only `vkm1` and `ukm1` feed the step. `vk` and `uk` are set alike so that the record looks as
  // it does after a completed step.
  s.vkm1 = s.vk = w.vkm1;
  s.ukm1 = s.uk = w.ukm1;
  sample_then_control(s, w.t, w.vref, w.vc_in, w.il_in);
  EXPECT_NEAR(s.r, w.r, 1e-12);
  EXPECT_NEAR(s.rd, w.rd, 1e-12);
  EXPECT_NEAR(s.vc, w.vc, 1e-12);
  EXPECT_NEAR(s.iL, w.il, 1e-12);
  EXPECT_NEAR(s.ek, w.ek, 1e-12);
  EXPECT_NEAR(s.vk, w.vk, 1e-12);
  EXPECT_NEAR(s.uk, w.uk, 1e-9);
  EXPECT_NEAR(s.unk, w.unk, 1e-9);
  // The step ends by copying v and u into the history, so `s.ukm1` no longer holds u[k-1]; the
  // exact check below takes it from `w.ukm1`.
  EXPECT_EQ(s.vkm1, s.vk);
  EXPECT_EQ(s.ukm1, s.uk);
  // The law's evaluation order, rounded to double at each operation.
  EXPECT_EQ(s.uk, s.K1 * s.vk - s.K11 * s.iL - s.K12 * s.vc - s.K13 * w.ukm1);
  EXPECT_EQ(s.unk, (311.0 / 400.0) * s.uk);
}

// First row traced: r = 248.8 / 311 = 0.8, ramp factor 0.03 * 50 / 6 = 0.25, `rd` = 0.2, `vc` =
// 0.1, so `ek` = 0.1 and `vk` = 0.5 + 0.1 = 0.6. The second row has zero error after the window,
// so v holds at 2.
INSTANTIATE_TEST_SUITE_P(Table, WorkedControlStep,
                         ::testing::Values(WorkedStep{0.03, 248.8, 31.1, 6.428, 0.5, 0.2, 0.8, 0.2,
                                                      0.1, 0.1, 0.1, 0.6, -0.0649314851,
                                                      -0.0504842297},
                                           WorkedStep{0.2, 311.0, 311.0, 32.14, 2.0, 0.4, 1, 1, 1,
                                                      0.5, 0, 2, 0.316856237, 0.246355724},
                                           WorkedStep{0.06, 311.0, 0, 0, 0, 0, 1, 0.5, 0, 0, 0.5,
                                                      0.5, 0.261489895, 0.203308394}));

// Reference and measurement are both 0.5 per unit, so the error and v stay 0 and the law reduces
// to u[k] = -K12 * 0.5 - K13 u[k-1]. Its fixed point is -K12 * 0.5 / (1 + K13), and the distance
// from it is multiplied by -K13 per step, about -1.636 here: alternating and growing.
TEST(Control, OpenLoopActionDivergesByK13AboutItsFixedPoint) {
  BlockState s = record();
  const double expected[] = {0.182804, -0.116291, 0.373073, -0.427599, 0.882419};
  const double centre = 0.0693452;
  double previous_distance = 0.0;
  for (int k = 0; k < 30; ++k) {
    sample_then_control(s, 0.5, 155.5, 155.5, 0.0);
    EXPECT_EQ(s.ek, 0.0);
    EXPECT_EQ(s.vk, 0.0);
    if (k < 5) {
      EXPECT_NEAR(s.uk, expected[k], 5e-7) << k;
    }
    const double distance = s.uk - centre;
    // The first pass has no earlier distance to divide by.
    if (k > 0) {
      EXPECT_NEAR(distance / previous_distance, -s.K13, 1e-4) << k;
    }
    previous_distance = distance;
  }
  EXPECT_GT(std::fabs(s.uk), 1e5);  // no saturation
}

// The error is exactly 1 per step, and whole numbers this small are exact in a double, so v can be
// compared for equality. The growing u does not matter, as it never feeds back into v.
TEST(Control, IntegratorWindsUpWithoutBound) {
  BlockState s = record();
  for (int k = 1; k <= 1000; ++k) {
    sample_then_control(s, 0.2, 311.0, 0.0, 0.0);
    EXPECT_EQ(s.ek, 1.0);
    EXPECT_EQ(s.vk, static_cast<double>(k));
  }
}

// `Vcc` enters only the final scaling to `unk`, which the step never reads back, so the infinite
// quotient cannot reach v or u.
TEST(Control, ZeroDcLinkGivesANonFiniteIndexButFiniteStates) {
  BlockState s = record(50.0, 0.0);
  sample_then_control(s, 0.2, 0.0, 0.0, 0.0);  // uk = 0: 0 * inf
  EXPECT_EQ(s.uk, 0.0);
  EXPECT_TRUE(std::isnan(s.unk));
  sample_then_control(s, 0.2, 311.0, 0.0, 0.0);
  EXPECT_TRUE(std::isfinite(s.uk));
  EXPECT_TRUE(std::isinf(s.unk));
  s.Vcc = -400.0;
  sample_then_control(s, 0.2, 311.0, 0.0, 0.0);
  EXPECT_LT(s.unk * s.uk, 0.0);  // opposite sign of uk
}

// An infinite `Tr` makes the slope 1 / inf = 0, hence `rd` = 0 inside the window; the branch after
// it does not use `Tr`.
TEST(Control, ZeroReferenceFrequencyHoldsTheReferenceAtZeroUntilTheWindowEnds) {
  BlockState s = record();
  s.fr = 0.0;
  s.Tr = kInf;
  sample_then_control(s, 0.05, 311.0, 0.0, 0.0);
  EXPECT_EQ(s.rd, 0.0);
  sample_then_control(s, 0.12, 311.0, 0.0, 0.0);
  EXPECT_EQ(s.rd, 1.0);
}

// A comparison with NaN is false, so the unramped branch runs and the NaN stays in `rampa`.
TEST(Control, NaNTimeSkipsTheSoftStart) {
  BlockState s = record();
  sample_then_control(s, kNaN, 155.5, 0.0, 0.0);
  EXPECT_EQ(s.rd, 0.5);
  EXPECT_TRUE(std::isnan(s.rampa));
}

// Non-finite references and measurements: which states recover.
struct Poison {
  const char* name;
  double vref, vc, il;
  // There are no flags for `uk` and `unk`, since the test expects both to be non-finite in all
  // cases.
  bool r_rd_bad, ek_bad, vk_bad;  // right after the poisoned step
  bool ek_recovers;
};

std::ostream& operator<<(std::ostream& os, const Poison& c) {
  return os << c.name;
}

class NonFinite : public ::testing::TestWithParam<Poison> {};

// `ek` is rebuilt from the current inputs, so it recovers. v keeps a bad value through v[k-1]. A
// bad `iL` bypasses v but still enters u, which then stays non-finite through u[k-1].
TEST_P(NonFinite, PropagatesIntoTheStatesThatIntegrate) {
  const Poison p = GetParam();
  BlockState s = record();
  sample_then_control(s, 0.2, 100.0, 50.0, 5.0);
  sample_then_control(s, 0.2, p.vref, p.vc, p.il);
  EXPECT_EQ(!std::isfinite(s.r), p.r_rd_bad) << p.name;
  EXPECT_EQ(!std::isfinite(s.rd), p.r_rd_bad) << p.name;
  EXPECT_EQ(!std::isfinite(s.ek), p.ek_bad) << p.name;
  EXPECT_EQ(!std::isfinite(s.vk), p.vk_bad) << p.name;
  EXPECT_FALSE(std::isfinite(s.uk)) << p.name;
  EXPECT_FALSE(std::isfinite(s.unk)) << p.name;

  sample_then_control(s, 0.2, 100.0, 50.0, 5.0);  // finite again
  EXPECT_TRUE(std::isfinite(s.r)) << p.name;
  EXPECT_TRUE(std::isfinite(s.rd)) << p.name;
  EXPECT_EQ(std::isfinite(s.ek), p.ek_recovers) << p.name;
  EXPECT_EQ(!std::isfinite(s.vk), p.vk_bad) << p.name;
  EXPECT_FALSE(std::isfinite(s.uk)) << p.name;
  EXPECT_FALSE(std::isfinite(s.unk)) << p.name;
}

// The checks ask for non-finite rather than NaN or infinity, because an infinite input can turn
// into NaN when infinite terms cancel.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NonFinite,
    ::testing::Values(Poison{"vref NaN", kNaN, 50.0, 5.0, true, true, true, true},
                      Poison{"vref inf", kInf, 50.0, 5.0, true, true, true, true},
                      Poison{"vc NaN", 100.0, kNaN, 5.0, false, true, true, true},
                      Poison{"vc -inf", 100.0, -kInf, 5.0, false, true, true, true},
                      Poison{"iL NaN", 100.0, 50.0, kNaN, false, false, false, true},
                      Poison{"iL inf", 100.0, 50.0, kInf, false, false, false, true}));

}  // namespace
}  // namespace vsi
