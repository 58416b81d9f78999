/*
 * Checks the warnings predict gives for short TOML fragments that set only the keys under test,
 * the rest coming from the defaults. A table of cases covers the wording and order of the
 * messages, and separate tests cover a scenario without warnings and the choice of operating point
 * in the loop warning.
 */
#include "bench/prediction/prediction.h"

#include <gtest/gtest.h>

#include <string>

namespace vsi::bench {
namespace {

Scenario with(const std::string& toml) {
  return parse_scenario(toml, "test.toml");
}

TEST(Predict, TheDefaultScenarioHasNoWarning) {
  const Prediction p = predict(default_scenario());
  EXPECT_TRUE(p.warnings.empty()) << (p.warnings.empty() ? "" : p.warnings[0]);
  ASSERT_TRUE(p.loop.has_value());
  EXPECT_TRUE(p.loop->stable);
}

// Each scenario gives exactly the warnings holding these texts, in order.
struct Case {
  const char* name;
  const char* toml;
  std::vector<const char*> expect;
};

TEST(Predict, WarningsAndTheirMessages) {
  // The expected figures follow from the defaults: 373.2 V is 1.2 pu of a 311 V amplitude, and 10
  // steps are a 100 µs switching period over dt = 1e-5.
  const std::vector<Case> cases = {
      {"a capacitance written in µF",
       "[filter]\nC = 47\n",
       {"filter.C = 47 F is outside", "did you mean 47e-6?", "the loop model predicts"}},
      {"an inductance written in µH",
       "[filter]\nL = 250\n",
       {"did you mean 250e-6?", "the loop model predicts"}},
      {"a switching frequency written in kHz",
       "[inverter]\nfs = 10\n[run]\ndt = 1e-6\n",
       {"inverter.fs = 10 Hz is outside", "did you mean 10e3?", "the loop model predicts"}},
      {"a carrier of few steps", "[run]\ndt = 1e-5\n", {"only 10 steps"}},
      {"a switching period of no whole number of steps",
       "[inverter]\nfs = 9900\n",
       {"101.01 steps of run.dt = 1e-06 s, not a whole number: the block counts Ncont = int(Ts/dt) "
        "= 101"}},
      {"an amplitude the DC link cannot give",
       "[reference]\namplitude = 380\n[inverter]\nvdc = 350\n",
       {"modulation index of 1.0", "above 1: the bridge will saturate"}},
      {"near 1", "[reference]\namplitude = 311\n[inverter]\nvdc = 320\n", {"near 1"}},
      {"a soft start that passes 1 pu",
       "[reference]\nfrequency = 60\n",
       {"passes 1 pu at t = Tiempo/fr = 0.1 s", "rises to 1.2 pu (373.2 V)"}},
      {"a soft start that ends below 1 pu",
       "[reference]\nfrequency = 40\n",
       {"ends at its fixed 0.12 s window at 0.8 pu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prediction p = predict(with(c.toml));
    std::string all;
    for (const std::string& w : p.warnings) all += w + "\n";
    // Each search begins where the last hit starts, not after it, so several texts may lie in one
    // warning. Warnings that no text names do not fail a case.
    std::size_t at = 0;
    for (const char* e : c.expect) {
      const std::size_t found = all.find(e, at);
      // A miss ends the whole test, later cases included, since npos is no place to search on
      // from.
      ASSERT_NE(found, std::string::npos) << "missing '" << e << "' in:\n" << all;
      at = found;
    }
  }
}

TEST(Predict, TheLoopWarningNamesTheFirstUnstablePointInTime) {
  // Stable with the load, unstable open: the second open point comes later.
  const Prediction p =
      predict(with("[filter]\nC = 20e-6\n[load]\nR = 4.84\n"
                   "[[events]]\ntime = 0.1\nload_R = \"open\"\n"
                   "[[events]]\ntime = 0.2\nload_R = 4.84\n"
                   "[[events]]\ntime = 0.25\nload_R = \"open\"\n"));
  ASSERT_FALSE(p.warnings.empty());
  // The loop warning is the last one predict adds. The open points at 0.1 s and 0.25 s are the
  // unstable ones, hence the first time and one more.
  const std::string& w = p.warnings.back();
  EXPECT_NE(w.find("from 0.1 s"), std::string::npos) << w;
  EXPECT_NE(w.find("(and 1 more operating point)"), std::string::npos) << w;
}

}  // namespace
}  // namespace vsi::bench
