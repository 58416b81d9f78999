// The ngspice co-simulation: the grid contract, the physics against the exact solution of the
// LC filter under a piecewise-constant drive, and how failures and ngspice's console output
// reach the user. (The closed loop with the block, on both engines: bench/run/tests.)
#include "bench/ngspice/cosim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vsi::bench::ngspice {
namespace {

// A log file of this test process alone (builds of several trees may run these tests at once).
std::string private_log(const char* what) {
  return (std::filesystem::temp_directory_path() /
          ("vsi-cosim-" + std::string(what) + "-" + std::to_string(::getpid()) + ".log"))
      .string();
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kL = 250e-6, kC = 70e-6;

// The filter state [iL, vc] under L, rL, C and a load conductance G, advanced exactly over one
// step of constant bridge voltage v: x(t + dt) = Phi x(t) + Gamma v, both read off the matrix
// exponential of the augmented system [[A, B], [0, 0]] * dt.
struct ExactFilter {
  double L, rL, C;
  using M3 = std::array<std::array<double, 3>, 3>;

  static M3 mul(const M3& a, const M3& b) {
    M3 c{};
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  }

  M3 step_matrix(double G, double dt) const {
    M3 m{};
    m[0][0] = -rL / L * dt;
    m[0][1] = -1.0 / L * dt;
    m[0][2] = 1.0 / L * dt;
    m[1][0] = 1.0 / C * dt;
    m[1][1] = -G / C * dt;
    // Scaling and squaring with a Taylor series: exact to rounding at this small a norm.
    const int squarings = 10;
    for (auto& row : m)
      for (double& x : row) x = std::ldexp(x, -squarings);
    M3 e{}, term{};
    for (std::size_t i = 0; i < 3; ++i) e[i][i] = term[i][i] = 1.0;
    for (int n = 1; n < 20; ++n) {
      term = mul(term, m);
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
          term[i][j] /= n;
          e[i][j] += term[i][j];
        }
    }
    for (int s = 0; s < squarings; ++s) e = mul(e, e);
    return e;
  }
};

// The shipped default netlist with the parameters the bench would define.
Deck filter_deck(double rL = 0.0) {
  Deck deck = shipped_netlist("default");
  deck.params = {{"L", kL}, {"rL", rL}, {"C", kC}};
  return deck;
}

Deck rectifier_deck(double rL = 0.0) {
  Deck deck = shipped_netlist("rectifier");
  deck.params = {{"L", kL}, {"rL", rL}, {"C", kC}};
  return deck;
}

using DriveFn = std::function<Drive(std::int64_t)>;

struct Trace {
  std::vector<Sample> samples;
  Stats stats;
};

Trace run_open_loop(const Deck& deck, double dt, std::int64_t points, const DriveFn& drive) {
  Trace trace;
  Config config;
  config.deck = deck;
  config.dt = dt;
  config.points = points;
  trace.stats = run(config, [&](const Sample& s) {
    trace.samples.push_back(s);
    return drive(s.k);
  });
  return trace;
}

// Unipolar sine-triangle PWM of a 50 Hz sine at 10 kHz, as the block's gates would give it,
// ramped up over the first 20 ms.
Drive pwm_drive(std::int64_t k, double dt, double g_load) {
  const double t = static_cast<double>(k) * dt;
  const double m = 0.75 * std::min(1.0, t / 0.02) * std::sin(2.0 * kPi * 50.0 * t);
  const double phase = std::fmod(t * 10e3, 1.0);
  const double carrier = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
  return {m > carrier ? 400.0 : m < -carrier ? -400.0 : 0.0, g_load};
}

// The co-simulated filter follows the exact response to a bridge voltage held over each whole
// step: the value from the call at t_k acts from t_k to t_k + dt, not half a step late or as a
// ramp (what the trapezoidal rule alone makes of a step in a source).
TEST(Cosim, FilterFollowsTheExactPiecewiseConstantResponse) {
  struct Case {
    const char* name;
    double rL;
    DriveFn drive;
  };
  const double dt = 1e-6;
  const std::int64_t points = 4000;
  const std::vector<Case> cases = {
      {"step into the open filter (undamped)", 0.0,
       [](std::int64_t) {
         return Drive{100.0, 0.0};
       }},
      {"pulses of both signs into 4.84 ohm with rL", 0.05,
       [](std::int64_t k) {
         const std::int64_t p = k % 97;
         return Drive{p >= 13 && p < 42 ? 400.0 : p >= 60 && p < 71 ? -400.0 : 0.0, 1.0 / 4.84};
       }},
      {"a new value every step, load open -> 4.84 ohm -> open", 0.0,
       [dt](std::int64_t k) {
         const double v = 311.0 * std::sin(2.0 * kPi * 500.0 * static_cast<double>(k) * dt);
         return Drive{v, k >= 1500 && k < 3100 ? 1.0 / 4.84 : 0.0};
       }},
      {"PWM with a load step", 0.0,
       [dt](std::int64_t k) { return pwm_drive(k, dt, k >= 2000 ? 1.0 / 4.84 : 0.0); }},
  };
  const ExactFilter::M3 none{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace trace = run_open_loop(filter_deck(c.rL), dt, points, c.drive);
    ASSERT_EQ(trace.samples.size(), static_cast<std::size_t>(points));
    const ExactFilter f{kL, c.rL, kC};
    double il = 0.0, vc = 0.0, g = -1.0;
    ExactFilter::M3 e = none;
    double peak_i = 0.0, peak_v = 0.0, err_i = 0.0, err_v = 0.0;
    for (std::int64_t k = 0; k < points; ++k) {
      const Sample& s = trace.samples[static_cast<std::size_t>(k)];
      peak_i = std::max(peak_i, std::fabs(il));
      peak_v = std::max(peak_v, std::fabs(vc));
      err_i = std::max(err_i, std::fabs(s.iL - il));
      err_v = std::max(err_v, std::fabs(s.vc - vc));
      const Drive d = c.drive(k);
      if (d.g_load != g) e = f.step_matrix(g = d.g_load, dt);
      const double next_il = e[0][0] * il + e[0][1] * vc + e[0][2] * d.v_bridge;
      vc = e[1][0] * il + e[1][1] * vc + e[1][2] * d.v_bridge;
      il = next_il;
    }
    EXPECT_LT(err_i, 5e-4 * peak_i) << "peak " << peak_i << " A";
    EXPECT_LT(err_v, 5e-4 * peak_v) << "peak " << peak_v << " V";
  }
}

// On the rectifier load ngspice needs time points between the grid points and throws steps
// away, yet the controller is called exactly once per grid point, in order, with the circuit
// as it is at t_k: the same circuit on a grid twice as fine, under the same drive, has the same
// state at the common grid points.
TEST(Cosim, ControllerSeesEveryGridPointOnceAndNothingElse) {
  const double dt = 1e-6;
  const std::int64_t points = 40000;
  const DriveFn coarse_drive = [dt](std::int64_t k) { return pwm_drive(k, dt, 0.0); };
  // rL damps the filter's resonance, which the open-loop drive would otherwise ring up.
  const Trace coarse = run_open_loop(rectifier_deck(0.2), dt, points, coarse_drive);
  ASSERT_EQ(coarse.samples.size(), static_cast<std::size_t>(points));
  for (std::int64_t k = 0; k < points; ++k) {
    const Sample& s = coarse.samples[static_cast<std::size_t>(k)];
    ASSERT_EQ(s.k, k);
    ASSERT_EQ(s.t, static_cast<double>(k) * dt);
  }
  EXPECT_EQ(coarse.stats.grid_points, points);
  EXPECT_GT(coarse.stats.accepted_points, points);  // points between the grid points
  EXPECT_GT(coarse.stats.rejected_steps, 0);

  const Trace fine = run_open_loop(rectifier_deck(0.2), dt / 2.0, 2 * points,
                                   [&](std::int64_t k) { return coarse_drive(k / 2); });
  double peak_i = 0.0, err_i = 0.0, err_v = 0.0, err_io = 0.0;
  for (std::int64_t k = 0; k < points; ++k) {
    const Sample& c = coarse.samples[static_cast<std::size_t>(k)];
    const Sample& f = fine.samples[static_cast<std::size_t>(2 * k)];
    peak_i = std::max(peak_i, std::fabs(c.iL));
    err_i = std::max(err_i, std::fabs(c.iL - f.iL));
    err_v = std::max(err_v, std::fabs(c.vc - f.vc));
    err_io = std::max(err_io, std::fabs(c.io - f.io));
  }
  // A sample one step off would be off by the ripple slope times dt: 400 V / L * 1 us = 1.6 A.
  EXPECT_LT(err_i, 0.1) << "peak iL " << peak_i << " A";
  EXPECT_LT(err_v, 0.1);
  EXPECT_LT(err_io, 0.1);
}

// A small circuit of the required shape, plus `extra` lines.
Deck small_deck(const std::string& extra) {
  return parse_netlist(
      "small test circuit\nVbridge br 0 external\nLf br vc 1m\nCf vc 0 10u\n"
      "Vio vc ld 0\nRl ld 0 10\n" +
          extra,
      "small.cir", "");
}

Config small_config(const std::string& extra) {
  Config config;
  config.deck = small_deck(extra);
  config.dt = 1e-6;
  config.points = 2000;
  return config;
}

Drive square(const Sample& s) {
  return {s.k % 50 < 25 ? 100.0 : -100.0, 0.0};
}

std::string message_of(const Config& config) {
  try {
    run(config, square);
  } catch (const std::runtime_error& e) {  // NetlistError or SpiceError
    return e.what();
  }
  return "no error";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Errors that ngspice finds in a netlist, and failures during the run, come through as a
// SpiceError that names the netlist and carries ngspice's own words.
TEST(Cosim, NgspiceErrorsComeThroughWithItsMessage) {
  struct Case {
    const char* extra;
    std::vector<const char*> expected;
  };
  const std::vector<Case> cases = {
      {"D1 vc 0 nosuch", {"cannot load netlist small.cir", "nosuch", "could not find a valid"}},
      {"Bx vc 0 I=V(vc)*foo(1)", {"cannot load netlist small.cir", "no such function 'foo'"}},
      {"Xs vc 0 nosub", {"unknown subckt"}},
      // Two voltage sources in parallel: no operating point.
      {"Vx br 0 1", {"failed on netlist small.cir at t = 0 s", "singular matrix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string what = message_of(small_config(c.extra));
    for (const char* part : c.expected) EXPECT_NE(what.find(part), std::string::npos) << what;
  }
}

// Failure is what ngspice reports as an error, not a word inside its messages: a model named
// "derror" in a warning, a node named "error", a subcircuit "fatal".
TEST(Cosim, WordsInsideMessagesAreNoVerdict) {
  const Config config = small_config(
      "Dx vc error derror\nRe error 0 1meg\n.model derror d(is=1e-14 xyz=1)\n"
      ".subckt fatal a b\nRf a b 1meg\n.ends\nXf vc 0 fatal\n");
  Config logged = config;
  logged.log_path = private_log("words");
  EXPECT_EQ(run(logged, square).grid_points, config.points);
  EXPECT_NE(read_file(logged.log_path).find(".model derror"), std::string::npos);
  std::filesystem::remove(logged.log_path);
}

// A failure in the middle of the run: the run stops there and says where.
TEST(Cosim, FailureDuringTheRunSaysWhere) {
  // A source that has no value after 0.5 ms.
  const std::string what = message_of(small_config("Bx q 0 V = sqrt(0.0005 - time)\nRq q 0 1"));
  EXPECT_NE(what.find("failed on netlist small.cir at t = 0.000501 s, before the end of the run "
                      "at 0.001999 s"),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("out of range for sqrt"), std::string::npos) << what;
}

// ngspice's console output goes to the log file and not to the terminal, unless verbose.
TEST(Cosim, ConsoleGoesToTheLogUnlessVerbose) {
  const std::string log = private_log("console");
  Config config = small_config("");
  config.log_path = log;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run(config, square);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(read_file(log).find("Circuit: vsi-servo power stage: small test circuit"),
            std::string::npos);

  config.verbose = true;
  testing::internal::CaptureStderr();
  run(config, square);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ngspice: Circuit: vsi-servo power stage: small test circuit"),
            std::string::npos);

  // The log names itself in error messages.
  config = small_config("Vx br 0 1");
  config.log_path = log;
  EXPECT_NE(message_of(config).find("ngspice's output is in " + log), std::string::npos);
  std::filesystem::remove(log);

  config.log_path = "/nonexistent-dir/cosim.log";
  EXPECT_NE(message_of(config).find("cannot write the ngspice log '/nonexistent-dir/cosim.log'"),
            std::string::npos);
}

// ngspice is one instance per process: runs follow each other and repeat exactly, a run from
// inside a run is refused, and what the controller throws comes out of run() with ngspice
// left ready for the next run.
TEST(Cosim, OneRunAtATime) {
  const Config config = small_config("");
  std::vector<double> first, second;
  run(config, [&](const Sample& s) {
    first.push_back(s.vc);
    return square(s);
  });
  run(config, [&](const Sample& s) {
    second.push_back(s.vc);
    return square(s);
  });
  EXPECT_EQ(first, second);

  EXPECT_THROW(run(config,
                   [&](const Sample& s) {
                     if (s.k == 10) run(config, square);
                     return square(s);
                   }),
               SpiceError);

  struct Stop {};
  std::int64_t calls = 0;
  EXPECT_THROW(run(config,
                   [&](const Sample& s) {
                     ++calls;
                     if (s.k == 100) throw Stop{};
                     return square(s);
                   }),
               Stop);
  EXPECT_EQ(calls, 101);
  std::vector<double> third;
  run(config, [&](const Sample& s) {
    third.push_back(s.vc);
    return square(s);
  });
  EXPECT_EQ(first, third);
}

}  // namespace
}  // namespace vsi::bench::ngspice
