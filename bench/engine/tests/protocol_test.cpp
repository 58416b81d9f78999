// The host's call protocol, seen from inside a block: a recording test
// library captures every call that each engine makes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/engine/engine.h"
#include "bench/plant/zoh_plant.h"
#include "host/loader/private_module.h"

namespace {

using namespace vsi::bench;
using vsi::host::PrivateModule;

struct Call {
  double t, dt, in[6];
};

// Keeps every sample (the runs here are short).
struct KeepAll : Sink {
  std::vector<Sample> samples;
  void consume(const Chunk& c) override {
    for (std::size_t i = 0; i < c.size; ++i) {
      Sample s{};
      for (std::size_t col = 0; col < kColumnCount; ++col) s.v[col] = c.col[col][i];
      samples.push_back(s);
    }
  }
};

struct Recorded {
  std::vector<Call> calls;
  std::vector<Sample> samples;
};

Recorded run_recording(const Scenario& sc, std::string_view engine = kDefaultEngine) {
  const PrivateModule block(VSI_RECORDING_LIBRARY);
  KeepAll keep;
  Recorder rec({&keep});
  RunInfo info;
  info.scenario = &sc;
  info.steps = step_count(sc);
  rec.begin(info);
  make_engine(engine)->run(sc, vsi::host::BlockHandle::of(block), rec);
  rec.end();

  using CountFn = std::size_t (*)();
  using DataFn = const double* (*)();
  const auto count = block.library().required<CountFn>("recording_calls");
  const auto data = block.library().required<DataFn>("recording_data");
  Recorded r;
  r.samples = std::move(keep.samples);
  for (std::size_t k = 0; k < count(); ++k) {
    const double* d = data() + 8 * k;
    r.calls.push_back({d[0], d[1], {d[2], d[3], d[4], d[5], d[6], d[7]}});
  }
  return r;
}

Scenario protocol_scenario() {
  Scenario sc;
  sc.dt = 10e-6;
  sc.duration = 0.01;  // 1000 steps
  sc.rL = 0.05;
  sc.load_R = 20.0;
  sc.events = {{0.002, EventKind::kLoadR, 4.84},
               {0.003, EventKind::kVdc, 300.0},
               {0.005, EventKind::kAmplitude, 200.0},
               {0.007, EventKind::kLoadR, kOpenCircuit}};
  return sc;
}

// Each engine, and how closely its plant follows the exact solution: the ngspice circuit is
// integrated by ngspice (trapezoidal rule, its own error control), not in closed form, and
// its load current is the circuit's at t_k, before a load change at that step.
struct EngineCase {
  std::string_view name;
  double tolerance;  // relative to 400 V and 100 A
  bool io_before_change;
};

void PrintTo(const EngineCase& c, std::ostream* os) {
  *os << c.name;
}

class HostProtocol : public testing::TestWithParam<EngineCase> {};

TEST_P(HostProtocol, OneCallPerStepWithTheStateAtTk) {
  const EngineCase& engine = GetParam();
  const Scenario sc = protocol_scenario();
  const Recorded r = run_recording(sc, engine.name);
  ASSERT_EQ(r.calls.size(), 1000u);
  ASSERT_EQ(r.samples.size(), 1000u);

  // An independent replay of the plant from the gates the block returned.
  const Filter filter{sc.L, sc.rL, sc.C};
  double il = 0.0, vc = 0.0;
  for (std::size_t k = 0; k < r.calls.size(); ++k) {
    const Call& c = r.calls[k];
    const double t = static_cast<double>(k) * sc.dt;
    const double R = k < 200 ? 20.0 : (k < 700 ? 4.84 : kOpenCircuit);
    const double vdc = k < 300 ? 400.0 : 300.0;
    const double amp = k < 500 ? 311.0 : 200.0;
    SCOPED_TRACE(testing::Message() << "step " << k);
    EXPECT_EQ(c.t, t);  // k·dt, not an accumulated sum
    EXPECT_EQ(c.dt, sc.dt);
    EXPECT_EQ(c.in[0], 50.0);
    EXPECT_NEAR(c.in[1], amp * std::sin(2 * std::numbers::pi * 50.0 * t), 1e-9 * 311.0);
    EXPECT_EQ(c.in[2], 10e3);
    EXPECT_EQ(c.in[3], vdc);
    EXPECT_NEAR(c.in[4], vc, engine.tolerance * 400.0);
    EXPECT_NEAR(c.in[5], il, engine.tolerance * 100.0);

    // The sample shows what the block was given and what it returned.
    const Sample& s = r.samples[k];
    EXPECT_EQ(s[kT], c.t);
    EXPECT_EQ(s[kVref], c.in[1]);
    EXPECT_EQ(s[kVc], c.in[4]);
    EXPECT_EQ(s[kIl], c.in[5]);
    EXPECT_EQ(s[kVdc], c.in[3]);
    EXPECT_EQ(s[kUk], static_cast<double>(k + 1));
    const double R_io =
        engine.io_before_change && (k == 200 || k == 700) ? (k == 200 ? 20.0 : 4.84) : R;
    EXPECT_NEAR(s[kIo], std::isinf(R_io) ? 0.0 : c.in[4] / R_io, engine.tolerance * 100.0);

    // The gates of the call at t_k drive the bridge over [t_k, t_k + dt).
    discretise(filter, R, sc.dt).advance(il, vc, vdc * (s[kPwm1] - s[kPwm2]));
  }
  EXPECT_GT(std::fabs(vc), 1.0);  // the plant was really driven
}

TEST_P(HostProtocol, EveryRunStartsFromAFreshlyLoadedBlock) {
  const Scenario sc = protocol_scenario();
  const Recorded first = run_recording(sc, GetParam().name);
  const Recorded second = run_recording(sc, GetParam().name);
  ASSERT_EQ(second.calls.size(), first.calls.size());
  EXPECT_EQ(second.samples.front()[kUk], 1.0);  // its call counter starts again
  EXPECT_EQ(second.samples.back()[kUk], 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Engines, HostProtocol,
                         testing::Values(EngineCase{"exact", 1e-9, false},
                                         EngineCase{"ngspice", 1e-3, true}),
                         [](const testing::TestParamInfo<EngineCase>& p) {
                           return std::string(p.param.name);
                         });

// One host protocol for every engine: whatever advances the plant, the
// block is given the same time, reference and operating point bit for bit,
// events within one step included.
TEST(Engines, EveryEngineGivesTheBlockTheSameReferenceAndOperatingPoint) {
  Scenario sc = protocol_scenario();
  // 0.002995 s and 0.003 s both take effect at step 300.
  sc.events.insert(sc.events.begin() + 1, {0.002995, EventKind::kAmplitude, 250.0});
  const Recorded exact = run_recording(sc, "exact");
  const Recorded spice = run_recording(sc, "ngspice");
  ASSERT_EQ(exact.calls.size(), spice.calls.size());
  for (std::size_t k = 0; k < exact.calls.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "step " << k);
    const Call& a = exact.calls[k];
    const Call& b = spice.calls[k];
    EXPECT_EQ(a.t, b.t);
    for (const std::size_t i : {0u, 1u, 2u, 3u}) EXPECT_EQ(a.in[i], b.in[i]) << "in[" << i << "]";
  }
  // The two events of step 300 both apply before its call.
  EXPECT_EQ(exact.calls[299].in[3], 400.0);
  EXPECT_EQ(exact.calls[300].in[3], 300.0);
  EXPECT_NEAR(exact.calls[300].in[1], 250.0 * std::sin(2 * std::numbers::pi * 50.0 * 300e-5),
              1e-12 * 311.0);
}

TEST(Engines, UnknownEngineIsNamed) {
  try {
    make_engine("spice");
    FAIL();
  } catch (const UnknownEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown engine 'spice' (known: exact"),
              std::string::npos);
  }
}

}  // namespace
