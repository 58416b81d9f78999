// The model's parameters: the block's gains, per-unit bases and soft-start
// length (block/contract.h), each a real64_T set at t = 0, its default the
// block's own value. The parameter buffer holds them as seven doubles in
// the contract's order.
#pragma once

#include <cstddef>
#include <cstring>

#include "block/contract.h"
#include "block/core.h"
#include "ieee_cigre/number_text.h"

namespace vsi::cigre {

// The parameters are the block's, in the contract's order (block/contract.h).
using vsi::kParameterCount;
using vsi::kParameters;
using vsi::ParameterInfo;

// Parameter i from the simulator's buffer (seven doubles, in table order).
inline double parameter_value(const void* buffer, int i) {
  double v = 0.0;
  std::memcpy(
      &v, static_cast<const unsigned char*>(buffer) + sizeof(double) * static_cast<std::size_t>(i),
      sizeof v);
  return v;
}

// Appends text to a NUL-ended buffer of `size` bytes, cutting it short if
// it does not fit.
class TextBuffer {
 public:
  TextBuffer(char* buf, std::size_t size) : p_(buf), end_(buf + size - 1) { *p_ = '\0'; }
  TextBuffer& operator<<(const char* text) {
    while (*text != '\0' && p_ != end_) *p_++ = *text++;
    *p_ = '\0';
    return *this;
  }
  // x with 17 significant digits: the exact value.
  TextBuffer& operator<<(double x) { return number(x, 17); }
  // x with `precision` significant digits.
  TextBuffer& number(double x, int precision) {
    char text[kNumberTextSize];
    number_text(x, text, precision);
    return *this << static_cast<const char*>(text);
  }

 private:
  char* p_;
  char* end_;
};

// Checks the parameter buffer with the contract's verdict for each value
// (which refuses NaN, infinities and values outside the parameter's range,
// so zero and negative bases). Returns the index of the first refused
// parameter and writes why into `message`, or returns -1.
inline int check_parameters(const void* buffer, char* message, std::size_t size) {
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterInfo& rule = kParameters[i];
    const double v = parameter_value(buffer, i);
    const char* why = vsi::parameter_fault(i, v);
    if (why == nullptr) continue;
    TextBuffer(message, size) << "parameter " << rule.name << " = " << v << " is refused: " << why
                              << " (accepted: " << rule.min << " to " << rule.max << " "
                              << rule.unit << ")";
    return i;
  }
  return -1;
}

// The record's parameters from the buffer, which check_parameters accepted.
inline void apply_parameters(BlockState& s, const void* buffer) {
  for (int i = 0; i < kParameterCount; ++i) s.*kParameters[i].field = parameter_value(buffer, i);
}

}  // namespace vsi::cigre
