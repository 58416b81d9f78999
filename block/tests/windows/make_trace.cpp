// Writes the input trace of the cross-build equality test. The block (the
// Linux library) runs in closed loop with a model of the inverter's bridge
// and LC filter, so the trace carries the measurements a real run would
// produce; on top of that it changes the switching frequency and the step
// length, drops the DC link to 0 V and puts NaN and infinities into t, dt
// and every input. The same trace is then replayed through each build.
//
// usage: vsi_make_trace [--calls N] LIBRARY OUT
//   --calls N  stop after the first N calls of the scenario
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "block/step.h"
#include "block/tests/windows/trace_format.h"
#include "host/loader/private_module.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deterministic pseudo-random numbers (splitmix64), the same on every run.
class Random {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  double symmetric() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }

 private:
  std::uint64_t state_ = 0x5eed5eed5eedull;
};

// Full bridge with an LC filter and a resistive load, integrated with the
// block's own step length (semi-implicit Euler).
struct Plant {
  double L = 0.3e-3;    // filter inductance [H]
  double RL = 0.1;      // inductor resistance [ohm]
  double C = 50e-6;     // filter capacitance [F]
  double Rload = 20.0;  // load [ohm]
  double vc = 0.0;      // capacitor voltage [V]
  double iL = 0.0;      // inductor current [A]

  void advance(double gate1, double gate2, double vdc, double h) {
    const double vbridge = (gate1 - gate2) * vdc;
    iL += h * (vbridge - vc - RL * iL) / L;
    vc += h * (iL - vc / Rload) / C;
  }
};

// Operating conditions of a stretch of the trace.
struct Conditions {
  double fr = 50.0;          // reference frequency [Hz]
  double amplitude = 311.0;  // reference amplitude [V]
  double fs = 10e3;          // switching frequency [Hz]
  double dt = 1e-6;          // step length [s]
  double vdc = 400.0;        // DC link [V]
  double noise = 0.5;        // measurement noise amplitude [V] (and [A] / 10)
};

// Index of each field in a trace line.
enum Field { kT = 0, kDt, kFr, kVref, kFs, kVdc, kVc, kIL };

class Scenario {
 public:
  Scenario(const std::string& library, std::FILE* out, std::size_t limit)
      : module_(library), out_(out), limit_(limit) {}

  bool full() const { return calls_ >= limit_; }
  std::size_t calls() const { return calls_; }
  double t() const { return t_; }
  void set_time(double t) { t_ = t; }
  Conditions& conditions() { return c_; }
  Random& random() { return random_; }

  // `n` closed-loop calls; `edit` may change the line before each call.
  template <typename Edit>
  void run(std::size_t n, Edit edit) {
    for (std::size_t k = 0; k < n && !full(); ++k) {
      std::array<double, vsi::trace::kInputFields> line{};
      line[kT] = t_;
      line[kDt] = c_.dt;
      line[kFr] = c_.fr;
      line[kVref] = c_.amplitude * std::sin(2.0 * kPi * c_.fr * t_);
      line[kFs] = c_.fs;
      line[kVdc] = c_.vdc;
      line[kVc] = plant_.vc + c_.noise * random_.symmetric();
      line[kIL] = plant_.iL + 0.1 * c_.noise * random_.symmetric();
      edit(line, k);
      call(line);
    }
  }
  void run(std::size_t n) {
    run(n, [](auto&, std::size_t) {});
  }

  // Runs calls until the carrier counts down. A new switching frequency or
  // step length takes effect there: a counter that is counting up past the
  // new peak count would never meet a peak again and stop the carrier.
  void until_counting_down() {
    while (mirror_.direccion != -1 && !full()) run(1);
  }
  void switch_to(double fs, double dt) {
    until_counting_down();
    c_.fs = fs;
    c_.dt = dt;
  }

  // Statistics of the closed loop since the last reset, for the summary.
  void reset_stats() {
    error_sq_ = 0.0;
    error_n_ = 0;
    max_uk_ = 0.0;
    uk_nan_ = false;
    peaks_ = 0;
  }
  std::size_t peaks() const { return peaks_; }
  double rms_error() const {
    return error_n_ != 0 ? std::sqrt(error_sq_ / static_cast<double>(error_n_)) : 0.0;
  }
  // Largest |out[2]| (the control action), or NaN if it was NaN at times.
  double max_uk() const { return uk_nan_ ? kNaN : max_uk_; }

 private:
  void call(const std::array<double, vsi::trace::kInputFields>& line) {
    std::array<double, 6> out{};
    module_.simuser()(line[kT], line[kDt], line.data() + 2, out.data());
    // The same step on a state of our own, to see where the carrier is.
    std::array<double, 6> unused{};
    vsi::block_step(mirror_, line[kT], line[kDt], line.data() + 2, unused.data());
    if (mirror_.calculo_u == 1) ++peaks_;
    char text[vsi::trace::kInputFields * 17];
    char* end = vsi::trace::put_line(text, line.data(), vsi::trace::kInputFields);
    const auto len = static_cast<std::size_t>(end - text);
    if (std::fwrite(text, 1, len, out_) != len) throw Error("cannot write the trace");
    // The plant sees the gates of this call over one nominal step; the
    // model's own state stays finite whatever the block puts out.
    plant_.advance(out[0], out[1], c_.vdc, c_.dt);
    if (!std::isfinite(plant_.vc) || !std::isfinite(plant_.iL)) plant_.vc = plant_.iL = 0.0;
    const double ref = c_.amplitude * std::sin(2.0 * kPi * c_.fr * t_);
    error_sq_ += (ref - plant_.vc) * (ref - plant_.vc);
    ++error_n_;
    max_uk_ = std::max(max_uk_, std::fabs(out[2]));
    if (std::isnan(out[2])) uk_nan_ = true;
    t_ += c_.dt;
    ++calls_;
  }

  vsi::host::PrivateModule module_;
  std::FILE* out_;
  std::size_t limit_;
  std::size_t calls_ = 0;
  double t_ = 0.0;
  Conditions c_;
  Plant plant_;
  Random random_;
  double error_sq_ = 0.0;
  std::size_t error_n_ = 0;
  double max_uk_ = 0.0;
  bool uk_nan_ = false;
  std::size_t peaks_ = 0;
  vsi::BlockState mirror_{};
};

// Prints one line of the summary for the stretch that ended now: its
// length, the rms deviation of the capacitor voltage from the reference and
// the largest control action.
void report(Scenario& s, std::size_t& last, const char* what) {
  std::printf(
      "  %8zu calls  %s\n            (%zu carrier peaks, rms error %.1f V, max |uk| %.3g pu)\n",
      s.calls() - last, what, s.peaks(), s.rms_error(), s.max_uk());
  last = s.calls();
  s.reset_stats();
}

void write_scenario(Scenario& s) {
  std::size_t last = 0;
  Conditions& c = s.conditions();
  const double specials[] = {kNaN, kInf, -kInf};

  // 1. Closed loop from rest: soft start, then steady state at 50 Hz.
  s.run(150'000);
  report(s, last, "closed loop from rest, fs 10 kHz, dt 1 us: soft start");
  s.run(350'000);
  report(s, last, "closed loop, steady state");

  // 2. Switching frequency and step length change between calls (the gains
  // keep the loop stable for control periods near 100 us).
  struct Setting {
    double fs, dt;
    std::size_t calls;
  };
  const Setting settings[] = {{11e3, 1e-6, 30'000},    {9e3, 1e-6, 30'000},
                              {10e3, 2e-6, 30'000},    {10e3, 0.5e-6, 30'000},
                              {9.5e3, 0.5e-6, 20'000}, {10e3, 1e-6, 20'000}};
  for (const Setting& st : settings) {
    s.switch_to(st.fs, st.dt);
    s.run(st.calls);
  }
  // A switching frequency falling from 11 to 9 kHz: Ncont grows by one
  // every few hundred calls.
  s.switch_to(11e3, 1e-6);
  s.run(30'000,
        [](auto& line, std::size_t k) { line[kFs] = 11e3 - 2e3 * static_cast<double>(k) / 30e3; });
  s.switch_to(10e3, 1e-6);
  s.run(20'000);
  report(s, last, "switching frequency 8 to 11 kHz, dt 0.5, 1 and 2 us");

  // 3. DC link at 350 V, reference frequency changes, and a second run in
  // the same module (time back to 0: the soft start again).
  c.vdc = 350.0;
  s.run(20'000);
  c.vdc = 400.0;
  s.set_time(0.0);
  c.fr = 60.0;
  s.run(20'000);
  c.fr = 0.0;  // Tr infinite during the soft start
  s.run(5'000);
  c.fr = 50.0;
  s.run(40'000);
  report(s, last, "DC link 350 V, reference frequency 60 Hz and 0 Hz, time back to 0");

  // 4. Signed zeros and subnormals in the reference and measurements.
  const double tiny[] = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308};
  s.run(20'000, [&](auto& line, std::size_t k) {
    line[kVref] = tiny[k % std::size(tiny)];
    if (k % 97 == 0) line[kVc] = tiny[(k / 97) % std::size(tiny)];
    if (k % 89 == 0) line[kIL] = tiny[(k / 89) % std::size(tiny)];
  });
  s.run(20'000);
  report(s, last, "signed zeros and subnormals in the reference and measurements");

  // 5. Non-finite values that leave the loop running: t (but -inf), and the
  // reference frequency outside the soft start (time moved on by five
  // reference periods, past the soft start).
  s.set_time(s.t() + 0.1);
  for (double v : specials) {
    if (!(v < 0)) s.run(500, [&](auto& line, std::size_t) { line[kT] = v; });
    s.run(5'000);
    s.run(500, [&](auto& line, std::size_t) { line[kFr] = v; });
    s.run(5'000);
  }
  report(s, last, "NaN and +inf in t; NaN and +-inf in the reference frequency");

  // 6. Switching frequency and step length out of range for 40 calls each,
  // starting while the carrier counts down, so that it meets its peak again.
  const double bad_fs[] = {0.0, kNaN, kInf, -kInf, -10e3, 1e300, 1e-300};
  const double bad_dt[] = {0.0, kNaN, kInf, -kInf, -1e-6, 5e-324};
  for (double v : bad_fs) {
    s.until_counting_down();
    s.run(40, [&](auto& line, std::size_t) { line[kFs] = v; });
    s.run(5'000);
  }
  for (double v : bad_dt) {
    s.until_counting_down();
    s.run(40, [&](auto& line, std::size_t) { line[kDt] = v; });
    s.run(5'000);
  }
  report(s, last, "fs 0, NaN, +-inf, -10 kHz, 1e300, 1e-300; dt 0, NaN, +-inf, -1 us, subnormal");

  // 7. What the loop, with no anti-windup, may not come back from: the DC
  // link at 0 V and non-finite, valid settings outside the loop's stable
  // range, and huge measurements.
  for (double v : {0.0, kNaN, kInf, -kInf}) {
    s.run(300, [&](auto& line, std::size_t) { line[kVdc] = v; });
    s.run(5'000);
  }
  s.switch_to(1.6e3, 5e-6);  // Ncont 124, not 125
  s.run(5'000);
  s.switch_to(50e3, 10e-6);  // Ncont 2, a peak every 4 calls
  s.run(2'000);
  s.switch_to(10e3, 1e-6);
  s.run(10'000);
  s.run(2'000, [&](auto& line, std::size_t k) {
    if (k % 3 == 0) line[kVc] = k % 2 == 0 ? 1e300 : -1e300;
    if (k % 5 == 0) line[kIL] = k % 2 == 0 ? -1e300 : 1e300;
  });
  s.run(5'000);
  report(s, last,
         "DC link 0 V, NaN, +-inf; fs 1.6 kHz at dt 5 us (Ncont 124), 50 kHz at 10 us (Ncont 2); "
         "+-1e300 measurements");

  // 8. Non-finite values that stay in the integrator for good: the
  // reference, the measurements, t = -inf and the reference frequency
  // during the soft start. Everything after them carries NaN or infinity.
  struct Injection {
    Field field;
    double value;
    bool soft_start;
  };
  const Injection tail[] = {{kVref, kInf, false}, {kVc, kNaN, false},    {kIL, -kInf, false},
                            {kVref, kNaN, false}, {kVref, -kInf, false}, {kVc, kInf, false},
                            {kVc, -kInf, false},  {kIL, kNaN, false},    {kIL, kInf, false},
                            {kFr, kNaN, true},    {kFr, kInf, true},     {kFr, -kInf, true},
                            {kT, -kInf, false}};
  for (const Injection& inj : tail) {
    if (inj.soft_start) s.set_time(0.05);
    s.run(300, [&](auto& line, std::size_t) { line[inj.field] = inj.value; });
    s.run(1'000);
  }
  s.run(1'000, [&](auto& line, std::size_t k) {
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = specials[(k + i) % 3];
  });
  // Arbitrary bit patterns in every field: NaN payloads, subnormals, anything.
  s.run(20'000, [&](auto& line, std::size_t) {
    for (double& v : line) v = std::bit_cast<double>(s.random().next());
  });
  report(s, last,
         "NaN and +-inf in the reference, measurements and all fields at once; random bits");
}

std::size_t parse_calls(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || v == 0) {
    throw Error(std::string("--calls needs a positive whole number, got '") + text + "'");
  }
  return static_cast<std::size_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> files;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--calls") {
        if (i + 1 >= argc) throw Error("--calls needs a value");
        limit = parse_calls(argv[++i]);
      } else if (a.size() > 1 && a[0] == '-') {
        throw Error("unknown option '" + a + "'");
      } else {
        files.push_back(a);
      }
    }
    if (files.size() != 2) throw Error("expected LIBRARY and OUT");
  } catch (const Error& e) {
    std::fprintf(stderr, "vsi_make_trace: %s\nusage: vsi_make_trace [--calls N] LIBRARY OUT\n",
                 e.what());
    return 2;
  }
  const std::string tmp = files[1] + ".part";
  std::FILE* out = nullptr;
  try {
    out = std::fopen(tmp.c_str(), "wb");
    if (out == nullptr) {
      throw Error("cannot create '" + tmp + "': " + std::strerror(errno));
    }
    std::fputs("# t dt in[0..5]: IEEE 754 bit patterns in hex, one simuser call per line\n", out);
    Scenario s(files[0], out, limit);
    std::printf("trace %s:\n", files[1].c_str());
    write_scenario(s);
    const bool ok = std::fclose(out) == 0;
    out = nullptr;
    if (!ok || std::rename(tmp.c_str(), files[1].c_str()) != 0) {
      throw Error("cannot write '" + files[1] + "'");
    }
    std::printf("  %8zu calls in total\n", s.calls());
    return 0;
  } catch (const std::exception& e) {
    if (out != nullptr) std::fclose(out);
    std::remove(tmp.c_str());
    std::fprintf(stderr, "vsi_make_trace: %s\n", e.what());
    return 1;
  }
}
