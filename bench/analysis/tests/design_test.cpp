// Pole placement: the block's own gains come back from their own poles,
// other pole sets are met, and requests that cannot be met are refused.
#include "bench/analysis/design.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace vsi::bench::analysis
