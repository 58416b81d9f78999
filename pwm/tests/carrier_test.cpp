// Carrier counter: visiting sequences, peaks and troughs, changes of Ncont, bound.
#include "pwm/carrier.h"

#include <gtest/gtest.h>

#include <vector>

namespace vsi {
namespace {

struct Trace {
  std::vector<int> counter;  // contador after each call, call 1 first
  std::vector<int> peaks;    // 1-based calls that were peaks
};

// Runs `calls` carrier steps on `s`, with Ncont given per call (1-based).
template <typename NcontOf>
Trace run(BlockState& s, int calls, NcontOf ncont_of) {
  Trace tr;
  for (int k = 1; k <= calls; ++k) {
    s.Ncont = ncont_of(k);
    s.H = peak_count(s.Ncont);
    const int peak = carrier_step(s);
    EXPECT_EQ(peak, s.muestreo) << "call " << k;
    EXPECT_TRUE(s.direccion == 1 || s.direccion == -1) << "call " << k;
    if (peak == 1) tr.peaks.push_back(k);
    s.muestreo = 0;  // the measurement sampling clears it later in the call
    tr.counter.push_back(s.contador);
  }
  return tr;
}

Trace run_constant(int ncont, int calls) {
  BlockState s{};
  return run(s, calls, [ncont](int) { return ncont; });
}

TEST(Carrier, StartsAtOneAndNeverReadsTheLoadValue) {
  const Trace tr = run_constant(10, 17);
  const std::vector<int> expected = {1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(tr.counter, expected);
  EXPECT_EQ(tr.peaks, (std::vector<int>{5, 17}));
}

// For a constant Ncont >= 2: peaks at H + k(2H+2), troughs at 2H+1 + k(2H+2),
// and in each period -1 once, 0..H-1 twice and H once.
class ConstantNcont : public ::testing::TestWithParam<int> {};

TEST_P(ConstantNcont, PeriodIsTwoHPlusTwoWithTheDocumentedVisits) {
  const int ncont = GetParam();
  const int H = ncont / 2;
  const int P = 2 * H + 2;
  const Trace tr = run_constant(ncont, H + 3 * P);
  std::vector<int> expected_peaks;
  for (int k = 0; H + k * P <= H + 3 * P; ++k) expected_peaks.push_back(H + k * P);
  EXPECT_EQ(tr.peaks, expected_peaks);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(tr.counter[static_cast<size_t>(2 * H + k * P)], -1) << "trough of period " << k;
  }
  // Visits over the period that starts at the first peak.
  std::vector<int> visits(static_cast<size_t>(H + 2), 0);
  for (int c = H; c < H + P; ++c) {
    const int v = tr.counter[static_cast<size_t>(c - 1)];
    ASSERT_GE(v, -1);
    ASSERT_LE(v, H);
    ++visits[static_cast<size_t>(v + 1)];
  }
  EXPECT_EQ(visits[0], 1) << "-1";
  for (int v = 0; v < H; ++v) EXPECT_EQ(visits[static_cast<size_t>(v + 1)], 2) << v;
  EXPECT_EQ(visits[static_cast<size_t>(H + 1)], 1) << "H";
}

INSTANTIATE_TEST_SUITE_P(Ncont, ConstantNcont, ::testing::Values(2, 3, 10, 11, 100, 101));

TEST(Carrier, NcontTwoAndThreePeakInTheFirstCall) {
  for (const int ncont : {2, 3}) {
    const Trace tr = run_constant(ncont, 9);
    EXPECT_EQ(tr.counter, (std::vector<int>{1, 0, -1, 0, 1, 0, -1, 0, 1})) << ncont;
    EXPECT_EQ(tr.peaks, (std::vector<int>{1, 5, 9})) << ncont;
  }
}

TEST(Carrier, NcontOfOneOrLessNeverPeaks) {
  for (const int ncont : {1, 0, -1, -10, kIntMin}) {
    const Trace tr = run_constant(ncont, 50);
    EXPECT_TRUE(tr.peaks.empty()) << ncont;
    for (int k = 1; k <= 50; ++k) EXPECT_EQ(tr.counter[static_cast<size_t>(k - 1)], k) << ncont;
  }
}

TEST(Carrier, RisingCounterPassesALoweredPeakAndClimbs) {
  // Ncont 10 -> 4 in the call in which the rising counter reaches 3.
  BlockState s{};
  const Trace tr = run(s, 10, [](int k) { return k < 3 ? 10 : 4; });
  EXPECT_EQ(tr.counter, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(tr.peaks.empty());
}

TEST(Carrier, FallingCounterMeetingTheNewPeakIsAPeakWithoutATurn) {
  // Ncont 10 -> 4 in the call in which the falling counter reaches 2 (call 8).
  BlockState s{};
  const Trace tr = run(s, 20, [](int k) { return k < 8 ? 10 : 4; });
  const std::vector<int> expected = {1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, 0, 1, 2, 1, 0, -1, 0, 1, 2};
  EXPECT_EQ(tr.counter, expected);
  EXPECT_EQ(tr.peaks, (std::vector<int>{5, 8, 14, 20}));
}

TEST(Carrier, NcontOneWhileFallingAlternatesTroughAndPeak) {
  // Ncont 10 -> 1 (H = 0) while the counter falls from the first peak.
  BlockState s{};
  const Trace tr = run(s, 14, [](int k) { return k < 6 ? 10 : 1; });
  const std::vector<int> expected = {1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, 0, -1, 0};
  EXPECT_EQ(tr.counter, expected);
  EXPECT_EQ(tr.peaks, (std::vector<int>{5, 10, 12, 14}));
}

TEST(Carrier, NegativePeakCountWinsOverTheTroughRule) {
  // H = -1 from the trough call of Ncont 10 on: peak and trough hold at -1.
  for (const int low : {-2, -3}) {
    BlockState s{};
    const Trace tr = run(s, 16, [low](int k) { return k < 11 ? 10 : low; });
    const std::vector<int> expected = {1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, -2, -1, -2, -1, -2};
    EXPECT_EQ(tr.counter, expected) << low;
    EXPECT_EQ(tr.peaks, (std::vector<int>{5, 11, 13, 15})) << low;
  }
}

TEST(Carrier, ClimbingCounterHoldsAtTheTopOfTheIntRange) {
  BlockState s{};
  s.contador = kIntMax - 2;
  s.direccion = 1;
  const Trace tr = run(s, 5, [](int) { return 0; });
  EXPECT_EQ(tr.counter, (std::vector<int>{kIntMax - 1, kIntMax, kIntMax, kIntMax, kIntMax}));
  EXPECT_TRUE(tr.peaks.empty());
  EXPECT_EQ(s.direccion, 1);

  // The largest Ncont has its peak far below the held value.
  BlockState big{};
  big.contador = kIntMax - 1;
  const Trace top = run(big, 3, [](int) { return kIntMax; });
  EXPECT_EQ(top.counter, (std::vector<int>{kIntMax, kIntMax, kIntMax}));
  EXPECT_TRUE(top.peaks.empty());
}

TEST(Carrier, FallingCounterFollowingTheLowestPeakTurnsBeforeUnderflow) {
  // A falling counter keeps falling only while it meets H; H >= -2^30.
  BlockState s{};
  s.contador = -1073741823;
  s.direccion = -1;
  const Trace tr = run(s, 3, [](int) { return kIntMin; });
  EXPECT_EQ(tr.counter, (std::vector<int>{-1073741824, -1073741825, -1073741824}));
  EXPECT_EQ(tr.peaks, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace vsi
