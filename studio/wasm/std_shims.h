// What the C++20 library of Debian's emscripten (libc++ of LLVM 14) lacks and the bench's
// sources use, force-included into every source of the WebAssembly build only:
//   std::bit_cast                 the compiler's __builtin_bit_cast, which it is everywhere
//   std::from_chars for a double  strtod over the same characters, refusing what from_chars
//                                 refuses (leading space or '+', hexadecimal), leaving the value
//                                 alone when out of range, as from_chars does; both round
//                                 correctly, so they give the same double
//   std::to_chars for a double     the shortest digits that read back (fmt's, as exact as the
//                                 standard's) in the shorter of fixed and exponent form, fixed
//                                 on a tie (fixed form of a large integer: its exact digits); with
//                                 a format and a precision, snprintf's %.*g /
//                                 %.*e / %.*f, which round exactly in every C library
#pragma once

#ifdef __cplusplus
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <version>

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

inline from_chars_result from_chars(const char* first, const char* last, double& value) {
  const std::string text(first, last);
  const char* s = text.c_str();
  const char* digits = s + (*s == '-' ? 1 : 0);
  const bool refused = *s == '\0' || *s == '+' || *s == ' ' || *s == '\t' || *s == '\n' ||
                       *s == '\r' || *s == '\f' || *s == '\v' ||
                       (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'));
  if (refused) return {first, errc::invalid_argument};
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (end == s) return {first, errc::invalid_argument};
  const char* ptr = first + (end - s);
  // strtod says ERANGE for a subnormal result too, which from_chars gives.
  if (errno == ERANGE && (v == 0.0 || v - v != 0.0)) return {ptr, errc::result_out_of_range};
  value = v;
  return {ptr, errc{}};
}

inline to_chars_result vsi_shim_put(char* first, char* last, const std::string& text) {
  if (static_cast<std::size_t>(last - first) < text.size()) {
    return {last, errc::value_too_large};
  }
  for (const char c : text) *first++ = c;
  return {first, errc{}};
}

inline to_chars_result to_chars(char* first, char* last, double value) {
  std::string s = fmt::format("{}", value);
  std::string sign;
  if (!s.empty() && s[0] == '-') sign = "-", s.erase(0, 1);
  if (s == "inf" || s == "nan") return vsi_shim_put(first, last, sign + s);
  // value = 0.D × 10^E with D the shortest digits, no leading or trailing zeros.
  int exp10 = 0;
  if (const std::size_t e = s.find('e'); e != std::string::npos) {
    exp10 = std::atoi(s.c_str() + e + 1);
    s.erase(e);
  }
  std::string digits;
  int point = -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      point = static_cast<int>(digits.size());
    } else {
      digits += s[i];
    }
  }
  if (point < 0) point = static_cast<int>(digits.size());
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  if (lead == digits.size()) return vsi_shim_put(first, last, sign + "0");
  digits.erase(0, lead);
  point -= static_cast<int>(lead);
  while (digits.back() == '0') digits.pop_back();
  const int e = point + exp10;
  const int n = static_cast<int>(digits.size());
  std::string fixed;
  if (e <= 0) {
    fixed = "0." + std::string(static_cast<std::size_t>(-e), '0') + digits;
  } else if (e > n) {
    // An integer whose shortest digits end before its units: fixed form writes its exact
    // digits.
    char buf[512];
    const int len = std::snprintf(buf, sizeof buf, "%.0f", value < 0.0 ? -value : value);
    fixed.assign(buf, static_cast<std::size_t>(len));
  } else if (e == n) {
    fixed = digits;
  } else {
    fixed = digits.substr(0, static_cast<std::size_t>(e)) + "." +
            digits.substr(static_cast<std::size_t>(e));
  }
  std::string sci = digits.substr(0, 1);
  if (n > 1) sci += "." + digits.substr(1);
  const int x = e - 1;
  sci += x < 0 ? "e-" : "e+";
  const int ax = x < 0 ? -x : x;
  if (ax < 10) sci += '0';
  sci += std::to_string(ax);
  return vsi_shim_put(first, last, sign + (sci.size() < fixed.size() ? sci : fixed));
}

inline to_chars_result to_chars(char* first, char* last, double value, chars_format format,
                                int precision) {
  const char* conversion = format == chars_format::fixed        ? "%.*f"
                           : format == chars_format::scientific ? "%.*e"
                                                                : "%.*g";
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, conversion, precision, value);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return {last, errc::value_too_large};
  return vsi_shim_put(first, last, std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace std
#endif
