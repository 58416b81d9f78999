// Cost of one simuser call as a host makes it, through the dlsym pointer,
// next to an empty function of the same signature in its own library and
// the block core stepping an in-process record, next
// to one communication step of the FMUs' Linux binaries (set the six
// inputs, doStep, get the six outputs, as a co-simulation master does), and
// next to one step of the IEEE/CIGRE model (inputs into the port buffer,
// Model_Outputs, outputs out of it, as an EMT simulator does), all on the
// same inputs.
//
// The block runs in steady closed loop: a reference run couples a private
// copy of the block to an exact LC-filter model (fs 10 kHz, dt 1 us, so
// Ncont = 100) and records every call's inputs. The timed loop replays that
// trace into another fresh copy, which therefore walks through exactly the
// closed-loop states, with no plant arithmetic inside the timed region.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "block/core.h"
#include "fmu/fmi/fmi2.h"
#include "fmu/fmi/fmi3.h"
#include "fmu/model/variables.h"
#include "host/block_handle.h"
#include "host/fmu/fmu_block.h"
#include "host/loader/shared_library.h"
#include "ieee_cigre/ieee_cigre_dll_interface.h"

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

vsi::host::BlockHandle handle_of(const vsi::host::PrivateModule& module) {
  return vsi::host::BlockHandle::of(module);
}
vsi::host::BlockHandle handle_of(vsi::host::FmuBlock& fmu) {
  return fmu.handle();
}

// Replays the trace through the block instance load() makes, through its
// handle; each time the trace starts again, from a fresh instance.
template <class Load>
void replay(benchmark::State& state, Load load) {
  const Trace& tr = closed_loop_trace();
  auto block = load();
  vsi::host::BlockHandle call = handle_of(*block);
  double out[6];
  size_t k = 0;
  for (auto _ : state) {
    if (k == tr.t.size()) {
      state.PauseTiming();
      block.reset();
      block = load();
      call = handle_of(*block);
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

void replay(benchmark::State& state, const char* library) {
  replay(state, [library] { return std::make_unique<vsi::host::PrivateModule>(library); });
}

// The block core stepping an in-process record directly: the step sequence
// with no library boundary and no handle around it.
void BM_BlockCoreInProcess(benchmark::State& state) {
  const Trace& tr = closed_loop_trace();
  vsi::BlockState s = vsi::load_values();
  double out[6];
  size_t k = 0;
  for (auto _ : state) {
    if (k == tr.t.size()) {  // the trace again, from the load values
      state.PauseTiming();
      vsi::reset(s);
      k = 0;
      state.ResumeTiming();
    }
    vsi::step(s, tr.t[k], kDt, tr.in[k].data(), out);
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

// A binary (an FMU's, the IEEE/CIGRE model) opened by path, its functions by name.
using vsi::host::SharedLibrary;

constexpr fmi3ValueReference kInputVrs[6] = {1, 2, 3, 4, 5, 6};
constexpr fmi3ValueReference kOutputVrs[6] = {7, 8, 9, 10, 11, 12};

void BM_Fmi3Step(benchmark::State& state) {
  const Trace& tr = closed_loop_trace();
  const SharedLibrary fmu(VSI_FMU3_BINARY);
  const auto instantiate =
      fmu.required<decltype(&fmi3InstantiateCoSimulation)>("fmi3InstantiateCoSimulation");
  const auto enter =
      fmu.required<decltype(&fmi3EnterInitializationMode)>("fmi3EnterInitializationMode");
  const auto exit =
      fmu.required<decltype(&fmi3ExitInitializationMode)>("fmi3ExitInitializationMode");
  const auto reset = fmu.required<decltype(&fmi3Reset)>("fmi3Reset");
  const auto set = fmu.required<decltype(&fmi3SetFloat64)>("fmi3SetFloat64");
  const auto get = fmu.required<decltype(&fmi3GetFloat64)>("fmi3GetFloat64");
  const auto do_step = fmu.required<decltype(&fmi3DoStep)>("fmi3DoStep");
  const auto free_instance = fmu.required<decltype(&fmi3FreeInstance)>("fmi3FreeInstance");
  fmi3Instance i = instantiate("bench", vsi::fmu::kInstantiationToken, nullptr, false, false, false,
                               false, nullptr, 0, nullptr, nullptr, nullptr);
  const auto start = [&] {
    enter(i, false, 0.0, 0.0, false, 0.0);
    exit(i);
  };
  start();
  double out[6];
  bool event = false, stop = false, early = false;
  double last = 0.0;
  size_t k = 0;
  for (auto _ : state) {
    if (k == tr.t.size()) {  // the trace again, from the load values
      state.PauseTiming();
      reset(i);
      start();
      k = 0;
      state.ResumeTiming();
    }
    set(i, kInputVrs, 6, tr.in[k].data(), 6);
    do_step(i, tr.t[k], kDt, true, &event, &stop, &early, &last);
    get(i, kOutputVrs, 6, out, 6);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++k;
  }
  free_instance(i);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Fmi2Step(benchmark::State& state) {
  const Trace& tr = closed_loop_trace();
  const SharedLibrary fmu(VSI_FMU2_BINARY);
  const auto instantiate = fmu.required<decltype(&fmi2Instantiate)>("fmi2Instantiate");
  const auto setup = fmu.required<decltype(&fmi2SetupExperiment)>("fmi2SetupExperiment");
  const auto enter =
      fmu.required<decltype(&fmi2EnterInitializationMode)>("fmi2EnterInitializationMode");
  const auto exit =
      fmu.required<decltype(&fmi2ExitInitializationMode)>("fmi2ExitInitializationMode");
  const auto reset = fmu.required<decltype(&fmi2Reset)>("fmi2Reset");
  const auto set = fmu.required<decltype(&fmi2SetReal)>("fmi2SetReal");
  const auto get = fmu.required<decltype(&fmi2GetReal)>("fmi2GetReal");
  const auto do_step = fmu.required<decltype(&fmi2DoStep)>("fmi2DoStep");
  const auto free_instance = fmu.required<decltype(&fmi2FreeInstance)>("fmi2FreeInstance");
  const fmi2CallbackFunctions callbacks{nullptr, nullptr, nullptr, nullptr, nullptr};
  fmi2Component c = instantiate("bench", fmi2CoSimulation, vsi::fmu::kInstantiationToken, nullptr,
                                &callbacks, fmi2False, fmi2False);
  const auto start = [&] {
    setup(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    enter(c);
    exit(c);
  };
  start();
  double out[6];
  size_t k = 0;
  for (auto _ : state) {
    if (k == tr.t.size()) {
      state.PauseTiming();
      reset(c);
      start();
      k = 0;
      state.ResumeTiming();
    }
    set(c, kInputVrs, 6, tr.in[k].data());
    do_step(c, tr.t[k], kDt, fmi2True);
    get(c, kOutputVrs, 6, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++k;
  }
  free_instance(c);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One communication step of an FMU as vsibench hosts it (--fmu): through the
// FmuBlock's handle, which sets the inputs, steps, gets the outputs and
// checks each status.
void BM_FmuBlockStep(benchmark::State& state, const char* fmu) {
  replay(state, [fmu] { return std::make_unique<vsi::host::FmuBlock>(fmu); });
}

void BM_IeeeCigreOutputs(benchmark::State& state) {
  const Trace& tr = closed_loop_trace();
  const SharedLibrary model(VSI_IEEE_CIGRE_LIBRARY);
  const auto get_info = model.required<decltype(&Model_GetInfo)>("Model_GetInfo");
  const auto initialize = model.required<decltype(&Model_Initialize)>("Model_Initialize");
  const auto outputs = model.required<decltype(&Model_Outputs)>("Model_Outputs");
  const IEEE_Cigre_DLLInterface_Model_Info* info = get_info();
  std::vector<std::int32_t> ints(static_cast<std::size_t>(info->NumIntStates));
  std::vector<double> doubles(static_cast<std::size_t>(info->NumDoubleStates));
  std::vector<double> params;
  for (int p = 0; p < info->NumParameters; ++p) {
    params.push_back(info->ParametersInfo[p].DefaultValue.Real64_Val);
  }
  double in[6];
  double out[6];
  IEEE_Cigre_DLLInterface_Instance instance{
      in, out, params.data(), 0.0, 1, nullptr, nullptr, ints.data(), nullptr, doubles.data()};
  if (initialize(&instance) != IEEE_Cigre_DLLInterface_Return_OK) {
    throw std::runtime_error("Model_Initialize failed");
  }
  size_t k = 0;
  for (auto _ : state) {
    if (k == tr.t.size()) {  // the trace again, from the load values
      state.PauseTiming();
      initialize(&instance);
      k = 0;
      state.ResumeTiming();
    }
    std::memcpy(in, tr.in[k].data(), sizeof in);
    instance.Time = tr.t[k];
    outputs(&instance);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++k;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_EmptyCall)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SimuserCall)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BlockCoreInProcess)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fmi3Step)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fmi2Step)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FmuBlockStep, fmi3, VSI_FMU3)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FmuBlockStep, fmi2, VSI_FMU2)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IeeeCigreOutputs)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
