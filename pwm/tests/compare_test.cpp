// Compare values and gates: loads at the peak, duties per carrier period.
#include "pwm/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "pwm/carrier.h"

namespace vsi {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Period {
  int compare1 = 0, compare2 = 0;
  std::vector<int> pwm1, pwm2;  // one carrier period from the first peak
  int high1() const { return count(pwm1); }
  int high2() const { return count(pwm2); }
  static int count(const std::vector<int>& v) {
    int n = 0;
    for (const int x : v) n += x;
    return n;
  }
};

// Carrier, compare load and gates with a fixed unk, from a fresh record:
// records the carrier period that starts at the first peak, which loads unk.
Period first_period(int ncont, double unk) {
  BlockState s{};
  s.Ncont = ncont;
  s.H = peak_count(ncont);
  s.TPER = static_cast<double>(ncont);
  s.unk = unk;
  const int H = ncont / 2;
  Period p;
  for (int k = 1; k < H + 2 * H + 2; ++k) {
    if (carrier_step(s) == 1) compare_load(s);
    gate_update(s);
    s.muestreo = 0;
    if (k == H) {
      p.compare1 = s.ComparReg1;
      p.compare2 = s.ComparReg2;
    }
    if (k >= H) {
      p.pwm1.push_back(s.PWM1);
      p.pwm2.push_back(s.PWM2);
    }
  }
  return p;
}

TEST(Compare, WorkedPeriodOfNcontTen) {
  // Per call of the period, from the peak call on.
  const std::vector<int> all_but_peak = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::vector<int> all = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::vector<int> centred = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0};

  const Period zero = first_period(10, 0.0);
  EXPECT_EQ(zero.pwm1, all_but_peak);
  EXPECT_EQ(zero.pwm2, all_but_peak);
  const Period plus = first_period(10, 0.5);
  EXPECT_EQ(plus.pwm1, all);
  EXPECT_EQ(plus.pwm2, centred);
  const Period minus = first_period(10, -0.5);
  EXPECT_EQ(minus.pwm1, centred);
  EXPECT_EQ(minus.pwm2, all);
}

struct CompareCase {
  int ncont;
  double unk;
  int compare1, compare2, high1, high2;
};

std::ostream& operator<<(std::ostream& os, const CompareCase& c) {
  return os << "Ncont " << c.ncont << " unk " << c.unk;
}

class CompareTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTable, ValuesAndCallsHighPerPeriod) {
  const CompareCase c = GetParam();
  const Period p = first_period(c.ncont, c.unk);
  EXPECT_EQ(p.compare1, c.compare1);
  EXPECT_EQ(p.compare2, c.compare2);
  EXPECT_EQ(p.high1(), c.high1);
  EXPECT_EQ(p.high2(), c.high2);
}

INSTANTIATE_TEST_SUITE_P(Modulation, CompareTable,
                         ::testing::Values(
                             // Ncont = 10: H = 5, 12 calls per period.
                             CompareCase{10, -1.25, -1, 11, 0, 12},
                             CompareCase{10, -1.0, 0, 10, 1, 12},
                             CompareCase{10, -0.1, 4, 5, 9, 11}, CompareCase{10, 0.0, 5, 5, 11, 11},
                             CompareCase{10, 0.1, 5, 4, 11, 9}, CompareCase{10, 0.2, 6, 4, 12, 9},
                             CompareCase{10, 0.5, 7, 2, 12, 5}, CompareCase{10, 0.9, 9, 0, 12, 1},
                             CompareCase{10, 1.0, 10, 0, 12, 1}, CompareCase{10, 1.1, 10, 0, 12, 1},
                             CompareCase{10, 1.25, 11, -1, 12, 0},
                             // The product half*unk is rounded to a double before the sum:
                             // 5 * 0.8 rounds to exactly 4, so ComparReg2 is 1.
                             CompareCase{10, 0.8, 9, 1, 12, 3},
                             // Odd Ncont: half = 5.5, not H.
                             CompareCase{11, 0.0, 5, 5, 11, 11}, CompareCase{11, 0.5, 8, 2, 12, 5},
                             // Ncont = 100, unk = 0.5: m = 25, duty (2m + 1)/(2H + 2) = 51/102.
                             CompareCase{100, 0.5, 75, 25, 102, 51},
                             // Sums that are not representable load -2^31: both gates stay 0.
                             CompareCase{10, kInf, kIntMin, kIntMin, 0, 0},
                             CompareCase{10, -kInf, kIntMin, kIntMin, 0, 0},
                             CompareCase{10, kNaN, kIntMin, kIntMin, 0, 0},
                             CompareCase{10, 1e12, kIntMin, kIntMin, 0, 0}));

TEST(Compare, NegatingTheIndexSwapsTheGates) {
  for (double unk = -1.5; unk <= 1.5; unk += 0.0625 / 3.0) {
    const Period p = first_period(100, unk);
    const Period m = first_period(100, -unk);
    EXPECT_EQ(p.compare1, m.compare2) << unk;
    EXPECT_EQ(p.compare2, m.compare1) << unk;
    EXPECT_EQ(p.pwm1, m.pwm2) << unk;
    EXPECT_EQ(p.pwm2, m.pwm1) << unk;
  }
}

TEST(Compare, NcontTwoLoadsInTheFirstCall) {
  const Period p = first_period(2, 0.0);
  EXPECT_EQ(p.compare1, 1);
  EXPECT_EQ(p.compare2, 1);
  EXPECT_EQ(p.pwm1, (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(p.pwm2, (std::vector<int>{0, 1, 1, 1}));
}

TEST(Compare, GatesAreLowBeforeTheFirstPeakAndOnAClimbingCounter) {
  BlockState s{};
  s.Ncont = s.H = 0;  // no peak ever: compare values stay 0 while the counter climbs
  for (int k = 1; k <= 40; ++k) {
    ASSERT_EQ(carrier_step(s), 0);
    gate_update(s);
    EXPECT_EQ(s.PWM1, 0);
    EXPECT_EQ(s.PWM2, 0);
  }
  EXPECT_EQ(s.ComparReg1, 0);
  EXPECT_EQ(s.ComparReg2, 0);
}

}  // namespace
}  // namespace vsi
