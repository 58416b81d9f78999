// Decimal text of a double for the model's messages, computed without any
// library routine and without allocation: the exact binary value rounded
// to 17 significant digits (half to even), trailing zeros dropped, in the
// layout of printf's %.17g ("-311", "0.10000000000000001", "1e+300"), so
// the text names the value exactly. With fewer digits (%.15g) a value
// written as a short decimal reads as written ("1e-06" rather than
// "9.9999999999999995e-07"). Non-finite values read "NaN", "inf", "-inf".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vsi::cigre {

// Room for the longest text and its NUL ("-2.2250738585072014e-308" is 24).
inline constexpr std::size_t kNumberTextSize = 32;

namespace detail {

// Unsigned integer of up to 82 * 32 bits, least significant limb first:
// enough for 2^53 * 5^1074, the largest value the conversion forms.
struct BigUint {
  std::uint32_t limb[82] = {};
  int n = 0;

  // x = x * m
  constexpr void mul(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t p = std::uint64_t{limb[i]} * m + carry;
      limb[i] = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
    if (carry != 0) limb[n++] = static_cast<std::uint32_t>(carry);
  }

  // x = x / d; returns x mod d
  constexpr std::uint32_t div(std::uint32_t d) {
    std::uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      const std::uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(cur / d);
      rem = cur % d;
    }
    while (n > 0 && limb[n - 1] == 0) --n;
    return static_cast<std::uint32_t>(rem);
  }
};

// Writes the decimal digits of x (destroyed) to digits, most significant
// first, and returns their count (at least 1). digits needs 780 bytes.
constexpr int decimal_digits(BigUint& x, char* digits) {
  char reversed[780] = {};
  int len = 0;
  while (x.n > 0) {
    std::uint32_t group = x.div(1000000000u);
    for (int i = 0; i < 9; ++i) {
      reversed[len++] = static_cast<char>('0' + group % 10);
      group /= 10;
    }
  }
  while (len > 1 && reversed[len - 1] == '0') --len;
  if (len == 0) reversed[len++] = '0';
  for (int i = 0; i < len; ++i) digits[i] = reversed[len - 1 - i];
  return len;
}

constexpr char* put(char* p, const char* text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

}  // namespace detail

// Writes the text of x with `precision` (1 to 17) significant digits and a
// NUL to buf (kNumberTextSize bytes); returns the length of the text.
constexpr std::size_t number_text(double x, char* buf, int precision = 17) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const int exponent_field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  char* p = buf;
  if (exponent_field == 0x7ff) {
    p = detail::put(p, fraction != 0 ? "NaN" : negative ? "-inf" : "inf");
    *p = '\0';
    return static_cast<std::size_t>(p - buf);
  }
  if (negative) *p++ = '-';

  // |x| = mantissa * 2^e2, exactly.
  const std::uint64_t mantissa =
      exponent_field == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e2 = exponent_field == 0 ? -1074 : exponent_field - 1075;
  if (mantissa == 0) {
    *p++ = '0';
    *p = '\0';
    return static_cast<std::size_t>(p - buf);
  }

  // Digits of the integer mantissa * 2^e2 (e2 >= 0) or mantissa * 5^-e2
  // (e2 < 0, then -e2 of the digits are fraction digits).
  detail::BigUint big;
  big.limb[0] = static_cast<std::uint32_t>(mantissa);
  big.limb[1] = static_cast<std::uint32_t>(mantissa >> 32);
  big.n = big.limb[1] != 0 ? 2 : 1;
  int scale = e2 >= 0 ? e2 : -e2;
  const std::uint32_t step = e2 >= 0 ? (1u << 31) : 1220703125u;  // 2^31 or 5^13
  const int step_power = e2 >= 0 ? 31 : 13;
  while (scale >= step_power) {
    big.mul(step);
    scale -= step_power;
  }
  std::uint32_t rest = 1;
  for (int i = 0; i < scale; ++i) rest *= e2 >= 0 ? 2u : 5u;
  big.mul(rest);
  char digits[780] = {};
  const int len = detail::decimal_digits(big, digits);
  // Decimal exponent of the first digit.
  int exp10 = len - 1 - (e2 >= 0 ? 0 : -e2);

  // Round to `precision` significant digits, half to even on the exact tail.
  const int kPrecision = precision < 1 ? 1 : precision > 17 ? 17 : precision;
  int count = len < kPrecision ? len : kPrecision;
  if (len > kPrecision) {
    const char next = digits[kPrecision];
    bool tail = false;
    for (int i = kPrecision + 1; i < len && !tail; ++i) tail = digits[i] != '0';
    const bool odd = ((digits[kPrecision - 1] - '0') & 1) != 0;
    if (next > '5' || (next == '5' && (tail || odd))) {
      int i = kPrecision - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {  // 99..9 became 100..0
        digits[0] = '1';
        ++exp10;
      }
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;

  if (exp10 < -4 || exp10 >= kPrecision) {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      for (int i = 1; i < count; ++i) *p++ = digits[i];
    }
    *p++ = 'e';
    *p++ = exp10 < 0 ? '-' : '+';
    const int e = exp10 < 0 ? -exp10 : exp10;
    if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
    *p++ = static_cast<char>('0' + e / 10 % 10);
    *p++ = static_cast<char>('0' + e % 10);
  } else if (exp10 >= 0) {
    for (int i = 0; i <= exp10 || i < count; ++i) {
      if (i == exp10 + 1) *p++ = '.';
      *p++ = i < count ? digits[i] : '0';
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > exp10; --i) *p++ = '0';
    for (int i = 0; i < count; ++i) *p++ = digits[i];
  }
  *p = '\0';
  return static_cast<std::size_t>(p - buf);
}

}  // namespace vsi::cigre
