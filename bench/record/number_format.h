// Fast decimal text for waveform values: 10 significant digits, no
// exponent, trailing zeros dropped ("311.0004532", "0.00001", "1", "-0.25").
// Values outside 1e-4 ≤ |x| < 1e9, and NaN or infinities, fall back to
// fmt's shortest form. About five times faster than shortest round-trip
// formatting, which matters for CSV output at one row per few steps.
#pragma once

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace vsi::bench {

// Writes x at p and returns the end. Needs 32 bytes of room at p.
inline char* append_number(char* p, double x) {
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

}  // namespace vsi::bench
