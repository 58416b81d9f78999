// The CSV's number text, written at fixed places without loops over its
// digits, gives the same bytes as the formatter it replaced, which went
// digit by digit (kept below as the reference): for every kind of double a
// waveform can hold, and the ones where decimal rounding is delicate.
#include "bench/record/number_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The formatter as first written: the digits right to left in pairs, the
// integer part moved left for the point, trailing zeros stripped one by one.
char* reference_number(char* p, double x) {
  static constexpr double kPow10[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,  1e2,  1e3,  1e4,
                                      1e5,  1e6,  1e7,  1e8,  1e9, 1e10, 1e11, 1e12, 1e13};
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (x == 0.0 || x == 1.0) {  // the gates, and every value before the first peak
    *p++ = x == 0.0 ? '0' : '1';
    return p;
  }
  const double a = x < 0.0 ? -x : x;
  if (!(a >= 1e-4 && a < 1e9)) return fmt::format_to(p, "{}", x);
  if (x < 0.0) *p++ = '-';
  // Decimal exponent: from the binary one, corrected by one comparison.
  const int e2 = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7ff) - 1023;
  int e10 = (e2 * 1233) >> 12;  // floor(e2·log10 2), or one less
  if (e10 < -4) e10 = -4;
  if (e10 < 8 && a >= kPow10[e10 + 5]) ++e10;
  const int decimals = 9 - e10;  // 1 .. 13
  auto scaled = static_cast<std::uint64_t>(a * kPow10[decimals + 4] + 0.5);

  const int ndigits = scaled >= 10000000000u ? 11 : 10;
  const int int_len = ndigits - decimals;

  // The digits go straight to their final place, right to left in pairs;
  // only byte-sized reads follow, so no store has to be re-read wider.
  char* digits;  // where the first digit goes
  if (int_len > 0) {
    digits = p + 1;  // the integer part moves one left afterwards, for the point
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int z = int_len; z < 0; ++z) *p++ = '0';
    digits = p;
  }
  char* end = digits + ndigits;
  // Two independent halves of five digits each keep the dependency chains
  // of the divisions short.
  auto put5 = [](char* q, std::uint32_t v) {
    q[0] = static_cast<char>('0' + v / 10000);
    std::memcpy(q + 1, kPairs + 2 * ((v / 100) % 100), 2);
    std::memcpy(q + 3, kPairs + 2 * (v % 100), 2);
  };
  const auto hi = static_cast<std::uint32_t>(scaled / 100000);
  const auto lo = static_cast<std::uint32_t>(scaled % 100000);
  if (ndigits == 11) {  // rounded up to exactly 10^10
    digits[0] = '1';
    put5(digits + 1, hi - 100000);
  } else {
    put5(digits, hi);
  }
  put5(end - 5, lo);
  if (int_len > 0) {
    for (int i = 0; i < int_len; ++i) p[i] = p[i + 1];
    p[int_len] = '.';
  }
  while (end[-1] == '0') --end;  // trailing zeros of the fraction
  if (end[-1] == '.') --end;
  p = end;
  return p;
}

std::string fast(double x) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  char* end = vsi::bench::append_number(buf, x);
  return std::string(buf, end);
}

std::string reference(double x) {
  char buf[64];
  char* end = reference_number(buf, x);
  return std::string(buf, end);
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

TEST(NumberFormat, SameTextAsTheDigitByDigitFormatter) {
  for (const double x : delicate_cases()) {
    ASSERT_EQ(fast(x), reference(x)) << std::bit_cast<std::uint64_t>(x);
  }
}

TEST(NumberFormat, SameTextAsTheDigitByDigitFormatterOnRandomDoubles) {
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
    ASSERT_EQ(fast(x), reference(x)) << std::bit_cast<std::uint64_t>(x) << " " << reference(x);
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
    ASSERT_EQ(std::string(slots.data() + 32 * i, len[i]), reference(x[i]))
        << std::bit_cast<std::uint64_t>(x[i]);
  }
}

}  // namespace
