// Fast decimal text for waveform values: 10 significant digits, no
// exponent, trailing zeros dropped ("311.0004532", "0.00001", "1", "-0.25").
// Values outside 1e-4 ≤ |x| < 1e9, and NaN or infinities, fall back to
// fmt's shortest form. Several times faster than shortest round-trip
// formatting, which matters for CSV output at one row per few steps.
//
// The text of x in the fast range, step by step:
//   e10      = floor(log10 |x|), from the binary exponent and one comparison
//   decimals = 9 − e10 (1 .. 13), the digits after the point
//   scaled   = (uint64)(|x|·10^decimals + 0.5), ten digits (eleven when the
//              rounding carries into 10^10)
//   text     = the digits of scaled with the point before the last
//              `decimals` of them ("0." and zeros in front when there are
//              fewer digits than decimals), then trailing fraction zeros and
//              a bare point dropped.
// The digits are written at fixed places and the point and the end found by
// arithmetic, so a number costs the same whatever its length: no loop and no
// branch on its digits.
#pragma once

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vsi::bench {

namespace number_format_detail {

inline constexpr double kPow10[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,  1e2,  1e3,  1e4,
                                    1e5,  1e6,  1e7,  1e8,  1e9, 1e10, 1e11, 1e12, 1e13};
inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight digits of v < 10^8 as text in one word, the first digit in the
// lowest byte: v split into halves of four digits in two 32-bit lanes, each
// into pairs in 16-bit lanes, each into digits in bytes; x/100 and x/10 by
// multiplying with 10486/2^20 and 103/2^10, exact over these ranges.
inline std::uint64_t digits8(std::uint32_t v) {
  std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu;
  x = hundreds | ((x - hundreds * 100) << 16);
  const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
  x = tens | ((x - tens * 10) << 8);
  return x + 0x3030303030303030u;
}

// Index of the highest byte of w whose low nibble is not 0 (w has one): the
// last digit other than '0' of a text word.
inline int last_digit_not_zero(std::uint64_t w) {
  return 7 - std::countl_zero(w & 0x0F0F0F0F0F0F0F0Fu) / 8;
}

// True when |x| = a is in the fast range (NaN is not).
inline bool fast_range(double a) {
  return a >= 1e-4 && a < 1e9;
}

// a in the fast range as an integer of ten digits (eleven when the rounding
// carries into 10^10) and the number of them after the point.
struct Scaled {
  std::uint64_t digits;
  int decimals;  // 1 .. 13
};

inline Scaled scale(double a) {
  // Decimal exponent: from the binary one, corrected by one comparison.
  const int e2 = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7ff) - 1023;
  int e10 = (e2 * 1233) >> 12;  // floor(e2·log10 2), or one less
  e10 = e10 < -4 ? -4 : e10;
  e10 += (e10 < 8 && a >= kPow10[e10 + 5]) ? 1 : 0;
  const int decimals = 9 - e10;
  // Below 2^63 the conversion through int64 truncates as the one to uint64 would, in fewer steps.
  return {static_cast<std::uint64_t>(static_cast<std::int64_t>(a * kPow10[decimals + 4] + 0.5)),
          decimals};
}

// The digit text of v ≤ 10^10 in 16 bytes at d: four '0', its eleven
// digits with leading zeros, one '0'. Returns the index in d of its last
// digit other than '0' (v ≥ 10^9 has one).
inline int digit_text(char* d, std::uint64_t v) {
  const auto top = static_cast<std::uint32_t>(v / 100000000);  // 10 .. 100
  const std::uint64_t rest = digits8(static_cast<std::uint32_t>(v % 100000000));
  // top as three digits: a '0' or the carry's '1', then a pair from the table.
  const std::uint32_t hundreds = top >= 100 ? 1 : 0;
  std::uint16_t pair;
  std::memcpy(&pair, kPairs + 2 * (top - 100 * hundreds), 2);
  const std::uint64_t top3 = (0x30u + hundreds) | std::uint64_t{pair} << 8;
  const std::uint64_t w0 = 0x30303030u | top3 << 32 | rest << 56;
  const std::uint64_t w1 = rest >> 8 | std::uint64_t{0x30} << 56;
  std::memcpy(d, &w0, 8);
  std::memcpy(d + 8, &w1, 8);
  // The last digit not '0': among the eight of rest (d[7 .. 15)) or else the three of top.
  return (rest & 0x0F0F0F0F0F0F0F0Fu) != 0 ? 7 + last_digit_not_zero(rest)
                                           : 4 + last_digit_not_zero(top3);
}

// Writes the text of s at p from its digit text d (digit_text, with 16
// bytes to spare after it) whose last digit other than '0' is d[last]: the
// digits with the point before the last s.decimals of them ("0." and zeros
// in front when there are fewer digits than decimals), trailing fraction
// zeros and a bare point dropped. Returns its length.
inline int place(char* p, const char* d, int last, Scaled s) {
  //   digits = 10 or 11, int_len = digits − decimals (may be ≤ 0); `pad`
  //   zeros in front so that one digit at least stands before the point.
  const int digits = s.digits >= 10000000000u ? 11 : 10;
  const int int_len = digits - s.decimals;
  const int pad = int_len < 1 ? 1 - int_len : 0;  // 0 .. 4
  const int point = int_len < 1 ? 1 : int_len;    // 1 .. 10
  // The number's text from d[from]: the pad zeros, then its digits.
  const int from = 4 + (11 - digits) - pad;
  // Integer part, then the point, then the fraction, each copied whole: the
  // bytes past the number's end are overwritten later or ignored.
  std::memcpy(p, d + from, 16);
  p[point] = '.';
  std::memcpy(p + point + 1, d + from + point, 16);
  // The end: after the last nonzero fraction digit, or before the point
  // when the fraction is all zeros.
  const int lastp = last - from;
  return lastp >= point ? lastp + 2 : point;
}

}  // namespace number_format_detail

// The texts of x[0 .. n) into slots of 32 bytes (x[i] at slots + 32·i, its
// length in len[i]). A number alone is a long chain of dependent steps;
// here each step is a pass over a batch, so the steps of many numbers
// overlap, and the digit texts are long stored before they are read.
inline void append_numbers(const double* x, std::size_t n, char* slots, std::uint8_t* len) {
  using namespace number_format_detail;
  constexpr std::size_t kBatch = 64;
  Scaled s[kBatch];
  alignas(16) char d[kBatch * 16 + 16];
  int last[kBatch];
  bool other[kBatch];  // 0, or outside the fast range
  for (std::size_t i0 = 0; i0 < n; i0 += kBatch) {
    const std::size_t m = n - i0 < kBatch ? n - i0 : kBatch;
    const double* xb = x + i0;
    char* sb = slots + 32 * i0;
    for (std::size_t i = 0; i < m; ++i) {
      const double a = std::fabs(xb[i]);
      other[i] = !fast_range(a);
      s[i] = scale(other[i] ? 1.0 : a);
    }
    for (std::size_t i = 0; i < m; ++i) last[i] = digit_text(d + 16 * i, s[i].digits);
    for (std::size_t i = 0; i < m; ++i) {
      char* p = sb + 32 * i;
      *p = '-';
      const int neg = xb[i] < 0.0 ? 1 : 0;
      len[i0 + i] = static_cast<std::uint8_t>(neg + place(p + neg, d + 16 * i, last[i], s[i]));
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (!other[i]) continue;
      char* p = sb + 32 * i;
      if (xb[i] == 0.0) {  // the gates, and every value before the first peak
        *p = '0';
        len[i0 + i] = 1;
      } else {
        len[i0 + i] = static_cast<std::uint8_t>(fmt::format_to(p, "{}", xb[i]) - p);
      }
    }
  }
}

// Writes x at p and returns the end. Needs 32 bytes of room at p.
inline char* append_number(char* p, double x) {
  char slot[32];
  std::uint8_t len;
  append_numbers(&x, 1, slot, &len);
  std::memcpy(p, slot, sizeof slot);
  return p + len;
}

}  // namespace vsi::bench
