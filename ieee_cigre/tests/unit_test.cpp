// The model's units in process: the exact number text of its messages, the
// record's place in the state arrays, and the parameter rules.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "block/core.h"
#include "ieee_cigre/number_text.h"
#include "ieee_cigre/parameters.h"
#include "ieee_cigre/state_layout.h"

namespace {

using vsi::cigre::kNumberTextSize;
using vsi::cigre::number_text;

// Checks on every call that the returned length is the text's length without its NUL, so each test
// that goes through here tests the return value as well as the characters.
std::string text_of(double x) {
  char buf[kNumberTextSize];
  const std::size_t n = number_text(x, buf);
  EXPECT_EQ(n, std::strlen(buf));
  return buf;
}

// The longest %.17g text of a finite double has 24 characters, as in -2.2250738585072014e-308, so
// 64 bytes never cut one short.
std::string printf_text(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// Deterministic 64-bit patterns (splitmix64).
struct Bits {
  // The fixed seed makes each test that declares its own Bits draw the same sequence on every run,
  // so a failing index can be reproduced.
  std::uint64_t state = 0x1234567;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// The cases sit on both sides of the switch in notation: 1e-4 and 1e16 stay in plain digits, 1e-5
// and 1e17 take an exponent. Trailing zeros are dropped, zero keeps its sign and NaN loses it.
TEST(NumberText, ReadsAsAnEngineerWritesTheValue) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {-311.0, "-311"},
      {311.0, "311"},
      {64.28, "64.280000000000001"},
      {0.1, "0.10000000000000001"},
      {1e-3, "0.001"},
      {5e-4, "0.00050000000000000001"},
      {1e-4, "0.0001"},
      {1e-5, "1.0000000000000001e-05"},
      {1e7, "10000000"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {1e300, "1.0000000000000001e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
      {0.99999999999999999, "1"},  // the double just below 1 rounds up to it
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.value), c.text) << printf_text(c.value);
}

TEST(NumberText, FewerDigitsRoundTheExactValue) {
  char buf[kNumberTextSize];
  const struct {
    double value;
    int precision;
    const char* text;
  } cases[] = {{1e-6, 15, "1e-06"},
               {0.880504424685516, 15, "0.880504424685516"},
               {64.28, 15, "64.28"},
               {2.5, 1, "2"},
               {3.5, 1, "4"},
               {9.96, 2, "10"},
               {0.00012345, 3, "0.000123"},
               {123456.0, 3, "1.23e+05"}};
  for (const auto& c : cases) {
    number_text(c.value, buf, c.precision);
    EXPECT_STREQ(buf, c.text) << c.precision;
  }
}

// The C library's %.17g rounds the exact value too: any finite double,
// normal or subnormal, of any exponent, gives the same text.
TEST(NumberText, MatchesPrintfOnEveryKindOfFiniteDouble) {
  Bits bits;
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t b = bits.next();
    if (i % 4 == 1) b &= 0x800fffffffffffffull;  // subnormals
    // Sets the exponent field to 1023 plus 2, 6, ... 62, so these magnitudes run from 4 to just
    // below 2^63, where %.17g prints both plain digits and exponents.
    if (i % 4 == 2)
      b = (b & 0x800fffffffffffffull) | (static_cast<std::uint64_t>(1023 + i % 64) << 52);
    if (i % 4 == 3) b &= 0xfffffffffff00000ull;  // short mantissas
    const double x = std::bit_cast<double>(b);
    // The difference is NaN for infinities and NaNs, and NaN compares unequal to zero, so only
    // finite values go on.
    if (x - x != 0.0) continue;
    ASSERT_EQ(text_of(x), printf_text(x)) << std::hex << b;
    ++compared;
  }
  // Keeps the test from passing with nearly everything skipped. Only the untouched and the
  // short-mantissa patterns can be non-finite, about 1 in 2048 of them, or some 50 values in all.
  EXPECT_GT(compared, 190000);
}

// Stepping through the state arrays, with the arrays copied as values
// between calls as a simulator would, gives bit for bit what stepping the
// record itself gives, over hostile inputs that reach every field.
TEST(StateLayout, SteppingThroughTheArraysIsSteppingTheRecord) {
  vsi::BlockState direct = vsi::load_values();
  // The fill values stand in for slots that store_record may leave unwritten. The arrays compared
  // at the end start from the same fill, so such slots match.
  std::vector<std::int32_t> ints(vsi::cigre::kIntStateCount, 0x5a5a5a5a);
  std::vector<double> doubles(vsi::cigre::kDoubleStateCount, 1.5);
  vsi::cigre::store_record(vsi::load_values(), ints.data(), doubles.data());
  Bits bits;
  const double specials[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             5e-324,
                             -1e300};
  for (int k = 0; k < 300000; ++k) {
    // The second input is a sawtooth from -300 to 298.8 with a period of 500 calls. The last two
    // cycle with periods 311 and 17, so the combinations keep shifting.
    double in[6] = {50.0,  300.0 * ((k % 500) / 250.0 - 1.0), 10e3,
                    400.0, static_cast<double>(k % 311),      static_cast<double>(k % 17) - 8.0};
    double dt = 1e-6;
    const std::uint64_t r = bits.next();
    // One draw decides whether, where and what to inject, about 300 times in the run. Inputs and
    // dt are rebuilt on each call, so a disturbance lasts one call, while its effect on the record
    // persists.
    if (r % 997 == 0) in[r % 6] = specials[(r >> 8) % 6];
    if (r % 1499 == 0) in[r % 6] = std::bit_cast<double>(bits.next());  // NaN payloads too
    if (r % 4001 == 0) dt = 2e-6;
    if (r % 5003 == 0) in[2] = 9e3;
    const double t = k * 1e-6;
    double want[6];
    double got[6];
    vsi::step(direct, t, dt, in, want);
    // The record is built anew on each call, so whatever must survive from one step to the next
    // has to pass through the arrays.
    vsi::BlockState s;
    vsi::cigre::load_record(s, ints.data(), doubles.data());
    vsi::step(s, t, dt, in, got);
    vsi::cigre::store_record(s, ints.data(), doubles.data());
    const std::vector<double> copied(doubles.begin(), doubles.end());
    doubles.assign(copied.begin(), copied.end());
    // Comparing bytes lets identical NaNs match and tells -0 from 0, neither of which == would do.
    ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "call " << k;
  }
  // The arrays hold exactly the direct record.
  std::vector<std::int32_t> ints_direct(ints.size(), 0x5a5a5a5a);
  std::vector<double> doubles_direct(doubles.size(), 1.5);
  // Catches a state difference that has not yet reached an output.
  vsi::cigre::store_record(direct, ints_direct.data(), doubles_direct.data());
  EXPECT_EQ(std::memcmp(ints.data(), ints_direct.data(), ints.size() * 4), 0);
  EXPECT_EQ(std::memcmp(doubles.data(), doubles_direct.data(), doubles.size() * 8), 0);
}

// The memo's bit patterns survive as integers whatever they hold.
TEST(StateLayout, MemoBitPatternsRoundTrip) {
  vsi::BlockState s = vsi::load_values();
  // A signalling NaN, a negative quiet NaN and negative zero: patterns that arithmetic or a
  // comparison as doubles could alter or confuse.
  s.memo = {0x7ff0000000000001ull, 0xfff8000000000000ull, 0x8000000000000000ull};
  std::vector<std::int32_t> ints(vsi::cigre::kIntStateCount);
  std::vector<double> doubles(vsi::cigre::kDoubleStateCount);
  vsi::cigre::store_record(s, ints.data(), doubles.data());
  vsi::BlockState back;
  vsi::cigre::load_record(back, ints.data(), doubles.data());
  EXPECT_EQ(back.memo.in0_bits, s.memo.in0_bits);
  EXPECT_EQ(back.memo.in2_bits, s.memo.in2_bits);
  EXPECT_EQ(back.memo.dt_bits, s.memo.dt_bits);
  // Fixes the layout too: the low half of in0_bits comes first, then the high half, so
  // 0x7ff0000000000001 is stored as 1 and 0x7ff00000.
  EXPECT_EQ(ints[vsi::cigre::kMemoAt], 1);
  EXPECT_EQ(ints[vsi::cigre::kMemoAt + 1], 0x7ff00000);
}

std::vector<double> defaults() {
  std::vector<double> v;
  for (int i = 0; i < vsi::cigre::kParameterCount; ++i) v.push_back(vsi::parameter_default(i));
  return v;
}

TEST(Parameters, DefaultsAreTheBlocksValuesAndPass) {
  const std::vector<double> p = defaults();
  const vsi::BlockState block = vsi::load_values();
  // Ties each parameter index to its field, and the vector comparison also requires exactly seven
  // parameters.
  EXPECT_EQ(p, (std::vector<double>{block.K11, block.K12, block.K13, block.K1, block.Vbase,
                                    block.Ibase, block.Tiempo}));
  char message[vsi::cigre::kMessageBytes];
  // -1 means that all values pass; a refusal returns the index of the parameter instead.
  EXPECT_EQ(vsi::cigre::check_parameters(p.data(), message, sizeof message), -1);
  vsi::BlockState s = vsi::load_values();
  vsi::cigre::apply_parameters(s, p.data());
  std::vector<std::int32_t> a(vsi::cigre::kIntStateCount), b(a.size());
  std::vector<double> da(vsi::cigre::kDoubleStateCount), db(da.size());
  vsi::cigre::store_record(s, a.data(), da.data());
  vsi::cigre::store_record(block, b.data(), db.data());
  EXPECT_EQ(std::memcmp(da.data(), db.data(), da.size() * 8), 0);
}

// The cases also fix which rule is reported first: infinity is called not finite rather than out
// of range, and -311 not positive rather than below 0.001.
TEST(Parameters, MessagesNameTheParameterTheValueAndTheRule) {
  const struct {
    int index;
    double value;
    const char* message;
  } cases[] = {
      {4, -311.0,
       "parameter Vbase = -311 is refused: it must be positive (accepted: 0.001 to 10000000 V)"},
      {5, 0.0,
       "parameter Ibase = 0 is refused: it must be positive (accepted: 0.001 to 10000000 A)"},
      {0, std::numeric_limits<double>::quiet_NaN(),
       "parameter K11 = NaN is refused: it is not a finite number (accepted: -1000000 to 1000000 "
       "pu/pu)"},
      {6, 2e6,
       "parameter Tiempo = 2000000 is refused: it is out of range (accepted: 0.001 to 1000000 "
       "reference periods)"},
      {6, std::numeric_limits<double>::infinity(),
       "parameter Tiempo = inf is refused: it is not a finite number (accepted: 0.001 to 1000000 "
       "reference periods)"},
  };
  for (const auto& c : cases) {
    // Starting again from the defaults leaves one bad value per case, so the returned index can
    // only be that one.
    std::vector<double> p = defaults();
    p[static_cast<std::size_t>(c.index)] = c.value;
    char message[vsi::cigre::kMessageBytes];
    EXPECT_EQ(vsi::cigre::check_parameters(p.data(), message, sizeof message), c.index);
    EXPECT_STREQ(message, c.message);
  }
}

// A message longer than its buffer is cut short, NUL-ended, never overrun.
TEST(Parameters, MessageNeverOverrunsItsBuffer) {
  std::vector<double> p = defaults();
  p[6] = -1.0;
  char buf[24];
  std::memset(buf, 'x', sizeof buf);
  // With a stated size of 16, 15 characters and the NUL fit, and buf[16] is the first byte that
  // must stay untouched. The index is returned whole even though the text is cut.
  EXPECT_EQ(vsi::cigre::check_parameters(p.data(), buf, 16), 6);
  EXPECT_STREQ(buf, "parameter Tiemp");
  EXPECT_EQ(buf[16], 'x');
}

}  // namespace
