// Cost of one simuser call as a host makes it, through the dlsym pointer,
// next to an empty function of the same signature in its own library.
//
// The block runs in steady closed loop: a reference run couples a private
// copy of the block to an exact LC-filter model (fs 10 kHz, dt 1 us, so
// Ncont = 100) and records every call's inputs. The timed loop replays that
// trace into another fresh copy, which therefore walks through exactly the
// closed-loop states, with no plant arithmetic inside the timed region.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "host/block_handle.h"

namespace {

constexpr double kDt = 1e-6;
constexpr int kSteps = 100000;  // 0.1 s of simulated time

struct Trace {
  std::vector<double> t;
  std::vector<std::array<double, 6>> in;
};

// 2x2 zero-order-hold discretisation of the LC filter with a resistive load.
struct Lc {
  double a11, a12, a21, a22, b1, b2;
  Lc(double L, double C, double R, double dt) {
    const double A[2][2] = {{0.0, -1.0 / L}, {1.0 / C, -1.0 / (R * C)}};
    double term[2][2] = {{1, 0}, {0, 1}};  // A^n dt^n / n!
    double ad[2][2] = {{1, 0}, {0, 1}};
    double bd[2][2] = {{dt, 0}, {0, dt}};  // sum A^n dt^(n+1) / (n+1)!
    for (int n = 1; n < 30; ++n) {
      double next[2][2];
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          next[i][j] = (term[i][0] * A[0][j] + term[i][1] * A[1][j]) * dt / n;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          term[i][j] = next[i][j];
          ad[i][j] += term[i][j];
          bd[i][j] += term[i][j] * dt / (n + 1);
        }
    }
    a11 = ad[0][0], a12 = ad[0][1], a21 = ad[1][0], a22 = ad[1][1];
    b1 = bd[0][0] / L, b2 = bd[1][0] / L;
  }
};

const Trace& closed_loop_trace() {
  static const Trace trace = [] {
    Trace tr;
    tr.t.reserve(kSteps);
    tr.in.reserve(kSteps);
    const vsi::host::PrivateModule block(VSI_BLOCK_LIBRARY);
    const Lc lc(250e-6, 70e-6, 4.84, kDt);
    double il = 0.0, vc = 0.0;
    for (int k = 0; k < kSteps; ++k) {
      const double t = k * kDt;
      const std::array<double, 6> in = {
          50.0, 311.0 * std::sin(2.0 * M_PI * 50.0 * t), 10e3, 400.0, vc, il};
      double out[6];
      vsi::host::BlockHandle::of(block)(t, kDt, in.data(), out);
      const double u = 400.0 * (out[0] - out[1]);
      const double il_next = lc.a11 * il + lc.a12 * vc + lc.b1 * u;
      vc = lc.a21 * il + lc.a22 * vc + lc.b2 * u;
      il = il_next;
      tr.t.push_back(t);
      tr.in.push_back(in);
    }
    return tr;
  }();
  return trace;
}

void replay(benchmark::State& state, const char* library) {
  const Trace& tr = closed_loop_trace();
  auto block = std::make_unique<vsi::host::PrivateModule>(library);
  vsi::host::BlockHandle call = vsi::host::BlockHandle::of(*block);
  double out[6];
  size_t k = 0;
  for (auto _ : state) {
    if (k == tr.t.size()) {  // start the trace again from a freshly loaded state
      state.PauseTiming();
      block = std::make_unique<vsi::host::PrivateModule>(library);
      call = vsi::host::BlockHandle::of(*block);
      k = 0;
      state.ResumeTiming();
    }
    call(tr.t[k], kDt, tr.in[k].data(), out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++k;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EmptyCall(benchmark::State& state) {
  replay(state, VSI_EMPTY_LIBRARY);
}
void BM_SimuserCall(benchmark::State& state) {
  replay(state, VSI_BLOCK_LIBRARY);
}

BENCHMARK(BM_EmptyCall)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SimuserCall)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
