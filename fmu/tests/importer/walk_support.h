// What the test importer's walks share: the variables' value references,
// a failure list, the synthetic inputs, refusal checks and the reference
// the FMU is compared with (the library called on the block's grid).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "block/core.h"
#include "block/start_record.h"
#include "fmu/tests/importer/driver.h"

namespace vsi::fmu::testing {

constexpr std::uint32_t kInputVrs[6] = {1, 2, 3, 4, 5, 6};
constexpr std::uint32_t kOutputVrs[6] = {7, 8, 9, 10, 11, 12};
constexpr double kDt = 1e-6;
constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Failures {
 public:
  void expect(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  bool any() const { return !text_.empty(); }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

inline bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

inline std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Synthetic measurements of two different operating points, the same for
// the FMU and the reference; variant 2 is the inverter at rest (no
// reference, nothing measured: the gates switch at half duty for ever).
inline void inputs_for(int variant, double t, double in[6]) {
  if (variant == 2) {
    const double rest[6] = {50.0, 0.0, 10e3, 400.0, 0.0, 0.0};
    std::memcpy(in, rest, sizeof rest);
  } else if (variant == 0) {
    const double w = 2.0 * kPi * 50.0;
    in[0] = 50.0;
    in[1] = 311.0 * std::sin(w * t);
    in[2] = 10e3;
    in[3] = 400.0;
    in[4] = 300.0 * std::sin(w * t - 0.1);
    in[5] = 20.0 * std::cos(w * t);
  } else {
    const double w = 2.0 * kPi * 60.0;
    in[0] = 60.0;
    in[1] = 280.0 * std::sin(w * t);
    in[2] = 16e3;
    in[3] = 380.0;
    in[4] = 250.0 * std::sin(w * t + 0.2);
    in[5] = 35.0 * std::cos(w * t - 0.3);
  }
}

// Messages since the last take, for a failure text.
inline std::string joined(const std::vector<std::string>& m) {
  std::string s;
  for (const auto& line : m) s += (s.empty() ? "" : " | ") + line;
  return s.empty() ? "(no message)" : s;
}

// Expects one refusal: the call failed and the logger got a message that
// contains every word of `words`.
inline void expect_refused_with(Failures& f, const std::vector<std::string>& m, bool call_ok,
                                const std::string& what, std::initializer_list<const char*> words) {
  if (call_ok) {
    f.expect(false, what + ": the FMU accepted it");
    return;
  }
  if (m.empty()) {
    f.expect(false, what + ": refused, but nothing was logged");
    return;
  }
  for (const char* w : words) {
    f.expect(m.back().find(w) != std::string::npos,
             what + ": the message does not name '" + w + "': " + m.back());
  }
}
inline void expect_refused(Failures& f, Driver& d, bool call_ok, const std::string& what,
                           std::initializer_list<const char*> words) {
  expect_refused_with(f, d.take_messages(), call_ok, what, words);
}

// The library called on the block's grid, as the FMU promises: call k at
// start + k*dt with exactly dt, each on the inputs held since the last
// communication point; out[] holds the last call's outputs.
struct Reference {
  BlockState rec = vsi::kStartRecord;  // the build's start values
  double start = 0.0;
  double dt = kDt;
  std::uint64_t calls = 0;
  double out[6] = {};

  // The calls before grid point k.
  void advance_to(std::uint64_t k, const double* in) {
    for (; calls < k; ++calls) {
      vsi::step(rec, start + static_cast<double>(calls) * dt, dt, in, out);
    }
  }
  double time() const { return start + static_cast<double>(calls) * dt; }
};

// Grid points a step of h = n*dt moves on.
inline std::uint64_t whole_steps(double h, double dt) {
  return static_cast<std::uint64_t>(std::llround(h / dt));
}

}  // namespace vsi::fmu::testing
