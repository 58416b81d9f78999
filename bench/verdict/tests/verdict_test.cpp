/*
 * Checks the path of a limit from its key=value text to a pass or fail. The texts are parsed and
 * merged into a list, which is then compared with hand-made figures of a run with two windows and
 * one event. Results are matched by position, so the tests also pin the order in which checks come
 * out.
 */
#include "bench/verdict/verdict.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bench/errors/errors.h"

namespace vsi::bench {
namespace {

// The values lie on both sides of the limits used below: thd_pct is 1.8 then 1.4 around 1.5, and
// the phase is -7.9 then -11.0 around a band of 10. The larger magnitude of unk_min and unk_max is
// exactly 0.8, which meets unk_range=0.8 with margin 0.
Figures two_windows_one_event() {
  Figures f;
  f.windows.push_back({0.18, 0.2, 314.1, -7.9, 1.0, 1.8, 2.1, 31.0, 0.0, std::nullopt, {}});
  f.windows.push_back({0.28, 0.3, 311.9, -11.0, 0.3, 1.4, 1.8, 42.4, 45.6, 1.43, {}});
  f.events.push_back({0.2, "load_R", 4.84, 9.9, 0.0707, 0.004, std::nullopt});
  f.peak_il_a = 82.5;
  f.peak_vc_v = 321.3;
  f.unk_min = -0.797;
  f.unk_max = 0.800;
  f.loop = LoopPrediction{true, 0.794};
  return f;
}

// Merges through set_limit, so a repeated key gives fewer limits than texts.
std::vector<Limit> limits_of(const std::vector<const char*>& requires_) {
  std::vector<Limit> out;
  for (const char* r : requires_) set_limit(out, parse_require(r));
  return out;
}

struct Case {
  const char* name;
  std::vector<const char*> requires_;
  // figure, pass, margin (NaN: none)
  std::vector<std::tuple<std::string, bool, double>> expect;
};

TEST(CheckLimits, TableOfCases) {
  const double none = std::nan("");
  const std::vector<Case> cases = {
      {"a general window limit on every window",
       {"thd_pct=1.5"},
       {{"w0.thd_pct", false, 1.5 - 1.8}, {"w1.thd_pct", true, 1.5 - 1.4}}},
      {"exactly at the limit passes with margin 0",
       {"thd_pct=1.8"},
       {{"w0.thd_pct", true, 0.0}, {"w1.thd_pct", true, 1.8 - 1.4}}},
      {"a band compares the magnitude",
       {"phase_deg=10"},
       {{"w0.phase_deg", true, 10 - 7.9}, {"w1.phase_deg", false, 10 - 11.0}}},
      {"a named window replaces the general limit there",
       {"thd_pct=1.5", "w0.thd_pct=2"},
       {{"w1.thd_pct", true, 1.5 - 1.4}, {"w0.thd_pct", true, 2 - 1.8}}},
      {"event limits",
       {"recovery_s=0.05", "settling_s=0.01", "peak_deviation_pct=10"},
       {{"e0.peak_deviation_pct", true, 10 - 9.9},
        {"e0.recovery_s", false, 0.05 - 0.0707},
        {"e0.settling_s", true, 0.01 - 0.004}}},
      {"run-wide limits",
       {"peak_il_a=80", "peak_vc_v=330", "unk_range=0.8", "not_saturated=true",
        "spectral_radius=0.9"},
       {{"peak_il_a", false, 80 - 82.5},
        {"peak_vc_v", true, 330 - 321.3},
        {"unk_peak", true, 0.0},
        {"saturated_s", true, 0.0},
        {"loop.spectral_radius", true, 0.9 - 0.794}}},
      {"a named window the run does not have fails",
       {"w5.thd_pct=3"},
       {{"w5.thd_pct", false, none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<LimitCheck> got =
        check_limits(limits_of(c.requires_), two_windows_one_event());
    // Stops here on a mismatch, since the loop indexes c.expect by the position in got.
    ASSERT_EQ(got.size(), c.expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& [figure, pass, margin] = c.expect[i];
      EXPECT_EQ(got[i].figure, figure);
      EXPECT_EQ(got[i].pass, pass) << figure;
      // NaN equals nothing, itself included, so it cannot be compared and stands for an absent
      // margin instead.
      if (std::isnan(margin)) {
        EXPECT_FALSE(got[i].margin.has_value()) << figure;
      } else {
        ASSERT_TRUE(got[i].margin.has_value()) << figure;
        EXPECT_NEAR(*got[i].margin, margin, 1e-12) << figure;
      }
    }
  }
}

TEST(CheckLimits, FiguresNotMeasuredFailWithAReason) {
  Figures f = two_windows_one_event();
  f.events[0].recovery_s.reset();       // never settled
  f.windows[1].thd_pct = std::nan("");  // after the run failed
  f.failed = true;
  f.loop.reset();
  // Four limits give five checks, because thd_pct applies to both windows. The window checks come
  // first, so recovery_s, though given first, is at index 2.
  const auto got = check_limits(
      limits_of({"recovery_s=1", "thd_pct=5", "not_saturated=true", "spectral_radius=1"}), f);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0].pass);   // w0 before the failure
  EXPECT_FALSE(got[1].pass);  // w1 not measured
  EXPECT_EQ(got[1].note, "not measured");
  EXPECT_FALSE(got[2].pass);
  EXPECT_EQ(got[2].note, "not settled");
  EXPECT_FALSE(got[3].pass);  // no saturation seen before the failure proves nothing
  EXPECT_FALSE(got[4].pass);
  EXPECT_EQ(got[4].note, "no loop prediction");
  EXPECT_EQ(verdict(f), Verdict::kRunFailed);
}

TEST(ParseRequire, RejectsWhatIsNoLimit) {
  // Covers missing, non-numeric, negative and NaN values, an unknown key, a malformed window
  // index, and prefixes that do not fit: a window figure under e0, or an event or run-wide figure
  // under w0.
  for (const char* bad :
       {"thd_pct", "thd_pct=", "thd_pct=five", "thd_pct=-1", "thd_pct=nan", "thd=5", "e0.thd_pct=5",
        "w0.recovery_s=1", "w0.peak_il_a=1", "not_saturated=false", "wx.thd_pct=1"}) {
    EXPECT_THROW(parse_require(bad), BadInput) << bad;
  }
  const Limit l = parse_require("w12.thd_pct=3.5");
  EXPECT_EQ(l.name(), "w12.thd_pct");
  EXPECT_EQ(l.value, 3.5);
}

TEST(SetLimit, ReplacesTheSameKey) {
  std::vector<Limit> l = limits_of({"thd_pct=5", "w0.thd_pct=3", "thd_pct=4"});
  // The window prefix is part of the key, so w0.thd_pct stays apart from thd_pct. The later
  // thd_pct=4 overwrites 5 in place and keeps index 0.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].value, 4.0);
  EXPECT_EQ(l[1].value, 3.0);
}

}  // namespace
}  // namespace vsi::bench
