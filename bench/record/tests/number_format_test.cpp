// The CSV's number text, written at fixed places without loops over its
// digits, is checked against formatters that share nothing with it: glibc's
// printf ("%.10g": ten significant digits, correctly rounded, fixed notation
// with trailing zeros dropped over the fast range) and std::to_chars'
// shortest round-trip form outside it. The fast formatter rounds through one
// product with a power of ten, so where a value lies within that product's
// rounding of halfway between two ten-digit texts it may give the other one;
// there its text must still be a ten-digit text of its own and within half a
// unit of the tenth digit of the value (up to that rounding).
#include "bench/record/number_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string fast(double x) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  char* end = vsi::bench::append_number(buf, x);
  return std::string(buf, end);
}

// The text of x as the independent formatters give it: 0 for zero, printf's
// "%.10g" over 1e-4 <= |x| < 1e9, and elsewhere the shortest round-trip
// digits, in fixed notation for decimal exponents -4 .. 15 and in scientific
// notation beyond ("1e+300", "-1.5e-05", "39297858620778455", "nan").
std::string independent(double x) {
  if (x == 0.0) return "0";
  const double a = std::fabs(x);
  char buf[400];
  if (a >= 1e-4 && a < 1e9) {
    const int n = std::snprintf(buf, sizeof buf, "%.10g", x);
    return std::string(buf, static_cast<std::size_t>(n));
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string scientific(buf, r.ptr);
  const std::size_t e = scientific.find('e');
  if (e == std::string::npos) return scientific;  // nan, inf
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  if (exponent < -4 || exponent >= 16) return scientific;
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Checks the fast text of x: the independent formatters' text, or, where the
// two differ, a ten-digit text of its own ("%.10g" of its value gives it back)
// no further from x than half a unit of its tenth digit, with a slack of
// 1e-4 of that unit for the product's rounding (a double carries 16 to 17
// digits, so one rounding of the product moves it by about 1e-6 of a unit:
// the slack is a hundred such roundings and five thousand times smaller
// than any wrong digit).
::testing::AssertionResult text_of(double x) {
  const std::string f = fast(x);
  const std::string ref = independent(x);
  if (f == ref) return ::testing::AssertionSuccess();
  const double a = std::fabs(x);
  const auto failure = [&] {
    return ::testing::AssertionFailure() << "x = " << std::bit_cast<std::uint64_t>(x) << ": fast "
                                         << f << ", independent " << ref;
  };
  if (!(a >= 1e-4 && a < 1e9)) return failure();
  const double value = std::strtod(f.c_str(), nullptr);
  char again[64];
  std::snprintf(again, sizeof again, "%.10g", value);
  if (f != again) return failure() << " (not a ten-digit text: %.10g of it is " << again << ")";
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 9);
  if (std::fabs(value - x) > 0.5001 * unit) return failure() << " (more than half a unit off)";
  return ::testing::AssertionSuccess();
}

// x and its neighbours a few ulps either side.
void with_neighbours(std::vector<double>& out, double x, int ulps) {
  double lo = x, hi = x;
  out.push_back(x);
  for (int i = 0; i < ulps; ++i) {
    lo = std::nextafter(lo, -INFINITY);
    hi = std::nextafter(hi, INFINITY);
    out.push_back(lo);
    out.push_back(hi);
  }
}

std::vector<double> delicate_cases() {
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           INFINITY,
                           -INFINITY,
                           std::nan(""),
                           -std::nan(""),
                           1e300,
                           -1e-300,
                           9.999999999999999e-06};
  for (int e = -6; e <= 10; ++e) {
    const double p10 = std::pow(10.0, e);
    // Powers of ten and the edges of the fast range.
    with_neighbours(v, p10, 3);
    with_neighbours(v, -p10, 3);
    // Carries: 9.9999999995·10^e rounds up into the next decade; 9.9999999994 does not.
    for (const double m : {9.9999999995, 9.99999999949, 9.99999999951, 9.999999999, 1.0000000005,
                           1.00000000049, 5.0000000005, 1.23456789015}) {
      with_neighbours(v, m * p10, 4);
      with_neighbours(v, -m * p10, 4);
    }
  }
  // Halfway cases at the tenth digit, in every decade of the fast range.
  std::mt19937_64 rng(11);
  for (int e = -4; e < 9; ++e) {
    for (int i = 0; i < 200; ++i) {
      const auto n = static_cast<double>(1000000000 + rng() % 9000000000);
      with_neighbours(v, (n + 0.5) * std::pow(10.0, e - 9), 1);
    }
  }
  return v;
}

TEST(NumberFormat, SameTextAsIndependentFormatters) {
  for (const double x : delicate_cases()) ASSERT_TRUE(text_of(x));
}

TEST(NumberFormat, SameTextAsIndependentFormattersOnRandomDoubles) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> exponent(-5.0, 10.0), mantissa(1.0, 10.0);
  for (int i = 0; i < 2000000; ++i) {
    double x;
    switch (i % 4) {
      case 0:  // any bit pattern: subnormals, huge, NaN payloads, infinities
        x = std::bit_cast<double>(rng());
        break;
      case 1:  // log-uniform over the fast range and a decade either side
        x = std::pow(10.0, exponent(rng));
        break;
      case 2:  // a waveform's values: a few digits, then noise
        x = std::round(mantissa(rng) * 1000.0) / 1000.0 * std::pow(10.0, (i / 4) % 12 - 4);
        break;
      default:  // ten-digit decimals, exactly representable or nearly
        x = static_cast<double>(rng() % 10000000000) / std::pow(10.0, (i / 4) % 14);
        break;
    }
    if (rng() & 1) x = -x;
    ASSERT_TRUE(text_of(x));
  }
}

// A column's values formatted in batches, the kinds mixed within a batch
// and batches of every length around the batch size.
TEST(NumberFormat, BatchesGiveEachValueItsText) {
  std::vector<double> x = delicate_cases();
  std::mt19937_64 rng(5);
  std::shuffle(x.begin(), x.end(), rng);
  std::vector<char> slots(32 * x.size());
  std::vector<std::uint8_t> len(x.size());
  for (std::size_t first = 0, n = 1; first < x.size(); first += n, n = n % 150 + 1) {
    const std::size_t m = std::min(n, x.size() - first);
    vsi::bench::append_numbers(x.data() + first, m, slots.data() + 32 * first, len.data() + first);
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(std::string(slots.data() + 32 * i, len[i]), fast(x[i]))
        << std::bit_cast<std::uint64_t>(x[i]);
  }
}

}  // namespace
