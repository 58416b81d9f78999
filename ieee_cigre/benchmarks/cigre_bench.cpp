// One step of the IEEE/CIGRE model through Model_Outputs, as a simulator
// makes it (inputs into the port buffer, the call, outputs out of it), next
// to one simuser call through its dlsym pointer and one call of the block
// core on an in-process record, all over the same closed-loop trace
// (fs 10 kHz, 1 us steps).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "block/core.h"
#include "host/loader/private_module.h"
#include "ieee_cigre/ieee_cigre_dll_interface.h"

namespace {

constexpr double kDt = 1e-6;
constexpr int kSteps = 100000;

// Inputs of a closed loop of the block core with an LC filter and a 20 ohm load.
struct Trace {
  std::vector<double> in;  // 6 per step
  Trace() {
    vsi::BlockState s = vsi::load_values();
    double vc = 0.0, iL = 0.0;
    for (int k = 0; k < kSteps; ++k) {
      const double t = k * kDt;
      const double line[6] = {
          50.0, 311.0 * std::sin(2.0 * 3.14159265358979 * 50.0 * t), 10e3, 400.0, vc, iL};
      double out[6];
      vsi::step(s, t, kDt, line, out);
      in.insert(in.end(), line, line + 6);
      iL += kDt * ((out[0] - out[1]) * 400.0 - vc) / 250e-6;
      vc += kDt * (iL - vc / 20.0) / 70e-6;
    }
  }
};

const Trace& trace() {
  static const Trace t;
  return t;
}

void BM_ModelOutputs(benchmark::State& state) {
  void* lib = dlopen(VSI_MODEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) throw std::runtime_error(dlerror());
  const auto get_info = reinterpret_cast<decltype(&Model_GetInfo)>(dlsym(lib, "Model_GetInfo"));
  const auto initialize =
      reinterpret_cast<decltype(&Model_Initialize)>(dlsym(lib, "Model_Initialize"));
  const auto outputs = reinterpret_cast<decltype(&Model_Outputs)>(dlsym(lib, "Model_Outputs"));
  const IEEE_Cigre_DLLInterface_Model_Info* info = get_info();
  std::vector<std::int32_t> ints(static_cast<std::size_t>(info->NumIntStates));
  std::vector<double> doubles(static_cast<std::size_t>(info->NumDoubleStates));
  std::vector<double> params;
  for (int i = 0; i < info->NumParameters; ++i) {
    params.push_back(info->ParametersInfo[i].DefaultValue.Real64_Val);
  }
  double in[6];
  double out[6];
  IEEE_Cigre_DLLInterface_Instance instance{
      in, out, params.data(), 0.0, 1, nullptr, nullptr, ints.data(), nullptr, doubles.data()};
  if (initialize(&instance) != IEEE_Cigre_DLLInterface_Return_OK) {
    throw std::runtime_error("Model_Initialize failed");
  }
  const std::vector<double>& tr = trace().in;
  int k = 0;
  for (auto _ : state) {
    std::memcpy(in, &tr[6 * static_cast<std::size_t>(k)], sizeof in);
    instance.Time = k * kDt;
    benchmark::DoNotOptimize(outputs(&instance));
    benchmark::DoNotOptimize(out[0]);
    if (++k == kSteps) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
  dlclose(lib);
}
BENCHMARK(BM_ModelOutputs);

void BM_Simuser(benchmark::State& state) {
  const vsi::host::PrivateModule module(VSI_BLOCK_LIBRARY);
  const SimuserFn simuser = module.simuser();
  const std::vector<double>& tr = trace().in;
  double out[6];
  int k = 0;
  for (auto _ : state) {
    simuser(k * kDt, kDt, &tr[6 * static_cast<std::size_t>(k)], out);
    benchmark::DoNotOptimize(out[0]);
    if (++k == kSteps) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Simuser);

void BM_BlockCoreInProcess(benchmark::State& state) {
  vsi::BlockState s = vsi::load_values();
  const std::vector<double>& tr = trace().in;
  double out[6];
  int k = 0;
  for (auto _ : state) {
    vsi::step(s, k * kDt, kDt, &tr[6 * static_cast<std::size_t>(k)], out);
    benchmark::DoNotOptimize(out[0]);
    if (++k == kSteps) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockCoreInProcess);

}  // namespace

BENCHMARK_MAIN();
