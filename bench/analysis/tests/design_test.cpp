// Pole placement: the block's own gains come back from their own poles,
// other pole sets are met, and requests that cannot be met are refused.
#include "bench/analysis/design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "bench/analysis/responses.h"

namespace vsi::bench::analysis {
namespace {

// The placement is unique, so the default poles on the default scenario
// give back the block's gains: this checks the model and the design together.
TEST(Design, DefaultPolesGiveBackTheBlocksGains) {
  const Design d = design(default_scenario(), default_poles());
  const Gains g = d.analysis.gains;
  const Gains b = block_gains();
  for (const auto& [got, want] :
       {std::pair{g.K11, b.K11}, {g.K12, b.K12}, {g.K13, b.K13}, {g.K1, b.K1}}) {
    EXPECT_NEAR(got / want, 1.0, 1e-11) << got << " against " << want;
  }
}

TEST(Design, PlacesRequestedPoles) {
  const Poles sets[] = {
      {{0.5, 0.2}, {0.5, -0.2}, {0.1, 0.0}, {-0.2, 0.0}},
      {{0.8, 0.0}, {0.7, 0.0}, {0.6, 0.0}, {0.5, 0.0}},
      {{0.3, 0.4}, {0.3, -0.4}, {-0.1, 0.3}, {-0.1, -0.3}},
      {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}},  // deadbeat
  };
  for (const double L : {150e-6, 250e-6, 400e-6, 600e-6}) {
    Scenario sc = default_scenario();
    sc.L = L;
    for (const Poles& want : sets) {
      const Design d = design(sc, want);
      // Each requested pole has an achieved one next to it (a fourfold root
      // at 0 is sensitive: it splits by the fourth root of the rounding).
      const double tol = want[0] == want[3] ? 1e-3 : 1e-9;
      for (const auto z : want) {
        double best = 1e9;
        for (const auto a : d.achieved) best = std::min(best, std::abs(a - z));
        EXPECT_LT(best, tol) << "L " << L << " pole " << z;
      }
    }
  }
}

TEST(Design, NoDcLinkCannotBePlaced) {
  const PeriodPlant p = period_plant({250e-6, 0.0, 70e-6, kOpenCircuit, 0.0, 1e-6, 10e3});
  EXPECT_THROW(place_poles(p, default_poles()), DesignError);
}

TEST(ParsePoles, AcceptsRealComplexAndPairs) {
  struct Case {
    const char* text;
    Poles want;
  };
  const Case cases[] = {
      {"0.5,0.4,0.3,0.2", {{0.5, 0}, {0.4, 0}, {0.3, 0}, {0.2, 0}}},
      {" 0.5+0.1j , 0.5-0.1j, -0.2, 1e-1", {{0.5, 0.1}, {0.5, -0.1}, {-0.2, 0}, {0.1, 0}}},
      {"0.5+-0.1j,-0.1+-0.2j", {{0.5, 0.1}, {0.5, -0.1}, {-0.1, 0.2}, {-0.1, -0.2}}},
      {"0.5\xc2\xb1"
       "0.1j,0.2,+0.3",
       {{0.5, 0.1}, {0.5, -0.1}, {0.2, 0}, {0.3, 0}}},
      {"0.3j,-0.3j,0,0", {{0, 0.3}, {0, -0.3}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_poles(c.text), c.want) << c.text;
  }
}

TEST(ParsePoles, RefusesWhatCannotBeMet) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"", "empty list"},
      {"0.5,0.4,0.3", "four poles"},
      {"0.5,0.4,0.3,0.2,0.1", "four poles"},
      {"0.5,0.4,0.3,1.0", "unit circle"},
      {"0.5,0.4,0.3,-1.5", "unit circle"},
      {"0.9+-0.5j,0.1,0.2", "unit circle"},
      {"0.5+0.1j,0.5+0.1j,0.2,0.3", "no conjugate"},
      {"0.5+0.1j,0.4-0.1j,0.2,0.3", "no conjugate"},
      {"0.5,abc,0.3,0.2", "not a number"},
      {"0.5,0.4x,0.3,0.2", "text after the number"},
      {"0.5,0.4+j,0.3,0.2", "imaginary part"},
      {"0.5,0.4+0.1,0.3,0.2", "must end"},
      {"0.5,,0.3,0.2", "empty"},
      {"nan,0.4,0.3,0.2", "finite"},
      {"inf,0.4,0.3,0.2", "finite"},
  };
  for (const Case& c : cases) {
    try {
      parse_poles(c.text);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const DesignError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << "'" << c.text << "': " << e.what();
    }
  }
  // A huge or binary entry is quoted short and printable, not echoed whole.
  const std::string huge = "0.5,0.4,0.3," + std::string(100000, '7') + "x\x1b[2J";
  try {
    parse_poles(huge);
    ADD_FAILURE() << "accepted a 100 kB entry";
  } catch (const DesignError& e) {
    const std::string what = e.what();
    EXPECT_LT(what.size(), 400u) << what.substr(0, 400);
    EXPECT_EQ(what.find('\x1b'), std::string::npos);
    EXPECT_NE(what.find("100005 bytes"), std::string::npos) << what;
  }
}

// A continuous-time target: the dominant pair lies at the asked damping and
// natural frequency once mapped back by s = ln(z)/T, the designed loop's
// bandwidth (its gain from vref to vc falling to 1/√2) is near the target,
// and targets that cannot be met are refused naming the option.
TEST(TargetPoles, MapsBandwidthAndDampingToTheZPlane) {
  const Scenario sc = default_scenario();
  const double T = period_plant(stage_at(sc, loop_points(sc).front(), sc.L, sc.C)).period_s;
  for (const auto& [fb, zeta] : {std::pair{300.0, 0.7}, {800.0, 0.5}, {500.0, 1.0}, {400.0, 1.5}}) {
    const Poles z = target_poles(sc, {fb, zeta});
    ASSERT_EQ(z.size(), 4u);
    check_poles(z);
    // The dominant pole: the slowest one.
    std::complex<double> s = std::log(z[0]) / T;
    for (const auto p : z) {
      if (std::abs(std::log(p) / T) < std::abs(s)) s = std::log(p) / T;
    }
    if (zeta < 1.0) {
      EXPECT_NEAR(-s.real() / std::abs(s), zeta, 1e-9) << fb << " Hz, ζ " << zeta;
    }

    const Design d = design(sc, z);
    const PointResponse r = point_responses(sc, d.analysis.gains, 2000).front();
    double f3 = 0.0;
    for (std::size_t i = 0; i < r.hz.size() && f3 == 0.0; ++i) {
      if (r.gain[i] < std::sqrt(0.5)) f3 = r.hz[i];
    }
    EXPECT_GT(f3, 0.6 * fb) << fb << " Hz, ζ " << zeta;
    EXPECT_LT(f3, 1.6 * fb) << fb << " Hz, ζ " << zeta;
  }
}

TEST(TargetPoles, RefusesTargetsThatCannotBeMet) {
  const Scenario sc = default_scenario();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    ContinuousTarget target;
    const char* says;
  } cases[] = {
      {{0.0, 0.7}, "--bandwidth"}, {{-5.0, 0.7}, "--bandwidth"}, {{nan, 0.7}, "--bandwidth"},
      {{6000.0, 0.7}, "Nyquist"},  {{500.0, 0.0}, "--damping"},  {{500.0, -1.0}, "--damping"},
      {{500.0, nan}, "--damping"},
  };
  for (const auto& c : cases) {
    try {
      target_poles(sc, c.target);
      ADD_FAILURE() << c.target.bandwidth_hz << " Hz, ζ " << c.target.damping << " was accepted";
    } catch (const DesignError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vsi::bench::analysis
