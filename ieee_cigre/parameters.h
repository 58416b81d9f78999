// The model's parameters: the block's gains, per-unit bases and soft-start
// length, each a real64_T set at t = 0, its default the block's own value.
// The parameter buffer holds them as seven doubles in this order.
#pragma once

#include <cstddef>
#include <cstring>

#include "block/core.h"
#include "ieee_cigre/number_text.h"

namespace vsi::cigre {

struct ParameterRule {
  double BlockState::*field;  // the record's field it sets
  const char* name;
  const char* group;
  const char* description;
  const char* unit;
  double min;     // smallest accepted value
  double max;     // largest accepted value
  bool positive;  // a value of 0 or less is refused as "not positive"
};

inline constexpr ParameterRule kParameters[] = {
    {&BlockState::K11, "K11", "Gains", "state-feedback gain on the inductor current iL", "pu/pu",
     -1e6, 1e6, false},
    {&BlockState::K12, "K12", "Gains", "state-feedback gain on the capacitor voltage vc", "pu/pu",
     -1e6, 1e6, false},
    {&BlockState::K13, "K13", "Gains", "feedback gain on the previous control action ukm1", "pu/pu",
     -1e6, 1e6, false},
    {&BlockState::K1, "K1", "Gains", "gain on the integrator state vk", "pu/pu", -1e6, 1e6, false},
    {&BlockState::Vbase, "Vbase", "Per-unit bases",
     "voltage base: vref, vc and uk are per unit of it", "V", 1e-3, 1e7, true},
    {&BlockState::Ibase, "Ibase", "Per-unit bases", "current base: iL is per unit of it", "A", 1e-3,
     1e7, true},
    {&BlockState::Tiempo, "Tiempo", "Soft start",
     "soft-start length: the reference is scaled by t*fr/Tiempo during the first 0.12 s",
     "reference periods", 1e-3, 1e6, true},
};

inline constexpr int kParameterCount = static_cast<int>(std::size(kParameters));

// The default of parameter i: the block's own load value.
constexpr double default_of(int i) {
  return load_values().*kParameters[i].field;
}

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

// Checks the parameter buffer: every value must be a number within its
// rule's range (which also refuses NaN, infinities and, for the bases and
// the soft-start length, zero and negative values). Returns the index of
// the first refused parameter and writes why into `message`, or returns -1.
inline int check_parameters(const void* buffer, char* message, std::size_t size) {
  for (int i = 0; i < kParameterCount; ++i) {
    const ParameterRule& rule = kParameters[i];
    const double v = parameter_value(buffer, i);
    if (v >= rule.min && v <= rule.max) continue;
    const char* why = v - v != 0.0                ? "it is not a finite number"
                      : rule.positive && v <= 0.0 ? "it must be positive"
                                                  : "it is out of range";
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
