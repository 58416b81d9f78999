// Text traces for the cross-build tests. One call per line; every value is
// written as the 16 hex digits of its IEEE 754 bit pattern, so a trace reads
// back to the same bits on any C runtime (NaN payloads and signed zeros
// included). Input lines hold t, dt, in[0..5]; output lines out[0..5].
// Lines starting with '#' are comments.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vsi::trace {

inline constexpr int kInputFields = 8;   // t dt in[0] .. in[5]
inline constexpr int kOutputFields = 6;  // out[0] .. out[5]
inline constexpr int kHexDigits = 16;

// Writes the bit pattern of x as 16 lower-case hex digits at p; returns the
// position after them.
inline char* put_hex(char* p, double x) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t v = std::bit_cast<std::uint64_t>(x);
  for (int i = kHexDigits - 1; i >= 0; --i) {
    p[i] = kDigits[v & 0xfu];
    v >>= 4;
  }
  return p + kHexDigits;
}

// Writes `count` values separated by spaces and a final '\n'; returns the
// position after the line. The buffer needs count * 17 bytes.
inline char* put_line(char* p, const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    p = put_hex(p, values[i]);
    *p++ = i + 1 < count ? ' ' : '\n';
  }
  return p;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Result of parsing one line.
enum class Parse { kValues, kSkip, kBadField, kTooFew, kTooMany };

// Parses `count` hex fields separated by blanks from [p, end). Comment and
// blank lines give kSkip. On kBadField, *bad is the 0-based field index.
inline Parse parse_line(const char* p, const char* end, double* values, int count, int* bad) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (p != end && blank(*p)) ++p;
  if (p == end || *p == '#') return Parse::kSkip;
  for (int field = 0; field < count; ++field) {
    while (p != end && blank(*p)) ++p;
    if (p == end) return Parse::kTooFew;
    std::uint64_t v = 0;
    int digits = 0;
    while (p != end && !blank(*p)) {
      const int d = hex_value(*p);
      if (d < 0 || digits == kHexDigits) {
        *bad = field;
        return Parse::kBadField;
      }
      v = (v << 4) | static_cast<std::uint64_t>(d);
      ++digits;
      ++p;
    }
    if (digits != kHexDigits) {
      *bad = field;
      return Parse::kBadField;
    }
    values[field] = std::bit_cast<double>(v);
  }
  while (p != end && blank(*p)) ++p;
  return p == end ? Parse::kValues : Parse::kTooMany;
}

}  // namespace vsi::trace
