#include "fmu/tests/importer/walks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "block/core.h"
#include "fmu/model/variables.h"
#include "fmu/tests/importer/stepping.h"
#include "fmu/tests/importer/walk_support.h"

namespace vsi::fmu::testing {
namespace {

// Instantiated with the block step dt set before initialisation, in step mode.
void* running_at(Driver& d, const char* name, double dt, double start_time = 0.0) {
  void* i = d.instantiate(name);
  if (i == nullptr) return nullptr;
  if (!d.set(i, &kBlockStepVr, 1, &dt) || !d.enter_initialization(i, start_time) ||
      !d.exit_initialization(i)) {
    d.free_instance(i);
    return nullptr;
  }
  return i;
}

// One FMU instance beside its reference, stepped together by an importer
// that adds its steps (t += h), with steps of whole multiples of dt.
struct Pair {
  Driver& d;
  void* fmu;
  Reference ref{};
  double t = 0.0;

  // One step of both with the inputs of `variant` at time t; false and a
  // failure on the first difference.
  bool step(Failures& f, int variant, double h, std::uint64_t k) {
    double in[6];
    inputs_for(variant, t, in);
    return step_with(f, in, h, k);
  }
  bool step_with(Failures& f, const double* in, double h, std::uint64_t k) {
    double out[6];
    if (!d.set(fmu, kInputVrs, 6, in) || !d.do_step(fmu, t, h) || !d.get(fmu, kOutputVrs, 6, out)) {
      f.expect(false, "step " + std::to_string(k) + " at t = " + num(t) +
                          " was refused: " + joined(d.take_messages()));
      return false;
    }
    ref.advance_to(ref.calls + whole_steps(h, ref.dt), in);
    if (!same_bits(out, ref.out, 6) || d.reached() != ref.time()) {
      f.expect(false, "step " + std::to_string(k) + " at t = " + num(t) + ": outputs differ " +
                          "from the block's (uk " + num(out[2]) + " vs " + num(ref.out[2]) +
                          ") or the time reached " + num(d.reached()) + " is not " +
                          num(ref.time()));
      return false;
    }
    t += h;
    return true;
  }
  bool run(Failures& f, int variant, std::uint64_t steps) {
    for (std::uint64_t k = 0; k < steps; ++k) {
      if (!step(f, variant, ref.dt, k)) return false;
    }
    return true;
  }
};

// Outputs of `steps` steps of an instance from time t, for comparisons.
std::vector<double> outputs_of(Driver& d, void* fmu, double t, std::uint64_t steps) {
  std::vector<double> all;
  double in[6];
  double out[6];
  for (std::uint64_t k = 0; k < steps; ++k) {
    inputs_for(0, t, in);
    d.set(fmu, kInputVrs, 6, in);
    d.do_step(fmu, t, kDt);
    d.get(fmu, kOutputVrs, 6, out);
    all.insert(all.end(), out, out + 6);
    t += kDt;
  }
  return all;
}

// ---- walks of both versions ----

std::string two_instances_interleaved(Driver& d) {
  Failures f;
  void* a = d.running("A");
  void* b = running_at(d, "B", 0.5e-6);
  if (a == nullptr || b == nullptr) return "instantiation failed: " + joined(d.take_messages());
  Pair pa{d, a};
  Pair pb{d, b};
  pb.ref.dt = 0.5e-6;
  // 10^5 steps each, alternating; B, at a block step of 0.5 us, changes its
  // communication step between two and three block steps every 20000 steps.
  for (std::uint64_t k = 0; k < 100000 && !f.any(); ++k) {
    pa.step(f, 0, kDt, k);
    const double hb = (k / 20000) % 2 == 0 ? kDt : 1.5e-6;
    pb.step(f, 1, hb, k);
  }
  double time = 0.0;
  const std::uint32_t vr_time = 0;
  f.expect(
      d.get(a, &vr_time, 1, &time) && time == pa.ref.time(),
      "time after the run reads " + num(time) + ", expected the grid point " + num(pa.ref.time()));
  d.free_instance(a);
  d.free_instance(b);
  return f.text();
}

// A master that multiplies: communication points t_n = t_0 + n*H and
// h = t_{n+1} - t_n, which differs from H by a few ulps. Each step is H/dt
// block calls on the grid t_0 + k*dt with the inputs held, bit for bit as the
// block called at those times; at rest (variant 2) the gates keep switching
// to the end.
std::string communication_points_of(Driver& d, int variant, double t0, double H,
                                    std::uint64_t steps) {
  Failures f;
  const std::string where =
      "inputs " + std::to_string(variant) + ", t0 = " + num(t0) + ", H = " + num(H) + ": ";
  void* i = d.running("points", t0);
  if (i == nullptr) return where + "instantiation failed: " + joined(d.take_messages());
  Reference ref;
  ref.start = t0;
  const std::uint64_t per_step = whole_steps(H, kDt);
  std::uint64_t last_toggle = 0;
  double last_pwm = 0.0;
  for (std::uint64_t n = 0; n < steps && !f.any(); ++n) {
    const double t = t0 + static_cast<double>(n) * H;
    const double h = (t0 + static_cast<double>(n + 1) * H) - t;
    double in[6];
    double out[6];
    inputs_for(variant, t, in);
    if (!d.set(i, kInputVrs, 6, in) || !d.do_step(i, t, h) || !d.get(i, kOutputVrs, 6, out)) {
      f.expect(false, where + "step " + std::to_string(n) + " (h = " + num(h) +
                          ") was refused: " + joined(d.take_messages()));
      break;
    }
    ref.advance_to((n + 1) * per_step, in);
    if (!same_bits(out, ref.out, 6) || d.reached() != ref.time()) {
      f.expect(false, where + "step " + std::to_string(n) + " at t = " + num(t) +
                          ": outputs differ from the block's, or the time reached " +
                          num(d.reached()) + " is not the grid point " + num(ref.time()));
    }
    if (out[0] != last_pwm) last_toggle = n;
    last_pwm = out[0];
  }
  // The gates still switch in the last 2 ms (sampled once per communication
  // step, a gate at rest can look still for a few carrier periods).
  const auto tail = static_cast<std::uint64_t>(2e-3 / H);
  f.expect(variant != 2 || last_toggle + tail >= steps,
           where + "the gates stopped switching after step " + std::to_string(last_toggle));
  d.free_instance(i);
  return f.text();
}

std::string communication_points(Driver& d) {
  std::string failures;
  for (int variant : {0, 2}) {
    failures += communication_points_of(d, variant, 0.0, kDt, 300000) +
                communication_points_of(d, variant, 0.0, 10 * kDt, 30000) +
                communication_points_of(d, variant, 0.1, kDt, 100000) +
                communication_points_of(d, variant, 0.1, 10 * kDt, 10000);
  }
  return failures;
}

std::string start_values(Driver& d) {
  Failures f;
  void* i = d.instantiate("start");
  if (i == nullptr) return "instantiation failed: " + joined(d.take_messages());
  for (const Variable& v : kVariables) {
    double value = -1.0;
    f.expect(d.get(i, &v.vr, 1, &value), std::string("cannot read ") + v.name.data());
    const double expected =
        v.causality == Causality::input || v.causality == Causality::parameter ? v.start : 0.0;
    f.expect(std::memcmp(&value, &expected, sizeof value) == 0,
             std::string(v.name) + " starts at " + num(value) + ", expected " + num(expected));
  }
  d.free_instance(i);
  return f.text();
}

// The parameters' value references and other values for them.
constexpr std::uint32_t kParamVrs[7] = {13, 14, 15, 16, 17, 18, 19};
constexpr double kOtherParams[7] = {0.75, -0.3, 1.5, 0.4, 230.0, 50.0, 3.0};

void set_other_params(BlockState& s) {
  s.K11 = kOtherParams[0];
  s.K12 = kOtherParams[1];
  s.K13 = kOtherParams[2];
  s.K1 = kOtherParams[3];
  s.Vbase = kOtherParams[4];
  s.Ibase = kOtherParams[5];
  s.Tiempo = kOtherParams[6];
}

std::string parameters(Driver& d) {
  Failures f;
  // Set before initialisation (4 of them) and during it (the other 3).
  void* i = d.instantiate("params");
  if (i == nullptr) return "instantiation failed";
  f.expect(d.set(i, kParamVrs, 4, kOtherParams), "setting K11..K1 after instantiation failed");
  f.expect(d.enter_initialization(i, 0.0), "enter initialisation failed");
  f.expect(d.set(i, kParamVrs + 4, 3, kOtherParams + 4),
           "setting Vbase, Ibase, Tiempo in initialisation failed");
  f.expect(d.exit_initialization(i), "exit initialisation failed");
  double read[7];
  f.expect(d.get(i, kParamVrs, 7, read) && same_bits(read, kOtherParams, 7),
           "the parameters do not read back as set");
  Pair p{d, i};
  set_other_params(p.ref.rec);
  p.run(f, 0, 30000);
  // After initialisation they are fixed.
  const double k11 = 0.5;
  expect_refused(f, d, d.set(i, kParamVrs, 1, &k11), "setting K11 in step mode",
                 {"Set", "K11", "step mode"});
  f.expect(d.get(i, kParamVrs, 1, read) && read[0] == kOtherParams[0], "a refused set changed K11");
  p.run(f, 0, 1000);
  d.free_instance(i);
  return f.text();
}

std::string reset(Driver& d) {
  Failures f;
  void* i = d.instantiate("reset");
  if (i == nullptr) return "instantiation failed";
  d.set(i, kParamVrs, 7, kOtherParams);
  d.enter_initialization(i, 0.0);
  d.exit_initialization(i);
  Pair first{d, i};
  set_other_params(first.ref.rec);
  first.run(f, 0, 20000);
  f.expect(d.reset(i), "reset failed");
  double k11 = 0.0;
  f.expect(d.get(i, kParamVrs, 1, &k11) && k11 == kVariables[13].start,
           "after reset K11 is " + num(k11) + ", not its start value");
  // Instantiated again: a step is refused until initialisation.
  expect_refused(f, d, d.do_step(i, 0.0, kDt), "a step right after reset", {"DoStep"});
  f.expect(d.enter_initialization(i, 0.0) && d.exit_initialization(i),
           "initialisation after reset failed");
  Pair again{d, i};  // a fresh reference: the load values
  again.run(f, 0, 20000);
  d.free_instance(i);
  return f.text();
}

std::string state_restore(Driver& d) {
  Failures f;
  void* i = d.running("state");
  if (i == nullptr) return "instantiation failed";
  Pair p{d, i};
  p.run(f, 0, 15000);
  void* saved = nullptr;
  f.expect(d.get_state(i, &saved) && saved != nullptr, "getting the state failed");
  const std::vector<double> first = outputs_of(d, i, p.t, 10000);
  f.expect(d.set_state(i, saved), "restoring the state failed");
  double time = 0.0;
  const std::uint32_t vr_time = 0;
  f.expect(d.get(i, &vr_time, 1, &time) && time == p.ref.time(),
           "the restored time is " + num(time) + ", not the grid point " + num(p.ref.time()));
  const std::vector<double> second = outputs_of(d, i, p.t, 10000);
  f.expect(first == second &&
               std::memcmp(first.data(), second.data(), first.size() * sizeof(double)) == 0,
           "after restoring the state the run did not repeat bit for bit");
  // Overwriting a saved state in place, then freeing it.
  f.expect(d.get_state(i, &saved), "overwriting a saved state failed");
  f.expect(d.free_state(i, &saved) && saved == nullptr, "freeing the state failed");
  void* none = nullptr;
  f.expect(d.free_state(i, &none), "freeing a NULL state must be a no-op");
  d.free_instance(i);
  return f.text();
}

std::string state_serialise(Driver& d) {
  Failures f;
  void* a = d.running("A");
  void* b = d.running("B");
  if (a == nullptr || b == nullptr) return "instantiation failed";
  Pair pa{d, a};
  pa.run(f, 0, 15000);
  void* saved = nullptr;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> again;
  f.expect(d.get_state(a, &saved) && d.serialize(a, saved, bytes), "serialising failed");
  f.expect(d.serialize(a, saved, again) && again == bytes,
           "serialising the same state twice gave different bytes");
  // B takes A's state over and then runs exactly as A does.
  void* in_b = nullptr;
  f.expect(d.deserialize(b, bytes, &in_b) && in_b != nullptr,
           "deserialising failed: " + joined(d.take_messages()));
  f.expect(d.set_state(b, in_b), "restoring the deserialised state failed");
  const std::vector<double> out_a = outputs_of(d, a, pa.t, 10000);
  const std::vector<double> out_b = outputs_of(d, b, pa.t, 10000);
  f.expect(std::memcmp(out_a.data(), out_b.data(), out_a.size() * sizeof(double)) == 0,
           "an instance restored from a serialised state did not continue bit for bit");
  // A state of one instance is not a state of another.
  expect_refused(f, d, d.set_state(a, in_b), "restoring B's state into A", {"not a state"});
  d.free_state(a, &saved);
  d.free_state(b, &in_b);
  d.free_instance(a);
  d.free_instance(b);
  return f.text();
}

std::string state_refused(Driver& d) {
  Failures f;
  void* i = d.running("refuse");
  if (i == nullptr) return "instantiation failed";
  Pair p{d, i};
  p.run(f, 0, 5000);
  void* saved = nullptr;
  std::vector<std::uint8_t> good;
  if (!d.get_state(i, &saved) || !d.serialize(i, saved, good)) return "serialising failed";
  struct Case {
    const char* what;
    std::size_t at;  // byte to change; SIZE_MAX: change the length instead
    long resize;
    const char* word;
  };
  const Case cases[] = {
      {"a flipped payload byte", good.size() - 3, 0, "checksum"},
      {"a changed magic", 0, 0, "not a saved state"},
      {"another format version", 8, 0, "format version"},
      {"another build's record layout", 16, 0, "another build"},
      {"a truncated buffer", SIZE_MAX, -1, "size"},
      {"a buffer one byte too long", SIZE_MAX, 1, "size"},
      {"a buffer shorter than the header", SIZE_MAX, -static_cast<long>(good.size()) + 10,
       "shorter"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    if (c.at != SIZE_MAX) {
      bad[c.at] = static_cast<std::uint8_t>(bad[c.at] ^ 0x5a);
    } else {
      bad.resize(static_cast<std::size_t>(static_cast<long>(good.size()) + c.resize), 0);
    }
    void* s = nullptr;
    expect_refused(f, d, d.deserialize(i, bad, &s), std::string("deserialising ") + c.what,
                   {"serialised state", c.word});
    f.expect(s == nullptr, std::string("deserialising ") + c.what + " returned a state");
  }
  // Records that break the record's invariants, with a valid checksum, are
  // refused too: a crafted buffer is never stepped. The payload starts after
  // the 32-byte header and holds the record's 23 doubles, then its ints
  // (Ncont, H, calculo_u, contador, muestreo, direccion, ...).
  constexpr std::size_t kHeader = 32;
  constexpr std::size_t kNcontAt = 23 * 8;
  constexpr std::size_t kHAt = kNcontAt + 4;
  constexpr std::size_t kContadorAt = kNcontAt + 3 * 4;
  constexpr std::size_t kDireccionAt = kNcontAt + 5 * 4;
  struct Crafted {
    const char* what;
    std::size_t at;
    std::int32_t value;
    std::size_t at2;  // a second field, or SIZE_MAX
    std::int32_t value2;
    const char* word;
  };
  const Crafted crafted[] = {
      {"direccion 2", kDireccionAt, 2, SIZE_MAX, 0, "direccion"},
      // Counting down from the bottom of the int range would overflow.
      {"contador -2^31 counting down", kContadorAt, std::numeric_limits<std::int32_t>::min(),
       kDireccionAt, -1, "contador"},
      {"contador 2^30 counting down", kContadorAt, 1 << 30, kDireccionAt, -1, "contador"},
      {"contador -2^31 counting up", kContadorAt, std::numeric_limits<std::int32_t>::min(),
       kDireccionAt, 1, "contador"},
      // A peak count no Ncont gives lets a falling counter run to the bottom.
      {"H -2^31 with Ncont 100", kHAt, std::numeric_limits<std::int32_t>::min(), kNcontAt, 100,
       "H is not Ncont / 2"},
  };
  // A crafted buffer carries a valid checksum: it is written over the payload.
  const auto with_checksum = [&](std::vector<std::uint8_t>& bad) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::size_t k = kHeader; k < bad.size(); ++k) h = (h ^ bad[k]) * 0x100000001b3u;
    std::memcpy(bad.data() + 24, &h, sizeof h);
  };
  for (const Crafted& c : crafted) {
    std::vector<std::uint8_t> bad = good;
    std::memcpy(bad.data() + kHeader + c.at, &c.value, sizeof c.value);
    if (c.at2 != SIZE_MAX) std::memcpy(bad.data() + kHeader + c.at2, &c.value2, sizeof c.value2);
    with_checksum(bad);
    void* s = nullptr;
    expect_refused(f, d, d.deserialize(i, bad, &s),
                   std::string("deserialising a record with ") + c.what, {"invariants", c.word});
    f.expect(s == nullptr,
             std::string("deserialising a record with ") + c.what + " returned a state");
  }
  // A state restores only what a set call accepts: each parameter in it is
  // checked as its set call checks it (range, NaN, the infinities), and the
  // grid is a finite start time and a count the counter reaches. The payload
  // ends with start_time, calls and dt.
  const auto double_at = [](const char* name) {
    for (std::size_t k = 0; k < std::size(kRecordDoubles); ++k) {
      if (std::strcmp(kRecordDoubles[k].name, name) == 0) return k * sizeof(double);
    }
    return SIZE_MAX;
  };
  const std::size_t payload = good.size() - kHeader;
  const std::size_t kStartAt = payload - 24;
  const std::size_t kCallsAt = payload - 16;
  const std::size_t kDtAt = payload - 8;
  struct Hostile {
    const char* what;
    std::size_t at;
    double value;
    std::initializer_list<const char*> words;
  };
  const Hostile hostile[] = {
      {"K11 NaN", double_at("K11"), kNaN, {"parameter K11", "nan", "not a finite number"}},
      {"K12 infinite", double_at("K12"), kInf, {"parameter K12", "inf", "not a finite number"}},
      {"K13 -infinite", double_at("K13"), -kInf, {"parameter K13", "-inf", "not a finite number"}},
      {"K1 2e6", double_at("K1"), 2e6, {"parameter K1", "2000000", "out of range"}},
      {"Vbase 0", double_at("Vbase"), 0.0, {"parameter Vbase", "must be positive"}},
      {"Ibase -64.28", double_at("Ibase"), -64.28, {"parameter Ibase", "-64.28", "positive"}},
      {"Tiempo 1e-4", double_at("Tiempo"), 1e-4, {"parameter Tiempo", "0.0001", "out of range"}},
      {"Tiempo NaN", double_at("Tiempo"), -kNaN, {"parameter Tiempo", "nan", "not a finite"}},
      {"dt 0", kDtAt, 0.0, {"parameter dt", "must be positive"}},
      {"dt NaN", kDtAt, kNaN, {"parameter dt", "nan", "not a finite number"}},
      {"dt 2 s", kDtAt, 2.0, {"parameter dt", "2 ", "out of range"}},
      {"start time NaN", kStartAt, kNaN, {"start time", "not a finite number"}},
      {"start time infinite", kStartAt, kInf, {"start time", "not a finite number"}},
  };
  for (const Hostile& c : hostile) {
    f.expect(c.at != SIZE_MAX, std::string(c.what) + ": no such field in the record");
    if (c.at == SIZE_MAX) continue;
    std::vector<std::uint8_t> bad = good;
    std::memcpy(bad.data() + kHeader + c.at, &c.value, sizeof c.value);
    with_checksum(bad);
    void* s = nullptr;
    const std::string what = std::string("deserialising a state with ") + c.what;
    expect_refused(f, d, d.deserialize(i, bad, &s), what, c.words);
    f.expect(s == nullptr, what + " returned a state");
  }
  for (std::uint64_t calls : {(std::uint64_t{1} << 53) + 1, ~std::uint64_t{0}}) {
    std::vector<std::uint8_t> bad = good;
    std::memcpy(bad.data() + kHeader + kCallsAt, &calls, sizeof calls);
    with_checksum(bad);
    void* s = nullptr;
    const std::string what = "deserialising a state with " + std::to_string(calls) + " calls";
    expect_refused(f, d, d.deserialize(i, bad, &s), what, {"calls", "2^53"});
    f.expect(s == nullptr, what + " returned a state");
  }
  // Into an existing saved state: a refused buffer leaves it as it was.
  {
    std::vector<std::uint8_t> bad = good;
    const double nan = kNaN;
    std::memcpy(bad.data() + kHeader + double_at("K11"), &nan, sizeof nan);
    with_checksum(bad);
    void* into = saved;
    expect_refused(f, d, d.deserialize(i, bad, &into), "deserialising K11 NaN into a saved state",
                   {"K11"});
    std::vector<std::uint8_t> after;
    f.expect(into == saved && d.serialize(i, saved, after) && after == good,
             "a refused buffer changed the saved state it was to be read into");
  }
  // The instance runs on untouched.
  p.run(f, 0, 5000);
  d.free_state(i, &saved);
  d.free_instance(i);
  return f.text();
}

std::string order_errors(Driver& d) {
  Failures f;
  void* other = d.running("other");
  if (other == nullptr) return "instantiation failed";
  Pair po{d, other};
  void* i = d.instantiate("ctrl");
  if (i == nullptr) return "instantiation failed";
  po.run(f, 1, 1000);
  expect_refused(f, d, d.do_step(i, 0.0, kDt), "a step before initialisation",
                 {"ctrl", "DoStep", "instantiated"});
  expect_refused(f, d, d.exit_initialization(i), "leaving initialisation before entering it",
                 {"ExitInitializationMode"});
  d.enter_initialization(i, 0.0);
  expect_refused(f, d, d.do_step(i, 0.0, kDt), "a step in initialisation mode",
                 {"DoStep", "initialisation"});
  expect_refused(f, d, d.enter_initialization(i, 0.0), "entering initialisation twice",
                 {"initialisation mode"});
  d.exit_initialization(i);
  po.run(f, 1, 1000);
  const double tiempo = 2.0;
  expect_refused(f, d, d.set(i, &kParamVrs[6], 1, &tiempo), "setting Tiempo after initialisation",
                 {"Tiempo", "19"});
  f.expect(d.do_step(i, 0.0, kDt), "a step in step mode failed");
  f.expect(d.terminate(i), "terminate failed");
  const double vdc = 300.0;
  expect_refused(f, d, d.set(i, &kInputVrs[3], 1, &vdc), "setting vdc after terminate",
                 {"vdc", "terminated"});
  expect_refused(f, d, d.do_step(i, kDt, kDt), "a step after terminate", {"DoStep", "terminated"});
  expect_refused(f, d, d.terminate(i), "terminating twice", {"Terminate"});
  po.run(f, 1, 1000);  // the other instance saw none of it
  d.free_instance(i);
  d.free_instance(other);
  return f.text();
}

std::string argument_errors(Driver& d) {
  Failures f;
  void* other = d.running("other");
  void* i = d.running("args");
  if (i == nullptr || other == nullptr) return "instantiation failed";
  Pair po{d, other};
  po.run(f, 1, 1000);
  Pair p{d, i};
  p.run(f, 0, 2000);
  double v[2] = {1.0, 2.0};
  const std::uint32_t unknown[2] = {1, 99};
  expect_refused(f, d, d.get(i, unknown, 2, v), "reading value reference 99", {"99", "Get"});
  expect_refused(f, d, d.set(i, unknown, 2, v), "setting value reference 99", {"99", "Set"});
  expect_refused(f, d, d.get(i, nullptr, 2, v), "reading with a NULL valueReferences", {"NULL"});
  expect_refused(f, d, d.set(i, kInputVrs, 2, nullptr), "setting from a NULL values", {"NULL"});
  expect_refused(f, d, d.set(i, &kOutputVrs[0], 1, v), "setting the output PWM1",
                 {"PWM1", "output"});
  const std::uint32_t vr_time = 0;
  expect_refused(f, d, d.set(i, &vr_time, 1, v), "setting time", {"time", "independent"});
  // Steps refused, each naming what is wrong: the time when it is the time
  // that is not a number, the step size when it is the step size, and the
  // communication point when it lies before the start, before the block's
  // time, or beyond the call counter's reach.
  struct BadStep {
    double t;
    double h;
    std::initializer_list<const char*> words;
    const char* not_named;  // a word the message must not have, or nullptr
  };
  const double huge = 1e300;
  const std::string before_start = num(-1.0 + kDt);
  const std::string behind = num(0.0 + kDt);
  const BadStep bad_steps[] = {
      {kNaN, kDt, {"currentCommunicationPoint", "nan", "not a finite number"}, "not positive"},
      {kInf, kDt, {"currentCommunicationPoint", "inf", "not a finite number"}, "not positive"},
      {-kInf, kDt, {"currentCommunicationPoint", "-inf", "not a finite number"}, "not positive"},
      {0.0, 0.0, {"communicationStepSize", "not positive"}, nullptr},
      {0.0, -1e-6, {"communicationStepSize", "-1e-06", "not positive"}, nullptr},
      {0.0,
       kNaN,
       {"communicationStepSize", "nan", "not positive"},
       "currentCommunicationPoint nan"},
      {0.0, -kInf, {"communicationStepSize", "-inf", "not positive"}, nullptr},
      {0.0, kInf, {"communicationStepSize", "inf", "2^53"}, nullptr},
      {0.0, huge, {"communicationStepSize", "1.0000000000000001e+300", "2^53"}, nullptr},
      {-1.0, kDt, {"t + h", before_start.c_str(), "before the start time"}, nullptr},
      {0.0, kDt, {"t + h", behind.c_str(), "before the time the block has reached"}, nullptr},
  };
  for (const BadStep& b : bad_steps) {
    const std::string what = "a step of size " + num(b.h) + " at t = " + num(b.t);
    const bool ok = d.do_step(i, b.t, b.h);
    const auto m = d.take_messages();
    expect_refused_with(f, m, ok, what, b.words);
    if (b.not_named != nullptr && !m.empty()) {
      f.expect(m.back().find(b.not_named) == std::string::npos,
               what + ": the message blames the wrong argument: " + m.back());
    }
  }
  p.run(f, 0, 2000);
  // Steps off the grid are not refused (the stepping walks).
  // dt itself follows its range.
  const double bad_dt = 0.0;
  void* fresh = d.instantiate("dt");
  if (fresh != nullptr) {
    expect_refused(f, d, d.set(fresh, &kBlockStepVr, 1, &bad_dt), "a block step of 0",
                   {"dt", "refused"});
    d.free_instance(fresh);
  }
  // Reading nothing is fine; none of the refusals changed the instance.
  f.expect(d.get(i, nullptr, 0, nullptr), "reading zero variables failed");
  p.run(f, 0, 2000);
  // The instantiation token must be the model description's.
  void* wrong = d.instantiate("wrong", "{00000000-0000-0000-0000-000000000000}");
  expect_refused(f, d, wrong != nullptr, "instantiating with another token",
                 {"00000000-0000", kInstantiationToken});
  if (wrong != nullptr) d.free_instance(wrong);
  void* no_name = d.instantiate(nullptr);
  expect_refused(f, d, no_name != nullptr, "instantiating without a name", {"instanceName"});
  po.run(f, 1, 1000);  // the other instance saw none of it
  d.free_instance(i);
  d.free_instance(other);
  return f.text();
}

// An LC filter with a resistive load behind a full bridge, advanced by
// forward Euler over one communication step with the gates held: the plant
// of a Gauss-Seidel master. Any plant does; this one closes the loop.
struct Plant {
  double iL = 0.0;
  double vc = 0.0;
  void advance(double pwm1, double pwm2, double vdc, double h) {
    const double L = 250e-6, C = 70e-6, R = 4.84;
    const double u = vdc * (pwm1 - pwm2);
    const double diL = (u - vc) / L;
    const double dvc = (iL - vc / R) / C;
    iL += h * diL;
    vc += h * dvc;
  }
};

// The timing contract in closed loop: a master that steps the controller
// first (inputs at t, doStep(t, h)) and then the plant over [t, t + h) with
// the outputs of that step reproduces the block's own closed loop bit for
// bit, with a change of the communication step size half-way: from one block
// step to two, the measurements held over both.
std::string gauss_seidel_closed_loop(Driver& d) {
  Failures f;
  void* i = d.running("loop");
  if (i == nullptr) return "instantiation failed";
  Plant fmu_plant;
  Plant ref_plant;
  Reference ref;
  double t = 0.0;
  double peak_vc = 0.0;  // the loop's largest output voltage (the last falls near a zero)
  for (std::uint64_t k = 0; k < 60000 && !f.any(); ++k) {
    const double h = k < 30000 ? kDt : 2 * kDt;
    const double vref = 311.0 * std::sin(2.0 * kPi * 50.0 * t);
    const double in_fmu[6] = {50.0, vref, 10e3, 400.0, fmu_plant.vc, fmu_plant.iL};
    const double in_ref[6] = {50.0, vref, 10e3, 400.0, ref_plant.vc, ref_plant.iL};
    double out[6];
    if (!d.set(i, kInputVrs, 6, in_fmu) || !d.do_step(i, t, h) || !d.get(i, kOutputVrs, 6, out)) {
      f.expect(false, "step " + std::to_string(k) + " refused: " + joined(d.take_messages()));
      break;
    }
    ref.advance_to(ref.calls + whole_steps(h, kDt), in_ref);
    const double* expected = ref.out;
    f.expect(same_bits(out, expected, 6),
             "closed loop step " + std::to_string(k) + ": outputs differ from the block's");
    fmu_plant.advance(out[0], out[1], 400.0, h);
    ref_plant.advance(expected[0], expected[1], 400.0, h);
    peak_vc = std::max(peak_vc, std::fabs(ref_plant.vc));
    t += h;
  }
  f.expect(fmu_plant.vc == ref_plant.vc && fmu_plant.iL == ref_plant.iL,
           "the two closed loops ended in different plant states");
  f.expect(peak_vc > 1.0, "the loop never moved the plant");
  d.free_instance(i);
  return f.text();
}

std::string non_finite_inputs(Driver& d) {
  Failures f;
  void* i = d.running("odd");
  if (i == nullptr) return "instantiation failed";
  Pair p{d, i};
  p.run(f, 0, 3000);
  const double odd[][6] = {
      {50.0, kNaN, 10e3, 400.0, 0.0, 0.0}, {50.0, 0.0, 10e3, kNaN, kInf, -kInf},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},      {kInf, 311.0, -10e3, 400.0, 1e308, -1e308},
      {50.0, 0.0, 10e3, 400.0, 0.0, 0.0},
  };
  std::uint64_t k = 0;
  for (const auto& in : odd) {
    for (int n = 0; n < 300 && !f.any(); ++n) p.step_with(f, in, kDt, k++);
  }
  d.free_instance(i);
  return f.text();
}

// ---- FMI 3.0 only ----

std::string fmi3_specifics(Driver& d) {
  Failures f;
  const Fmi3Api& api = *fmi3_api_of(d);
  f.expect(std::strcmp(api.fmi3GetVersion(), "3.0") == 0, "fmi3GetVersion is not 3.0");
  void* i = d.running("three");
  if (i == nullptr) return "instantiation failed";
  double v[6] = {};
  expect_refused(f, d, api.fmi3GetFloat64(i, kOutputVrs, 6, v, 5) == fmi3OK,
                 "fmi3GetFloat64 with nValues 5 for 6 references",
                 {"fmi3GetFloat64", "nValueReferences 6", "nValues 5"});
  expect_refused(f, d, api.fmi3SetFloat64(i, kInputVrs, 2, v, 3) == fmi3OK,
                 "fmi3SetFloat64 with nValues 3 for 2 references", {"nValues 3"});
  fmi3Int32 ints[1] = {};
  expect_refused(f, d, api.fmi3GetInt32(i, kInputVrs, 1, ints, 1) == fmi3OK, "fmi3GetInt32 of fr",
                 {"fmi3GetInt32", "Float64"});
  f.expect(api.fmi3GetInt32(i, nullptr, 0, nullptr, 0) == fmi3OK, "fmi3GetInt32 of nothing failed");
  // Dependencies: none for every output.
  for (std::uint32_t vr : kOutputVrs) {
    size_t n = 99;
    f.expect(api.fmi3GetNumberOfVariableDependencies(i, vr, &n) == fmi3OK && n == 0,
             "output " + std::to_string(vr) + " has dependencies");
    f.expect(
        api.fmi3GetVariableDependencies(i, vr, nullptr, nullptr, nullptr, nullptr, 0) == fmi3OK,
        "fmi3GetVariableDependencies of output " + std::to_string(vr) + " failed");
  }
  size_t n = 0;
  expect_refused(f, d, api.fmi3GetNumberOfVariableDependencies(i, 1, &n) == fmi3OK,
                 "dependencies of the input fr", {"fr", "not an output"});
  // A step with a NULL result pointer.
  bool b1 = false, b2 = false, b3 = false;
  expect_refused(f, d, api.fmi3DoStep(i, 0.0, kDt, true, &b1, &b2, &b3, nullptr) == fmi3OK,
                 "fmi3DoStep with lastSuccessfulTime NULL", {"lastSuccessfulTime"});
  // Interfaces the FMU does not offer.
  expect_refused(f, d, api.fmi3EnterEventMode(i) == fmi3OK, "fmi3EnterEventMode",
                 {"fmi3EnterEventMode", "event mode"});
  expect_refused(f, d, api.fmi3EnterStepMode(i) == fmi3OK, "fmi3EnterStepMode",
                 {"fmi3EnterStepMode"});
  expect_refused(f, d, api.fmi3SetTime(i, 0.0) == fmi3OK, "fmi3SetTime", {"model exchange"});
  expect_refused(f, d, api.fmi3EnterContinuousTimeMode(i) == fmi3OK, "fmi3EnterContinuousTimeMode",
                 {"model exchange"});
  expect_refused(
      f, d,
      api.fmi3GetDirectionalDerivative(i, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) == fmi3OK,
      "fmi3GetDirectionalDerivative", {"derivatives"});
  expect_refused(f, d, api.fmi3ActivateModelPartition(i, 0, 0.0) == fmi3OK,
                 "fmi3ActivateModelPartition", {"scheduled execution"});
  expect_refused(f, d, api.fmi3EnterConfigurationMode(i) == fmi3OK, "fmi3EnterConfigurationMode",
                 {"fmi3EnterConfigurationMode"});
  expect_refused(f, d,
                 api.fmi3InstantiateModelExchange("me", kInstantiationToken, nullptr, false, false,
                                                  &d, &fmi3_log) != nullptr,
                 "fmi3InstantiateModelExchange", {"co-simulation only"});
  expect_refused(
      f, d,
      api.fmi3InstantiateCoSimulation("ev", kInstantiationToken, nullptr, false, false, true, false,
                                      nullptr, 0, &d, &fmi3_log, nullptr) != nullptr,
      "instantiating with eventModeUsed", {"eventModeUsed"});
  const fmi3String unknown_category[] = {"logEverything"};
  expect_refused(f, d, api.fmi3SetDebugLogging(i, true, 1, unknown_category) == fmi3OK,
                 "an unknown log category", {"logEverything"});
  // A NULL instance is refused by every function, without a crash.
  f.expect(api.fmi3DoStep(nullptr, 0.0, kDt, true, &b1, &b2, &b3, nullptr) == fmi3Error &&
               api.fmi3GetFloat64(nullptr, kOutputVrs, 6, v, 6) == fmi3Error &&
               api.fmi3SetFloat64(nullptr, kInputVrs, 6, v, 6) == fmi3Error &&
               api.fmi3EnterInitializationMode(nullptr, false, 0.0, 0.0, false, 0.0) == fmi3Error &&
               api.fmi3Reset(nullptr) == fmi3Error && api.fmi3Terminate(nullptr) == fmi3Error &&
               api.fmi3GetFMUState(nullptr, nullptr) == fmi3Error &&
               api.fmi3EnterEventMode(nullptr) == fmi3Error,
           "a function accepted a NULL instance");
  api.fmi3FreeInstance(nullptr);  // a no-op
  // A logger is optional.
  void* quiet =
      api.fmi3InstantiateCoSimulation("quiet", kInstantiationToken, nullptr, false, false, false,
                                      false, nullptr, 0, nullptr, nullptr, nullptr);
  f.expect(quiet != nullptr, "instantiating without a logger failed");
  f.expect(api.fmi3DoStep(quiet, 0.0, kDt, true, &b1, &b2, &b3, v) == fmi3Error,
           "a step before initialisation without a logger was accepted");
  api.fmi3FreeInstance(quiet);
  d.free_instance(i);
  return f.text();
}

// ---- FMI 2.0 only ----

std::string fmi2_specifics(Driver& d) {
  Failures f;
  const Fmi2Api& api = *fmi2_api_of(d);
  const fmi2CallbackFunctions* callbacks = fmi2_callbacks_of(d);
  f.expect(std::strcmp(api.fmi2GetVersion(), "2.0") == 0, "fmi2GetVersion is not 2.0");
  f.expect(std::strcmp(api.fmi2GetTypesPlatform(), "default") == 0,
           "fmi2GetTypesPlatform is not default");
  // Percent signs in the instance name reach the printf-style logger as text.
  void* i = d.running("ctrl%s%n%d");
  if (i == nullptr) return "instantiation failed";
  expect_refused(f, d, api.fmi2DoStep(i, 0.0, -1.0, fmi2True) == fmi2OK, "fmi2DoStep of size -1",
                 {"ctrl%s%n%d", "fmi2DoStep"});
  const fmi2String odd_category[] = {"log%s%n"};
  expect_refused(f, d, api.fmi2SetDebugLogging(i, fmi2True, 1, odd_category) == fmi2OK,
                 "an unknown log category with percent signs", {"'log%s%n'"});
  double last = -1.0;
  // The grid point reached, two block steps from the start.
  f.expect(api.fmi2DoStep(i, 0.0, 2e-6, fmi2True) == fmi2OK &&
               api.fmi2GetRealStatus(i, fmi2LastSuccessfulTime, &last) == fmi2OK &&
               last == 0.0 + 2.0 * kDt,
           "fmi2LastSuccessfulTime is " + num(last));
  fmi2Boolean terminated = fmi2True;
  f.expect(
      api.fmi2GetBooleanStatus(i, fmi2Terminated, &terminated) == fmi2OK && terminated == fmi2False,
      "fmi2Terminated status is not false");
  fmi2Integer ints[1] = {};
  expect_refused(f, d, api.fmi2GetInteger(i, kInputVrs, 1, ints) == fmi2OK, "fmi2GetInteger of fr",
                 {"fmi2GetInteger", "Float64"});
  expect_refused(f, d, api.fmi2EnterEventMode(i) == fmi2OK, "fmi2EnterEventMode",
                 {"model exchange"});
  expect_refused(f, d, api.fmi2SetTime(i, 0.0) == fmi2OK, "fmi2SetTime", {"model exchange"});
  expect_refused(f, d, api.fmi2CancelStep(i) == fmi2OK, "fmi2CancelStep", {"fmi2CancelStep"});
  expect_refused(
      f, d, api.fmi2GetDirectionalDerivative(i, nullptr, 0, nullptr, 0, nullptr, nullptr) == fmi2OK,
      "fmi2GetDirectionalDerivative", {"derivatives"});
  expect_refused(f, d, api.fmi2SetRealInputDerivatives(i, nullptr, 0, nullptr, nullptr) == fmi2OK,
                 "fmi2SetRealInputDerivatives", {"interpolate"});
  expect_refused(f, d,
                 api.fmi2Instantiate("me", fmi2ModelExchange, kInstantiationToken, nullptr,
                                     callbacks, fmi2False, fmi2False) != nullptr,
                 "instantiating for model exchange", {"co-simulation only"});
  f.expect(api.fmi2Instantiate("nocb", fmi2CoSimulation, kInstantiationToken, nullptr, nullptr,
                               fmi2False, fmi2False) == nullptr,
           "instantiating without callbacks was accepted");
  double v[6] = {};
  f.expect(api.fmi2DoStep(nullptr, 0.0, kDt, fmi2True) == fmi2Error &&
               api.fmi2GetReal(nullptr, kOutputVrs, 6, v) == fmi2Error &&
               api.fmi2SetReal(nullptr, kInputVrs, 6, v) == fmi2Error &&
               api.fmi2SetupExperiment(nullptr, fmi2False, 0.0, 0.0, fmi2False, 0.0) == fmi2Error &&
               api.fmi2Reset(nullptr) == fmi2Error &&
               api.fmi2GetFMUstate(nullptr, nullptr) == fmi2Error &&
               api.fmi2EnterEventMode(nullptr) == fmi2Error,
           "a function accepted a NULL instance");
  api.fmi2FreeInstance(nullptr);
  d.free_instance(i);
  return f.text();
}

}  // namespace

const std::vector<Walk>& walks() {
  static const std::vector<Walk> all = {
      {"two_instances_interleaved", 0, &two_instances_interleaved},
      {"gauss_seidel_closed_loop", 0, &gauss_seidel_closed_loop},
      {"communication_points", 0, &communication_points},
      {"stepping_adds_and_clips", 0, &stepping_adds_and_clips},
      {"stepping_checker_default", 0, &stepping_checker_default},
      {"stepping_from_ten_seconds", 0, &stepping_from_ten_seconds},
      {"stepping_one_and_a_half_dt", 0, &stepping_one_and_a_half_dt},
      {"stepping_ten_million", 0, &stepping_ten_million},
      {"start_values", 0, &start_values},
      {"parameters", 0, &parameters},
      {"reset", 0, &reset},
      {"state_restore", 0, &state_restore},
      {"state_serialise", 0, &state_serialise},
      {"state_refused", 0, &state_refused},
      {"order_errors", 0, &order_errors},
      {"argument_errors", 0, &argument_errors},
      {"non_finite_inputs", 0, &non_finite_inputs},
      {"fmi3_specifics", 3, &fmi3_specifics},
      {"fmi2_specifics", 2, &fmi2_specifics},
  };
  return all;
}

}  // namespace vsi::fmu::testing
