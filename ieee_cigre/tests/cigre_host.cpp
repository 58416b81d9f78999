// A small IEEE/CIGRE DLL interface host for the model's tests, built for
// Linux and for Windows (run under Wine). It loads the model library by
// path, finds the entry points by name, reads Model_GetInfo, lays out the
// port and parameter buffers from the declared data types, allocates the
// state arrays with the declared lengths, and checks the model:
//   info         the declared ports, parameters, time base and state sizes
//   closed-loop  two instances interleaved in closed loop with two inverter
//                models, each bit for bit against its own copy of the
//                simuser library on the same inputs; a snapshot of the state
//                arrays taken mid-run continues bit for bit, in a new
//                instance and in the old one
//   parameters   every refused parameter value, the accepted edges, and
//                non-default parameters against the block core
//   null         NULL instance, buffers and state arrays; a step before
//                Model_Initialize
// Each check prints PASS or FAIL lines; the closed loop also prints a digest
// of all its outputs, which the Wine test compares with the Linux run's.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "block/core.h"
#include "block/simuser.h"
#include "host/loader/private_module.h"
#include "host/loader/shared_library.h"
#include "ieee_cigre/tests/host_abi.h"

namespace {

using namespace cigre_host;

constexpr const char* kUsage =
    "usage: vsi_cigre_host [--steps N] [--check NAME] MODEL_LIBRARY SIMUSER_LIBRARY\n"
    "Hosts MODEL_LIBRARY through the IEEE/CIGRE DLL interface and checks it against\n"
    "SIMUSER_LIBRARY (the simuser block). Checks: info, closed-loop, parameters, null\n"
    "(default: all). --steps N sets the closed loop's steps per instance (default 100000).\n";

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int g_failures = 0;

// Records a failed expectation with its context.
void expect(bool ok, const std::string& what) {
  if (!ok) {
    ++g_failures;
    std::printf("  FAIL %s\n", what.c_str());
  }
}

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx (%.17g)", static_cast<unsigned long long>(bits(x)), x);
  return text;
}

// ---- The model -------------------------------------------------------------

// The model's entry points, found by name (a missing one is an error naming it).
struct Model {
  explicit Model(const std::string& path) : library(path) {
    get_info = library.required<GetInfoFn>("Model_GetInfo");
    first_call = library.required<InstanceFn>("Model_FirstCall");
    check_parameters = library.required<InstanceFn>("Model_CheckParameters");
    initialize = library.required<InstanceFn>("Model_Initialize");
    outputs = library.required<InstanceFn>("Model_Outputs");
    terminate = library.required<InstanceFn>("Model_Terminate");
    print_info = library.required<PrintInfoFn>("Model_PrintInfo");
    info = get_info();
    if (info == nullptr) throw Error("Model_GetInfo returned NULL");
  }
  vsi::host::SharedLibrary library;
  GetInfoFn get_info;
  InstanceFn first_call, check_parameters, initialize, outputs, terminate;
  PrintInfoFn print_info;
  const ModelInfo* info;
};

// ---- Buffers laid out from the declared data types ---------------------------

std::size_t size_of_type(int type) {
  switch (type) {
    case kChar:
    case kInt8:
    case kUint8:
      return 1;
    case kInt16:
    case kUint16:
      return 2;
    case kInt32:
    case kUint32:
    case kReal32:
      return 4;
    case kReal64:
      return 8;
    case kCString:
      return sizeof(const char*);
    default:
      throw Error("unknown data type " + std::to_string(type));
  }
}

// A C struct of the declared fields, in order, with natural alignment.
struct Layout {
  std::vector<std::size_t> offset;
  std::vector<int> type;
  std::size_t size = 0;
};

Layout layout_of(const int* types, const std::int32_t* widths, int count) {
  Layout l;
  std::size_t align = 1;
  for (int i = 0; i < count; ++i) {
    const std::size_t a = size_of_type(types[i]);
    l.size = (l.size + a - 1) / a * a;
    l.offset.push_back(l.size);
    l.type.push_back(types[i]);
    l.size += a * static_cast<std::size_t>(widths[i]);
    align = std::max(align, a);
  }
  l.size = (l.size + align - 1) / align * align;
  return l;
}

Layout layout_of(const Signal* s, int count) {
  std::vector<int> types;
  std::vector<std::int32_t> widths;
  for (int i = 0; i < count; ++i) {
    types.push_back(s[i].DataType);
    widths.push_back(s[i].Width);
  }
  return layout_of(types.data(), widths.data(), count);
}

Layout layout_of(const Parameter* p, int count) {
  std::vector<int> types;
  std::vector<std::int32_t> widths(static_cast<std::size_t>(count), 1);
  for (int i = 0; i < count; ++i) types.push_back(p[i].DataType);
  return layout_of(types.data(), widths.data(), count);
}

// Storage for a layout, aligned for any field.
struct Buffer {
  explicit Buffer(const Layout& l) : layout(l), storage(l.size / 8 + 1) {}
  void* data() { return storage.data(); }
  void set(std::size_t i, double v) {
    if (layout.type[i] != kReal64) throw Error("field " + std::to_string(i) + " is not real64_T");
    std::memcpy(reinterpret_cast<unsigned char*>(storage.data()) + layout.offset[i], &v, 8);
  }
  double get(std::size_t i) const {
    if (layout.type[i] != kReal64) throw Error("field " + std::to_string(i) + " is not real64_T");
    double v = 0.0;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(storage.data()) + layout.offset[i], 8);
    return v;
  }
  Layout layout;
  std::vector<double> storage;
};

// ---- Instances ---------------------------------------------------------------

// One instance as a simulator holds it: the record, the three state arrays
// and the three buffers, all of the sizes Model_GetInfo declares. The state
// arrays start out filled with a byte pattern, not zeros, so nothing may
// rely on the simulator clearing them.
struct HostInstance {
  explicit HostInstance(const ModelInfo& info)
      : ints(static_cast<std::size_t>(info.NumIntStates), 0x5a5a5a5a),
        floats(static_cast<std::size_t>(info.NumFloatStates) + 1, -1.0f),
        doubles(static_cast<std::size_t>(info.NumDoubleStates),
                std::bit_cast<double>(0x5a5a5a5a5a5a5a5aull)),
        in(layout_of(info.InputPortsInfo, info.NumInputPorts)),
        out(layout_of(info.OutputPortsInfo, info.NumOutputPorts)),
        params(layout_of(info.ParametersInfo, info.NumParameters)) {
    for (int i = 0; i < info.NumParameters; ++i) {
      params.set(static_cast<std::size_t>(i), info.ParametersInfo[i].DefaultValue.Real64_Val);
    }
    record = Instance{in.data(), out.data(), params.data(), 0.0,           1,
                      nullptr,   nullptr,    ints.data(),   floats.data(), doubles.data()};
  }
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  // The start sequence at t = 0: FirstCall, CheckParameters, Initialize.
  void start(const Model& m) {
    expect(m.first_call(&record) == kReturnOk, "Model_FirstCall failed");
    const std::int32_t check = m.check_parameters(&record);
    expect(check == kReturnOk, "Model_CheckParameters refused the parameters: " + message());
    const std::int32_t init = m.initialize(&record);
    if (init != kReturnOk) throw Error("Model_Initialize failed: " + message());
  }
  // One step at time t: inputs in, Model_Outputs, outputs out.
  void step(const Model& m, double t, const double* inputs, double* outputs) {
    for (std::size_t i = 0; i < 6; ++i) in.set(i, inputs[i]);
    record.Time = t;
    const std::int32_t rc = m.outputs(&record);
    if (rc != kReturnOk) throw Error("Model_Outputs failed at t = " + hex(t) + ": " + message());
    for (std::size_t i = 0; i < 6; ++i) outputs[i] = out.get(i);
  }
  std::string message() const {
    return record.LastErrorMessage != nullptr ? record.LastErrorMessage : "(no message)";
  }

  Instance record{};
  std::vector<std::int32_t> ints;
  std::vector<float> floats;
  std::vector<double> doubles;
  Buffer in, out, params;
};

// The state arrays as a snapshot, copied element by element as values of
// their types (as a simulator saving its state would).
struct Snapshot {
  std::vector<std::int32_t> ints;
  std::vector<double> doubles;
  static Snapshot of(const HostInstance& h) {
    Snapshot s;
    for (std::int32_t v : h.ints) s.ints.push_back(v);
    for (double v : h.doubles) s.doubles.push_back(v);
    return s;
  }
  void restore(HostInstance& h) const {
    for (std::size_t i = 0; i < ints.size(); ++i) h.ints[i] = ints[i];
    for (std::size_t i = 0; i < doubles.size(); ++i) h.doubles[i] = doubles[i];
  }
};

// ---- Closed loop ---------------------------------------------------------------

constexpr double kPi = 3.14159265358979323846;

// Deterministic measurement noise (splitmix64).
struct Noise {
  std::uint64_t state;
  double next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1p-52 - 1.0;  // [-1, 1)
  }
};

// sin(x) from additions, products and floor only, so the trace is the same
// bits on every C runtime (their sin functions differ in the last bit).
double sine(double x) {
  constexpr double kTwoPi = 2.0 * kPi;
  x -= kTwoPi * std::floor(x / kTwoPi + 0.5);  // into [-pi, pi]
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int n = 1; n <= 12; ++n) {
    term = -term * x2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

// Full bridge with an LC filter and a resistive load, integrated with the
// time base (semi-implicit Euler), plus the operating point it runs at.
struct Inverter {
  double L, C, Rload, fr, amplitude, fs, vdc;
  Noise noise;
  double vc = 0.0;
  double iL = 0.0;

  void inputs(double t, double* in) {
    in[0] = fr;
    in[1] = amplitude * sine(2.0 * kPi * fr * t);
    in[2] = fs;
    in[3] = vdc;
    in[4] = vc + 0.5 * noise.next();
    in[5] = iL + 0.05 * noise.next();
  }
  void advance(const double* out, double h) {
    const double vbridge = (out[0] - out[1]) * vdc;
    iL += h * (vbridge - vc - 0.1 * iL) / L;
    vc += h * (iL - vc / Rload) / C;
  }
};

Inverter inverter_a() {
  return {250e-6, 70e-6, 20.0, 50.0, 311.0, 10e3, 400.0, {0x5eed0001}};
}
Inverter inverter_b() {
  return {300e-6, 50e-6, 8.0, 60.0, 325.0, 10e3, 380.0, {0x5eed0002}};
}

// FNV-1a over the bit patterns of doubles.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const double* v, int n) {
    for (int i = 0; i < n; ++i) {
      std::uint64_t b = bits(v[i]);
      for (int k = 0; k < 8; ++k, b >>= 8) {
        h = (h ^ (b & 0xff)) * 0x100000001b3ull;
      }
    }
  }
};

// Bit-for-bit comparison of six outputs; names the first difference.
bool same_outputs(const double* expected, const double* actual, const std::string& where) {
  for (int i = 0; i < 6; ++i) {
    if (bits(expected[i]) != bits(actual[i])) {
      expect(false, where + ": out[" + std::to_string(i) + "] is " + hex(actual[i]) +
                        ", the simuser block gives " + hex(expected[i]));
      return false;
    }
  }
  return true;
}

struct Recorded {
  std::vector<double> t, in, out;
};

// Replays recorded steps on an instance; true if every output matches.
bool replay(const Model& m, HostInstance& h, const Recorded& r, const std::string& what) {
  double out[6];
  for (std::size_t k = 0; k < r.t.size(); ++k) {
    h.step(m, r.t[k], &r.in[6 * k], out);
    if (!same_outputs(&r.out[6 * k], out, what + ", step " + std::to_string(k))) return false;
  }
  return true;
}

void check_closed_loop(const Model& m, const std::string& simuser_path, long steps) {
  const double dt = m.info->FixedStepBaseSampleTime;
  // One state per loaded file: each reference instance loads its own copy.
  const vsi::host::PrivateModule ref_a(simuser_path);
  const vsi::host::PrivateModule ref_b(simuser_path);
  HostInstance a(*m.info);
  HostInstance b(*m.info);
  a.start(m);
  b.start(m);
  Inverter plant[2] = {inverter_a(), inverter_b()};
  HostInstance* inst[2] = {&a, &b};
  const SimuserFn ref[2] = {ref_a.simuser(), ref_b.simuser()};
  const long snapshot_at = steps / 2;
  Snapshot snapshot;
  Recorded after;
  Digest digest;
  long gate_changes[2] = {0, 0};
  double last_gate[2] = {0.0, 0.0};
  bool ok = true;
  for (long k = 0; k < steps && ok; ++k) {
    const double t = static_cast<double>(k) * dt;
    if (k == snapshot_at) snapshot = Snapshot::of(a);
    // The two instances take turns, step by step.
    for (int x = 0; x < 2 && ok; ++x) {
      double in[6];
      double out[6];
      double expected[6];
      plant[x].inputs(t, in);
      inst[x]->step(m, t, in, out);
      ref[x](t, dt, in, expected);
      ok = same_outputs(expected, out,
                        std::string("instance ") + "AB"[x] + ", step " + std::to_string(k));
      digest.add(out, 6);
      if (out[0] != last_gate[x]) ++gate_changes[x];
      last_gate[x] = out[0];
      if (x == 0 && k >= snapshot_at) {
        after.t.push_back(t);
        after.in.insert(after.in.end(), in, in + 6);
        after.out.insert(after.out.end(), out, out + 6);
      }
      plant[x].advance(out, dt);
    }
  }
  if (!ok) return;
  std::printf(
      "  %ld steps of each instance bit-identical to simuser (gate 1 switched %ld and "
      "%ld times; final vc %.1f V and %.1f V)\n",
      steps, gate_changes[0], gate_changes[1], plant[0].vc, plant[1].vc);
  expect(gate_changes[0] > 1000 && gate_changes[1] > 1000,
         "the closed loop hardly switched: the trace tests little");
  std::printf("  outputs digest: %016llx\n", static_cast<unsigned long long>(digest.h));

  // The snapshot of step `snapshot_at` in a new instance that never ran
  // Model_Initialize, and back in instance A: both continue bit for bit.
  HostInstance c(*m.info);
  snapshot.restore(c);
  if (replay(m, c, after, "snapshot restored in a new instance")) {
    std::printf("  snapshot of step %ld restored in a new instance: %zu steps bit-identical\n",
                snapshot_at, after.t.size());
  }
  snapshot.restore(a);
  if (replay(m, a, after, "snapshot restored in instance A")) {
    std::printf("  snapshot restored in instance A: %zu steps bit-identical again\n",
                after.t.size());
  }
  expect(m.terminate(&a.record) == kReturnOk && m.terminate(&b.record) == kReturnOk &&
             m.terminate(&c.record) == kReturnOk,
         "Model_Terminate failed");
}

// ---- Static information ---------------------------------------------------------

bool text(const char* s) {
  return s != nullptr && s[0] != '\0';
}

void check_info(const Model& m) {
  const ModelInfo& i = *m.info;
  expect(m.get_info() == m.info, "Model_GetInfo returned another record on a second call");
  expect(i.DLLInterfaceVersion[0] == 1 && i.DLLInterfaceVersion[1] == 1 &&
             i.DLLInterfaceVersion[2] == 0 && i.DLLInterfaceVersion[3] == 0,
         "DLLInterfaceVersion is not 1.1.0.0");
  for (const char* s : {i.ModelName, i.ModelVersion, i.ModelDescription, i.GeneralInformation,
                        i.ModelCreated, i.ModelCreator, i.ModelLastModifiedDate,
                        i.ModelLastModifiedBy, i.ModelModifiedComment, i.ModelModifiedHistory}) {
    expect(text(s), "a text field of Model_Info is NULL or empty");
  }
  expect(i.FixedStepBaseSampleTime == 1e-6,
         "FixedStepBaseSampleTime is " + hex(i.FixedStepBaseSampleTime) + ", not 1e-6");
  expect(i.EMT_RMS_Mode == 1, "EMT_RMS_Mode is not 1 (EMT)");
  expect(i.NumIntStates > 0 && i.NumFloatStates >= 0 && i.NumDoubleStates > 0,
         "state array lengths out of range");

  const auto ports = [](const char* what, int n, const Signal* s, const char* const* names,
                        const char* const* units) {
    expect(n == 6, std::string(what) + ": " + std::to_string(n) + " ports, not 6");
    if (n != 6 || s == nullptr) return;
    for (int k = 0; k < 6; ++k) {
      const std::string where = std::string(what) + " " + std::to_string(k + 1);
      expect(text(s[k].Name) && std::strcmp(s[k].Name, names[k]) == 0,
             where + " is not named " + names[k]);
      expect(text(s[k].Unit) && std::strcmp(s[k].Unit, units[k]) == 0,
             where + " has not the unit " + units[k]);
      expect(text(s[k].Description), where + " has no description");
      expect(s[k].DataType == kReal64 && s[k].Width == 1, where + " is not real64_T of width 1");
    }
  };
  const char* in_names[] = {"fr", "vref", "fs", "vdc", "vc", "iL"};
  const char* in_units[] = {"Hz", "V", "Hz", "V", "V", "A"};
  const char* out_names[] = {"PWM1", "PWM2", "uk", "rd", "vk", "ek"};
  const char* out_units[] = {"-", "-", "pu", "pu", "pu", "pu"};
  ports("input", i.NumInputPorts, i.InputPortsInfo, in_names, in_units);
  ports("output", i.NumOutputPorts, i.OutputPortsInfo, out_names, out_units);

  // Defaults: the block's own values, so a default instance is simuser.
  const vsi::BlockState block = vsi::load_values();
  struct Expected {
    const char* name;
    double value;
  };
  const Expected params[] = {
      {"K11", block.K11},     {"K12", block.K12},     {"K13", block.K13},      {"K1", block.K1},
      {"Vbase", block.Vbase}, {"Ibase", block.Ibase}, {"Tiempo", block.Tiempo}};
  expect(i.NumParameters == 7, std::to_string(i.NumParameters) + " parameters, not 7");
  for (int k = 0; k < i.NumParameters && k < 7; ++k) {
    const Parameter& p = i.ParametersInfo[k];
    const std::string where = std::string("parameter ") + params[k].name;
    expect(text(p.Name) && std::strcmp(p.Name, params[k].name) == 0,
           "parameter " + std::to_string(k + 1) + " is not " + params[k].name);
    expect(text(p.GroupName) && text(p.Description) && text(p.Unit),
           where + " lacks a group, description or unit");
    expect(p.DataType == kReal64 && p.FixedValue == 1, where + " is not a real64_T fixed at t = 0");
    expect(bits(p.DefaultValue.Real64_Val) == bits(params[k].value),
           where + " defaults to " + hex(p.DefaultValue.Real64_Val) + ", the block has " +
               hex(params[k].value));
    expect(p.MinValue.Real64_Val < p.DefaultValue.Real64_Val &&
               p.DefaultValue.Real64_Val < p.MaxValue.Real64_Val,
           where + ": the default is not strictly between min and max");
  }
  expect(!m.library.exports("Model_Iterate"),
         "the model exports Model_Iterate, which is for RMS-mode tools");
  std::printf("  Model_PrintInfo:\n");
  std::fflush(stdout);
  expect(m.print_info() == kReturnOk, "Model_PrintInfo failed");
  std::printf(
      "  %s %s: %d inputs, %d outputs, %d parameters, time base %g s, state %d int32_T "
      "+ %d real32_T + %d real64_T\n",
      i.ModelName, i.ModelVersion, i.NumInputPorts, i.NumOutputPorts, i.NumParameters,
      i.FixedStepBaseSampleTime, i.NumIntStates, i.NumFloatStates, i.NumDoubleStates);
}

// ---- Parameters --------------------------------------------------------------------

bool contains(const char* message, const std::string& part) {
  return message != nullptr && std::strstr(message, part.c_str()) != nullptr;
}

void check_parameters(const Model& m) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Each refused value with the text the message must show for it.
  struct Case {
    int index;
    double value;
    const char* text;
  };
  std::vector<Case> refused;
  for (int k = 0; k < 7; ++k) {
    refused.push_back({k, kNaN, "NaN"});
    refused.push_back({k, kInf, "inf"});
    refused.push_back({k, -kInf, "-inf"});
  }
  for (int k = 0; k < 4; ++k) {  // gains: -1e6 to 1e6
    refused.push_back({k, -2e6, "-2000000"});
    refused.push_back({k, 1.5e6, "1500000"});
  }
  for (int k = 4; k < 7; ++k) {  // bases and soft-start length: positive, from 1e-3
    refused.push_back({k, 0.0, "= 0 "});
    refused.push_back({k, -0.0, "-0"});
    refused.push_back({k, -311.0, "-311"});
    refused.push_back({k, 5e-4, "0.00050000000000000001"});
    refused.push_back({k, 1e300, "1e+300"});
  }
  int refusals = 0;
  for (const Case& c : refused) {
    HostInstance h(*m.info);
    h.params.set(static_cast<std::size_t>(c.index), c.value);
    const char* name = m.info->ParametersInfo[c.index].Name;
    const std::string where = std::string(name) + " = " + c.text;
    expect(m.check_parameters(&h.record) == kReturnError,
           "Model_CheckParameters accepted " + where);
    expect(contains(h.record.LastErrorMessage, name) && contains(h.record.LastErrorMessage, c.text),
           "Model_CheckParameters on " + where + " gave the message '" + h.message() + "'");
    h.record.LastErrorMessage = nullptr;
    expect(m.initialize(&h.record) == kReturnError, "Model_Initialize accepted " + where);
    expect(contains(h.record.LastErrorMessage, name),
           "Model_Initialize on " + where + " gave the message '" + h.message() + "'");
    // A refused Initialize leaves no usable instance behind.
    double in[6] = {50.0, 0.0, 10e3, 400.0, 0.0, 0.0};
    h.record.Time = 0.0;
    for (std::size_t i = 0; i < 6; ++i) h.in.set(i, in[i]);
    expect(m.outputs(&h.record) == kReturnError, "Model_Outputs ran after a refused Initialize");
    ++refusals;
  }
  // A refused Initialize of an instance that has run: no step goes on with
  // the earlier run's state.
  {
    HostInstance h(*m.info);
    h.start(m);
    const double in[6] = {50.0, 0.0, 10e3, 400.0, 0.0, 0.0};
    double out[6];
    for (int k = 0; k < 300; ++k) h.step(m, k * 1e-6, in, out);
    h.params.set(6, 0.0);
    expect(m.initialize(&h.record) == kReturnError, "Model_Initialize accepted Tiempo = 0");
    expect(m.outputs(&h.record) == kReturnError &&
               contains(h.record.LastErrorMessage, "Model_Initialize"),
           "Model_Outputs went on after a refused Model_Initialize: '" + h.message() + "'");
  }

  HostInstance sample(*m.info);
  sample.params.set(4, -311.0);
  m.check_parameters(&sample.record);
  std::printf("  %d refused values, each named in the message, e.g.\n    %s\n", refusals,
              sample.message().c_str());

  // The edges of every range are accepted.
  for (int k = 0; k < 7; ++k) {
    for (bool top : {false, true}) {
      HostInstance h(*m.info);
      const Parameter& p = m.info->ParametersInfo[k];
      const double v = top ? p.MaxValue.Real64_Val : p.MinValue.Real64_Val;
      h.params.set(static_cast<std::size_t>(k), v);
      expect(m.check_parameters(&h.record) == kReturnOk && m.initialize(&h.record) == kReturnOk,
             std::string(p.Name) + " = " + hex(v) +
                 " (the edge of its range) was refused: " + h.message());
    }
  }

  // Non-default parameters set the record's fields: the instance follows
  // the block core on a record with those values, and a second Initialize
  // with the defaults starts it afresh as the plain block.
  HostInstance h(*m.info);
  const double values[7] = {0.7, -0.3, 1.5, 0.45, 325.0, 50.0, 3.0};
  for (std::size_t k = 0; k < 7; ++k) h.params.set(k, values[k]);
  h.start(m);
  vsi::BlockState core = vsi::load_values();
  core.K11 = values[0];
  core.K12 = values[1];
  core.K13 = values[2];
  core.K1 = values[3];
  core.Vbase = values[4];
  core.Ibase = values[5];
  core.Tiempo = values[6];
  const double dt = m.info->FixedStepBaseSampleTime;
  for (int round = 0; round < 2; ++round) {
    Inverter plant = inverter_a();
    bool ok = true;
    for (long k = 0; k < 30000 && ok; ++k) {
      const double t = static_cast<double>(k) * dt;
      double in[6];
      double out[6];
      double expected[6];
      plant.inputs(t, in);
      h.step(m, t, in, out);
      vsi::step(core, t, dt, in, expected);
      ok = same_outputs(expected, out,
                        std::string(round == 0 ? "non-default" : "re-initialised default") +
                            " parameters, step " + std::to_string(k));
      plant.advance(out, dt);
    }
    if (ok) {
      std::printf("  %s: 30000 closed-loop steps bit-identical to the block core\n",
                  round == 0 ? "K11 0.7, K12 -0.3, K13 1.5, K1 0.45, Vbase 325, Ibase 50, Tiempo 3"
                             : "Model_Initialize again with the defaults");
    }
    for (std::size_t k = 0; k < 7; ++k) {
      h.params.set(k, m.info->ParametersInfo[k].DefaultValue.Real64_Val);
    }
    expect(m.initialize(&h.record) == kReturnOk, "Model_Initialize with the defaults failed");
    core = vsi::load_values();
  }
}

// ---- NULL instance, buffers and state arrays -----------------------------------------

void check_null(const Model& m) {
  expect(m.first_call(nullptr) == kReturnError, "Model_FirstCall(NULL) did not fail");
  expect(m.check_parameters(nullptr) == kReturnError, "Model_CheckParameters(NULL) did not fail");
  expect(m.initialize(nullptr) == kReturnError, "Model_Initialize(NULL) did not fail");
  expect(m.outputs(nullptr) == kReturnError, "Model_Outputs(NULL) did not fail");
  expect(m.terminate(nullptr) == kReturnError, "Model_Terminate(NULL) did not fail");

  // One pointer of a started instance set to NULL; each entry point that
  // needs it fails with a message naming it, and touches nothing.
  struct Case {
    const char* field;
    void* Instance::*pointer;
    bool check, init, step;
  };
  const Case cases[] = {
      {"Parameters", &Instance::Parameters, true, true, false},
      {"ExternalInputs", &Instance::ExternalInputs, false, false, true},
      {"ExternalOutputs", &Instance::ExternalOutputs, false, false, true},
  };
  const double in[6] = {50.0, 100.0, 10e3, 400.0, 20.0, 1.0};
  const auto started = [&](HostInstance& h) {
    h.start(m);
    double out[6];
    for (int k = 0; k < 500; ++k) h.step(m, k * 1e-6, in, out);
  };
  const auto refused = [&](HostInstance& h, InstanceFn fn, const char* fn_name, const char* field) {
    const std::vector<std::int32_t> ints = h.ints;
    const std::vector<double> doubles = h.doubles;
    const std::vector<double> out = h.out.storage;
    h.record.LastErrorMessage = nullptr;
    const std::string where = std::string(fn_name) + " with " + field + " NULL";
    expect(fn(&h.record) == kReturnError, where + " did not fail");
    expect(contains(h.record.LastErrorMessage, field),
           where + " gave the message '" + h.message() + "'");
    expect(std::memcmp(ints.data(), h.ints.data(), ints.size() * 4) == 0 &&
               std::memcmp(doubles.data(), h.doubles.data(), doubles.size() * 8) == 0 &&
               std::memcmp(out.data(), h.out.storage.data(), out.size() * 8) == 0,
           where + " changed the state or the outputs");
  };
  for (const Case& c : cases) {
    HostInstance h(*m.info);
    started(h);
    void* kept = h.record.*c.pointer;
    h.record.*c.pointer = nullptr;
    if (c.check) refused(h, m.check_parameters, "Model_CheckParameters", c.field);
    if (c.init) refused(h, m.initialize, "Model_Initialize", c.field);
    if (c.step) refused(h, m.outputs, "Model_Outputs", c.field);
    h.record.*c.pointer = kept;
  }
  // The state arrays: every entry point that uses them.
  for (bool int_states : {true, false}) {
    HostInstance h(*m.info);
    started(h);
    const char* field = int_states ? "IntStates" : "DoubleStates";
    if (int_states) {
      h.record.IntStates = nullptr;
    } else {
      h.record.DoubleStates = nullptr;
    }
    // Checking the parameters needs IntStates (its message goes there), not
    // DoubleStates.
    const std::int32_t rc = m.check_parameters(&h.record);
    expect(rc == (int_states ? kReturnError : kReturnOk),
           std::string("Model_CheckParameters with ") + field + " NULL returned " +
               std::to_string(rc));
    for (auto [fn, name] :
         {std::pair{m.initialize, "Model_Initialize"}, std::pair{m.outputs, "Model_Outputs"}}) {
      h.record.LastErrorMessage = nullptr;
      expect(fn(&h.record) == kReturnError && contains(h.record.LastErrorMessage, field),
             std::string(name) + " with " + field + " NULL: '" + h.message() + "'");
    }
  }
  // A step on state arrays that no Model_Initialize has prepared.
  HostInstance fresh(*m.info);
  expect(m.outputs(&fresh.record) == kReturnError &&
             contains(fresh.record.LastErrorMessage, "Model_Initialize"),
         "Model_Outputs before Model_Initialize: '" + fresh.message() + "'");
  // Arrays of an initialised instance damaged as a bad snapshot could leave
  // them (IntStates 2 is H, 4 contador, 6 direccion): refused, not stepped,
  // since a counter counting down from the bottom of the int range overflows.
  struct Damage {
    const char* what;
    std::int32_t h, contador, direccion;
    const char* word;
  };
  const Damage damages[] = {
      {"contador -2^31 counting down", 50, std::numeric_limits<std::int32_t>::min(), -1,
       "contador"},
      {"contador 2^30 counting down", 50, 1 << 30, -1, "contador"},
      {"H -2^31", std::numeric_limits<std::int32_t>::min(), 10, 1, "H is not Ncont / 2"},
      {"direccion 0", 50, 10, 0, "direccion"},
  };
  for (const Damage& d : damages) {
    HostInstance h(*m.info);
    started(h);
    h.ints[2] = d.h;
    h.ints[4] = d.contador;
    h.ints[6] = d.direccion;
    const std::vector<double> doubles = h.doubles;
    const std::vector<double> out = h.out.storage;
    h.record.LastErrorMessage = nullptr;
    expect(m.outputs(&h.record) == kReturnError && contains(h.record.LastErrorMessage, d.word),
           std::string("Model_Outputs on arrays with ") + d.what + ": '" + h.message() + "'");
    expect(doubles == h.doubles &&
               std::memcmp(out.data(), h.out.storage.data(), out.size() * sizeof(double)) == 0,
           std::string("Model_Outputs on arrays with ") + d.what +
               " changed the state or the outputs");
  }
  std::printf(
      "  NULL instance, parameters, inputs, outputs and state arrays, a step before "
      "Model_Initialize, and damaged state arrays: all refused with a message\n");
  HostInstance ok(*m.info);
  started(ok);
  expect(m.terminate(&ok.record) == kReturnOk, "Model_Terminate failed");
}

long parse_steps(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < 2) {
    throw Error(std::string("--steps needs a whole number of at least 2, got '") + text + "'");
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  long steps = 100000;
  std::string only;
  std::vector<std::string> files;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if ((a == "--steps" || a == "--check") && i + 1 >= argc) throw Error(a + " needs a value");
      if (a == "--steps") {
        steps = parse_steps(argv[++i]);
      } else if (a == "--check") {
        only = argv[++i];
      } else if (a == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (a.size() > 1 && a[0] == '-') {
        throw Error("unknown option '" + a + "'");
      } else {
        files.push_back(a);
      }
    }
    if (files.size() != 2) throw Error("expected MODEL_LIBRARY and SIMUSER_LIBRARY");
    if (!only.empty() && only != "info" && only != "closed-loop" && only != "parameters" &&
        only != "null") {
      throw Error("unknown check '" + only + "'");
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "vsi_cigre_host: %s\n%s", e.what(), kUsage);
    return 2;
  }
  try {
    const Model model(files[0]);
    struct Check {
      const char* name;
      void (*run)(const Model&, const std::string&, long);
    };
    const Check checks[] = {
        {"info", [](const Model& m, const std::string&, long) { check_info(m); }},
        {"closed-loop", check_closed_loop},
        {"parameters", [](const Model& m, const std::string&, long) { check_parameters(m); }},
        {"null", [](const Model& m, const std::string&, long) { check_null(m); }},
    };
    for (const Check& c : checks) {
      if (!only.empty() && only != c.name) continue;
      const int before = g_failures;
      std::printf("%s:\n", c.name);
      c.run(model, files[1], steps);
      std::printf("%s %s\n", g_failures == before ? "PASS" : "FAIL", c.name);
    }
  } catch (const std::exception& e) {
    std::printf("FAIL: %s\n", e.what());
    return 1;
  }
  std::fflush(stdout);
  return g_failures == 0 ? 0 : 1;
}
