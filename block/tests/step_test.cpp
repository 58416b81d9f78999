// The step sequence on a fresh record: parameter derivation, phase order,
// the worked timeline, and bit-exact agreement with the reference model.
#include "block/step.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "block/tests/reference_block.h"

namespace vsi {
namespace {

// Non-finite inputs are ordinary test data here: 1 / 0.0 gives infinity under IEEE division, and
// NaN stands in for inputs that compare unequal even to themselves.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Inputs = std::array<double, 6>;
using Outputs = std::array<double, 6>;

// fs comes first because the carrier timing hangs on it. The array is returned in the block's own
// input order, so the parameter order here must not be mistaken for in[0..5].
Inputs inputs(double fs, double vref = 0.0, double vc = 0.0, double il = 0.0, double fr = 50.0,
              double vdc = 400.0) {
  return {fr, vref, fs, vdc, vc, il};
}

struct ToIntCase {
  double x;
  int expected;
};

// The range check has to follow the truncation: 2147483647.999 still fits as 2147483647, while
// 2147483648.0 does not. A bare cast of an out-of-range double is undefined in C++, hence the
// fixed result kIntMin. For -2147483648.999 the same value is the true truncation.
TEST(Conversion, TruncatesTowardZeroAndMapsTheUnrepresentableToIntMin) {
  const ToIntCase cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.999, 0},
      {-0.999, 0},
      {124.99999999999999, 124},
      {-10.5, -10},
      {2147483647.0, kIntMax},
      {2147483647.999, kIntMax},
      {2147483648.0, kIntMin},
      {-2147483648.0, kIntMin},
      {-2147483648.999, kIntMin},
      {-2147483649.0, kIntMin},
      {1e300, kIntMin},
      {kInf, kIntMin},
      {-kInf, kIntMin},
      {kNaN, kIntMin},
      {std::numeric_limits<double>::denorm_min(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_int(c.x), c.expected) << c.x;
}

struct NcontCase {
  double fs, dt;
  int ncont;
};

// GoogleTest finds this by argument-dependent lookup and prints the case readably instead of as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const NcontCase& c) {
  return os << c.fs << " Hz, dt " << c.dt;
}

// The parameterized cases run under the suite name Table/Derivation, apart from the plain
// Derivation tests below.
class Derivation : public ::testing::TestWithParam<NcontCase> {};

TEST_P(Derivation, NcontIsTheTruncatedQuotient) {
  const NcontCase c = GetParam();
  BlockState s{};
  const Inputs in = inputs(c.fs);
  derive_parameters(s, c.dt, in.data());
  EXPECT_EQ(s.Ncont, c.ncont) << c.fs << " Hz, dt " << c.dt;
  EXPECT_EQ(s.TPER, static_cast<double>(c.ncont));
  EXPECT_EQ(s.fr, 50.0);
  EXPECT_EQ(s.Tr, 1.0 / 50.0);
  EXPECT_EQ(s.Vcc, 400.0);
}

// Zero fs or zero dt makes the quotient infinite, and 1.0 / 1e-10 = 1e10 exceeds int, so these
// give kIntMin. An infinite fs or dt makes the quotient 0 instead.
INSTANTIATE_TEST_SUITE_P(
    Table, Derivation,
    ::testing::Values(NcontCase{1.6e3, 5e-6, 124},  // quotient 124.99999999999999
                      NcontCase{10e3, 10e-6, 10}, NcontCase{10e3, 1e-6, 100},
                      NcontCase{50e3, 10e-6, 2}, NcontCase{100e3, 10e-6, 1},
                      NcontCase{0.0, 10e-6, kIntMin}, NcontCase{-0.0, 10e-6, kIntMin},
                      NcontCase{kInf, 10e-6, 0}, NcontCase{kNaN, 10e-6, kIntMin},
                      NcontCase{-10e3, 10e-6, -10}, NcontCase{10e3, -10e-6, -10},
                      NcontCase{10e3, 0.0, kIntMin}, NcontCase{10e3, kNaN, kIntMin},
                      NcontCase{10e3, kInf, 0}, NcontCase{1.0, 1e-10, kIntMin},
                      NcontCase{1.0, 1.0 / 2147483647.0, kIntMax}));

TEST(Derivation, ZeroReferenceFrequencyGivesAnInfinitePeriod) {
  BlockState s{};
  const Inputs in = inputs(10e3, 0, 0, 0, 0.0);
  derive_parameters(s, 1e-6, in.data());
  EXPECT_EQ(s.Tr, kInf);
}

TEST(Derivation, EveryCallSeesItsOwnInputs) {
  // Alternating, repeating and returning values: each call derives afresh.
  BlockState s{};
  // The steps change fr, fs and dt one at a time, then together, to catch a memo key left out of
  // the comparison. Going from 0.0 to -0.0 needs the comparison by bits: the two are equal under
  // ==, yet their reciprocals are +inf and -inf, so Tr would keep the wrong sign.
  const struct {
    double fr, fs, dt;
  } seq[] = {{50, 10e3, 1e-6}, {50, 10e3, 1e-6},   {60, 10e3, 1e-6},   {60, 20e3, 1e-6},
             {60, 20e3, 2e-6}, {50, 10e3, 1e-6},   {kNaN, kNaN, 1e-6}, {kNaN, kNaN, 1e-6},
             {0.0, 0.0, 0.0},  {-0.0, -0.0, -0.0}, {50, 10e3, 1e-6}};
  for (const auto& c : seq) {
    const Inputs in = inputs(c.fs, 0, 0, 0, c.fr);
    derive_parameters(s, c.dt, in.data());
    // Compared as bits because NaN never equals itself and == cannot tell the sign of a zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.Tr), std::bit_cast<std::uint64_t>(1.0 / c.fr));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.Ts), std::bit_cast<std::uint64_t>(1.0 / c.fs));
    EXPECT_EQ(s.Ncont, to_int((1.0 / c.fs) / c.dt));
  }
}

TEST(Derivation, TheLoadedRecordIsWhatItsMemoDerives) {
  // The memo starts at +inf for in[0], in[2] and dt; deriving from those
  // inputs must give exactly the record's load values, or the first call
  // with those inputs would keep stale values.
  const BlockState loaded{};
  BlockState s{};
  // A value always differs from its own complement, so both recompute branches are taken whatever
  // the memo held. dt_bits can stay, since a changed in[2] alone recomputes Ts, Ncont, TPER and H.
  s.memo.in0_bits = ~s.memo.in0_bits;  // force a full derivation
  s.memo.in2_bits = ~s.memo.in2_bits;
  const double in[6] = {kInf, 0.0, kInf, 0.0, 0.0, 0.0};
  derive_parameters(s, kInf, in);
  EXPECT_EQ(bits_of(s.Tr), bits_of(loaded.Tr));
  EXPECT_EQ(bits_of(s.Ts), bits_of(loaded.Ts));
  EXPECT_EQ(bits_of(s.TPER), bits_of(loaded.TPER));
  EXPECT_EQ(s.Ncont, loaded.Ncont);
  EXPECT_EQ(s.H, loaded.H);

  // And a fresh module fed exactly those inputs agrees with the reference.
  BlockState b{};
  reference::State ref{};
  for (int k = 1; k <= 40; ++k) {
    const double inf_in[6] = {kInf, 311.0, kInf, 400.0, 10.0, 1.0};
    double got[6], want[6];
    block_step(b, k * 1e-6, kInf, inf_in, got);
    reference::call(ref, k * 1e-6, kInf, inf_in, want);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(bits_of(got[i]), bits_of(want[i])) << k;
    ASSERT_EQ(b.Tr, ref.Tr);
    ASSERT_EQ(b.fr, ref.fr);
    ASSERT_EQ(b.Ncont, ref.Ncont);
  }
}

// The counter rises 1 to 5, falls to -1 in call 11 and is back at 5 in call 17, so the period is 2
// * (H + 1) = 12 calls.
TEST(Timeline, NcontTenFromAFreshRecord) {
  // fs 10 kHz, dt 10 us: Ncont 10, H 5, a carrier period of 12 calls.
  BlockState s{};
  std::vector<int> peaks, troughs, controls;
  double unk_of_call6 = kNaN;
  for (int k = 1; k <= 30; ++k) {
    const Inputs in = inputs(10e3, 100.0 + k, 10.0 * k, 1.0 * k);
    Outputs out;
    out.fill(-7.0);
    // Read before the call, calculo_u says that this call will run the control step. Read after
    // it, below, the same flag says that this call was a peak.
    if (s.calculo_u == 1) controls.push_back(k);
    const int before = s.contador;
    block_step(s, 0.2 + k * 1e-5, 10e-6, in.data(), out.data());
    if (s.calculo_u == 1) peaks.push_back(k);
    if (s.contador == -1) troughs.push_back(k);
    EXPECT_EQ(s.muestreo, 0);
    // Until the first peak the compare values are 0 and the counter is positive, so the gates stay
    // low. Call 5 loads 5 into both, since unk is still 0, but 5 < 5 is false. From call 6 to 16
    // the counter is at most 4 and both gates are high.
    if (k <= 5) {
      for (int i = 2; i < 6; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0.0) << "call " << k;
      EXPECT_EQ(out[0], 0.0) << "call " << k;
      EXPECT_EQ(out[1], 0.0) << "call " << k;
      EXPECT_EQ(s.contador, k);
    } else if (k <= 16) {
      EXPECT_EQ(out[0], 1.0) << "call " << k;
      EXPECT_EQ(out[1], 1.0) << "call " << k;
    }
    if (k == 6) {
      EXPECT_NE(out[3], 0.0);               // first control action shows in its own call
      EXPECT_EQ(s.r, (100.0 + 6) / 311.0);  // reference of the control call
      // The control step uses measurements one call old: vc was 10 * 5 = 50 at the peak, while the
      // reference is read in call 6 itself.
      EXPECT_EQ(s.vc, 50.0 / 311.0);        // samples of the peak call 5
      unk_of_call6 = s.unk;
    }
    // The compare load precedes the next control step, so the unk computed in call 6 first reaches
    // the gates 11 calls later.
    if (k == 17) {
      const double half = 5.0;
      EXPECT_EQ(s.ComparReg1, to_int(half + half * unk_of_call6));
      EXPECT_EQ(s.ComparReg2, to_int(half - half * unk_of_call6));
    }
    (void)before;
  }
  EXPECT_EQ(peaks, (std::vector<int>{5, 17, 29}));
  EXPECT_EQ(troughs, (std::vector<int>{11, 23}));
  EXPECT_EQ(controls, (std::vector<int>{6, 18, 30}));
}

// None of these rates lets the rising counter meet H: 0.0 and NaN put H at -1073741824, -10e3 at
// -5, and 100e3 gives Ncont 1, so H 0, which the counter has already passed after its first step.
TEST(Step, WithoutAPeakEveryOutputStaysZero) {
  for (const double fs : {0.0, 100e3, -10e3, kNaN}) {
    BlockState s{};
    for (int k = 1; k <= 500; ++k) {
      const Inputs in = inputs(fs, 311.0, 100.0, 10.0);
      Outputs out;
      out.fill(kNaN);
      block_step(s, k * 1e-5, 10e-6, in.data(), out.data());
      for (const double o : out) ASSERT_EQ(o, 0.0) << "fs " << fs << " call " << k;
    }
  }
}

// Vbase / 0 is infinite, so unk is too, and half + m and half - m both convert to kIntMin. No
// counter value is below that. Calls 6 to 16 still run on the values loaded at call 5, so the
// check starts at 17 and spans the peaks at 17, 29 and 41.
TEST(Step, ZeroDcLinkHoldsBothGatesLowFromTheNextPeak) {
  BlockState s{};
  Outputs out{};
  for (int k = 1; k <= 17 + 24; ++k) {
    const Inputs in = inputs(10e3, 311.0, 0.0, 0.0, 50.0, 0.0);
    block_step(s, 0.2 + k * 1e-5, 10e-6, in.data(), out.data());
    if (k >= 17) {
      EXPECT_EQ(out[0], 0.0) << k;
      EXPECT_EQ(out[1], 0.0) << k;
    }
  }
  EXPECT_EQ(s.ComparReg1, kIntMin);
  EXPECT_EQ(s.ComparReg2, kIntMin);
  // The division by Vcc enters unk alone. The feedback term ukm1 takes uk, so the controller's own
  // state stays finite.
  EXPECT_TRUE(std::isfinite(s.uk));
}

// Bit-exact agreement with the reference model over long adversarial runs.
// Inputs repeat often (as they do in a simulator) and jump between normal,
// zero, negative, huge, subnormal and non-finite values.
class AgainstReference : public ::testing::TestWithParam<unsigned> {};

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

TEST_P(AgainstReference, SameBitsEveryCall) {
  // The seed comes from the test parameter, so a failing run can be repeated.
  std::mt19937_64 rng(GetParam());
  const double pool[] = {0.0,   -0.0,  1e-6, 5e-6,     10e-6,    1.6e3, 10e3,         50e3,
                         100e3, 50.0,  60.0, 311.0,    400.0,    -311., 1e300,        -1e300,
                         kInf,  -kInf, kNaN, 4.9e-324, 2.2e-308, 1.0,   2147483648.0, -7.5};
  auto pick = [&] { return pool[rng() % std::size(pool)]; };
  std::uniform_real_distribution<double> analog(-400.0, 400.0);

  BlockState s{};
  reference::State ref{};
  double t = 0.0, dt = 1e-6;
  Inputs in = inputs(10e3);
  for (int k = 0; k < 200000; ++k) {
    // One roll picks at most one change among dt, the inputs 0, 2 and 3, and t. About 1 call in
    // 100 alters a memo key, leaving stretches long enough for the short path and for peaks: at 10
    // kHz and 1e-6, H is 50 and the period 102 calls.
    const unsigned roll = static_cast<unsigned>(rng() % 1000);
    if (roll < 3) dt = pick();
    if (roll >= 3 && roll < 6) in[2] = pick();
    if (roll >= 6 && roll < 9) in[0] = pick();
    if (roll >= 9 && roll < 12) in[3] = pick();
    if (roll >= 12 && roll < 14) t = pick();
    // Neither the records nor t are reset, so the counter goes on from wherever the extreme inputs
    // left it.
    if (roll == 14) {  // back to a sane operating point
      dt = 1e-6;
      in = inputs(10e3);
    }
    // These three change on nearly every call. They are not memo keys, so they do not force the
    // full sequence.
    in[1] = (roll % 97 == 0) ? pick() : analog(rng);
    in[4] = (roll % 89 == 0) ? pick() : analog(rng);
    in[5] = (roll % 83 == 0) ? pick() : analog(rng) / 4.0;
    t += 1e-6;

    Outputs got, want;
    got.fill(kNaN);
    want.fill(kNaN);
    block_step(s, t, dt, in.data(), got.data());
    reference::call(ref, t, dt, in.data(), want.data());
    for (size_t i = 0; i < 6; ++i) {
      ASSERT_EQ(bits(got[i]), bits(want[i])) << "out[" << i << "] at call " << k;
    }
    // Internal fields are compared too, because a wrong counter or compare value can stay hidden
    // behind equal gate outputs for many calls.
    ASSERT_EQ(s.contador, ref.contador) << k;
    ASSERT_EQ(s.direccion, ref.direccion) << k;
    ASSERT_EQ(s.Ncont, ref.Ncont) << k;
    ASSERT_EQ(s.H, ref.Ncont / 2) << k;
    ASSERT_EQ(bits(s.fr), bits(ref.fr)) << k;
    ASSERT_EQ(bits(s.Vcc), bits(ref.Vcc)) << k;
    ASSERT_EQ(bits(s.TPER), bits(ref.TPER)) << k;
    // The reference derives Tr and Ts afresh per call, so a stale memo shows up here.
    ASSERT_EQ(bits(s.Tr), bits(ref.Tr)) << k;
    ASSERT_EQ(bits(s.Ts), bits(ref.Ts)) << k;
    ASSERT_EQ(bits(s.unk), bits(ref.unk)) << k;
    ASSERT_EQ(s.ComparReg1, ref.ComparReg1) << k;
    ASSERT_EQ(s.ComparReg2, ref.ComparReg2) << k;
    // Invariants between calls.
    ASSERT_TRUE(s.direccion == 1 || s.direccion == -1);
    ASSERT_TRUE(s.calculo_u == 0 || s.calculo_u == 1);
    ASSERT_TRUE(s.PWM1 == 0 || s.PWM1 == 1);
    ASSERT_TRUE(s.PWM2 == 0 || s.PWM2 == 1);
    // The short path skips the sampling phase, which is correct only while muestreo is 0 between
    // calls.
    ASSERT_EQ(s.muestreo, 0);
    ASSERT_TRUE(got[0] == 0.0 || got[0] == 1.0);
    ASSERT_TRUE(got[1] == 0.0 || got[1] == 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AgainstReference, ::testing::Values(1u, 2u, 3u, 42u));

}  // namespace
}  // namespace vsi
