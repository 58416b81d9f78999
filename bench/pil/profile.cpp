/*
 * Measures how many instructions each call of the block costs on an emulated target and sets the
 * result against the time available. profile_target runs the scenario through ClassifiedBlock,
 * which steps the target and a local copy together and notes the kind of every call; the plugin's
 * counts are then matched to those kinds by position. The resulting TargetBudget feeds
 * budget_table for people and budget_json for programs, and both take their worst-case figures
 * from the same two helpers.
 */
#include "bench/pil/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bench/engine/engine.h"
#include "bench/errors/errors.h"
#include "bench/run/run.h"
#include "bench/supervise/supervise.h"
#include "block/core.h"
#include "host/block_handle.h"
#include "host/pil/call_counts.h"
#include "host/pil/elf_symbols.h"
#include "host/pil/pil_block.h"
#include "host/pil/pil_error.h"
#include "host/pil/pil_files.h"

namespace vsi::bench::pil {
namespace {

// A bare name, given to the plugin and to the list of files QEMU may write; the counts are read
// back from the block's folder under the same name.
constexpr const char* kCountsFile = "counts.bin";

// The block on the target, with a copy of the block core stepped on the same inputs beside
// it, started from the parameters the image holds: the copy's record tells each call's kind,
// and its outputs are the bits of a library built with those parameters.
struct ClassifiedBlock {
  ClassifiedBlock(host::BlockHandle on_target, const BlockState& start)
      : target(on_target), copy(start) {}
  host::BlockHandle target;
  host::LocalBlock copy;
  std::vector<CallKind> kinds;
  std::uint64_t differing = 0;

  static void step(void* self, double t, double dt, const double* in, double* out) {
    auto& c = *static_cast<ClassifiedBlock*>(self);
    // SIGINT or SIGTERM (caught by the command): the profile ends here, leaving nothing.
    if (const int sig = supervise::interrupt_signal()) {
      throw supervise::Interrupted(
          sig,
          fmt::format("pil-profile: interrupted by {} at t = {:g} s (call {}); it wrote no output",
                      supervise::signal_name(sig), t, c.kinds.size()),
          c.kinds.size(), t);
    }
    // The kind depends on the state before the step, so parameters and control are worked out
    // before the copy runs; stepping first would compare the inputs with a record already brought
    // up to date.
    const BlockState& s = c.copy.state();
    const bool parameters = bits_of(in[0]) != s.memo.in0_bits ||
                            bits_of(in[2]) != s.memo.in2_bits || bits_of(dt) != s.memo.dt_bits;
    // The flag spans two calls. A call that ends with it at 1 is the peak call, and the next one,
    // which starts with it at 1, is the control step. A change of parameters outranks both, so a
    // control step that also meets new parameters is filed as kParameter.
    const bool control = s.calculo_u == 1;
    double expected[6];
    c.copy.handle()(t, dt, in, expected);
    c.target(t, dt, in, out);
    const bool peak = c.copy.state().calculo_u == 1;  // the peak's sampling arms the control
    c.kinds.push_back(parameters ? CallKind::kParameter
                      : control  ? CallKind::kControl
                      : peak     ? CallKind::kPeak
                                 : CallKind::kCommon);
    // Compares bytes, not values: 0.0 against -0.0 counts as a difference, while NaNs with the
    // same bits do not. A difference is only counted, and the run goes on with the target's
    // outputs.
    if (std::memcmp(expected, out, sizeof expected) != 0) ++c.differing;
  }
  // The handle holds a bare pointer to this object, which must therefore stay at its address and
  // outlive the run.
  host::BlockHandle handle() { return {this, &step}; }
};

// Takes the vector by value because it sorts it. The median is always a count that occurred: for
// an even number of calls it is the lower middle one, so 10, 20, 30, 40 gives index (4 - 1) / 2 =
// 1, that is 20.
KindStats stats_of(std::vector<std::uint64_t> counts) {
  KindStats k;
  k.calls = counts.size();
  if (counts.empty()) return k;
  std::sort(counts.begin(), counts.end());
  k.min = counts.front();
  k.max = counts.back();
  k.median = counts[(counts.size() - 1) / 2];
  return k;
}

// Three significant digits in the largest unit that fits: 0.0025 gives "2.5 ms" and 5e-7 gives
// "500 ns".
std::string engineering_time(double s) {
  if (s >= 1e-3) return fmt::format("{:.3g} ms", s * 1e3);
  if (s >= 1e-6) return fmt::format("{:.3g} us", s * 1e6);
  return fmt::format("{:.3g} ns", s * 1e9);
}

// The work of `instructions` at the target's clock against `period`, one line.
std::string against(const TargetBudget& b, const std::string& what, std::uint64_t instructions,
                    const std::string& period_name, double period_s) {
  // At 100 MHz a period of 10 us holds 1000 cycles, so 250 instructions take 2.5 us and print as
  // 25.0 %. A share of exactly 1 still fits.
  const double cycles = period_s * b.target->clock_hz;
  const double share = static_cast<double>(instructions) / cycles;
  return fmt::format(
      "  {}: {} instructions = {} of the {} {} ({:.0f} cycles): {:.1f} %, {}\n", what, instructions,
      engineering_time(static_cast<double>(instructions) / b.target->clock_hz), period_name,
      engineering_time(period_s), cycles, 100.0 * share, share <= 1.0 ? "fits" : "does NOT fit");
}

std::uint64_t worst_call(const TargetBudget& b) {
  std::uint64_t worst = 0;
  for (const KindStats& k : b.kinds) worst = std::max(worst, k.max);
  return worst;
}

// Once per carrier period a firmware runs the control step and loads the compare values
// (from its PWM interrupt); the gates are the PWM unit's.
std::uint64_t per_carrier_period(const TargetBudget& b) {
  // The two maxima may come from different carrier periods, so the sum is at least as large as any
  // peak and control pair measured under these kinds. Calls filed as kParameter are not part of
  // it.
  return b.kinds[static_cast<int>(CallKind::kControl)].max +
         b.kinds[static_cast<int>(CallKind::kPeak)].max;
}

}  // namespace

const char* call_kind_name(CallKind kind) {
  switch (kind) {
    case CallKind::kCommon:
      return "common call";
    case CallKind::kPeak:
      return "peak call";
    case CallKind::kControl:
      return "control-step call";
    case CallKind::kParameter:
      return "parameter call";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

TargetBudget profile_target(const Scenario& sc, const host::PilTarget& target,
                            const std::string& image, double timeout_s) {
  TargetBudget b;
  // Only the address is kept, and both reports read through it, so the target must outlive the
  // budget.
  b.target = &target;
  b.image = image;
  b.call_period_s = sc.dt;
  b.carrier_period_s = static_cast<double>(vsi::carrier_period_calls(sc.fs, sc.dt)) * sc.dt;
  try {
    const host::BlockLayout layout = host::block_layout(host::read_elf_symbols(image), image);
    b.code_bytes = layout.code.bytes();
    b.helpers_bytes = layout.helpers.bytes();
    // Initialised and zero-initialised data are reported as one figure.
    b.data_bytes = layout.data.bytes() + layout.bss.bytes();

    host::PilOptions options;
    options.target = &target;
    options.image = image;
    options.timeout_s = timeout_s;
    options.qemu_args = host::count_plugin_options(host::count_plugin_file(), layout, kCountsFile);
    options.qemu_reads = {host::count_plugin_file()};
    options.qemu_writes = {kCountsFile};
    // The counts: one 8-byte note per call and the final counter.
    options.max_file_bytes = 8 * (step_count(sc) + 2) + (1 << 20);
    host::PilBlock block(options);
    // Declared after the block whose handle it holds, so it is destroyed first. It starts with no
    // kinds recorded, which lets the first entry line up with the first count.
    auto classified = std::make_unique<ClassifiedBlock>(block.handle(), block_record(sc));
    std::unique_ptr<Engine> engine = make_engine(kDefaultEngine);
    const RunSetup setup{engine.get(),
                         classified->handle(),
                         {std::string(kDefaultEngine), "pil " + std::string(target.name), {}},
                         {}};
    run_block(sc, setup);
    b.stack_bytes = block.stack().used_by_step;
    block.stop();
    const std::vector<std::uint64_t> counts =
        host::read_call_counts(block.folder() + "/" + kCountsFile);
    // counts[i] and kinds[i] must describe the same call. With one call missed or added, later
    // counts could land under the wrong kind, so unequal lengths end the profile instead of giving
    // a misleading table.
    if (counts.size() != classified->kinds.size()) {
      throw RunFailed(fmt::format("the counting plugin saw {} calls of the block, the run made {}",
                                  counts.size(), classified->kinds.size()));
    }
    b.calls = counts.size();
    b.differing_calls = classified->differing;
    std::vector<std::uint64_t> by_kind[kCallKinds];
    for (std::size_t i = 0; i < counts.size(); ++i) {
      by_kind[static_cast<int>(classified->kinds[i])].push_back(counts[i]);
    }
    for (int k = 0; k < kCallKinds; ++k) b.kinds[k] = stats_of(std::move(by_kind[k]));
  } catch (const host::PilError& e) {
    // Failures of the emulated block leave as RunFailed with their text unchanged, so callers need
    // not know the host's error type.
    throw RunFailed(e.what());
  }
  return b;
}

std::string budget_table(const TargetBudget& b) {
  std::string s = fmt::format("target {}: {} (QEMU {}), {}\n", b.target->name,
                              b.target->description, b.target->machine, b.image);
  s += fmt::format("  {} calls; outputs {}\n", b.calls,
                   b.differing_calls == 0
                       ? std::string("bit for bit the library's in every call")
                       : fmt::format("differ from the library's in {} calls", b.differing_calls));
  s += "  instructions per call     calls       min    median       max\n";
  for (int k = 0; k < kCallKinds; ++k) {
    const KindStats& st = b.kinds[k];
    // A kind that never occurred gets no row here, whereas budget_json lists it with zero calls.
    if (st.calls == 0) continue;
    s += fmt::format("  {:<22} {:>8} {:>9} {:>9} {:>9}\n", call_kind_name(static_cast<CallKind>(k)),
                     st.calls, st.min, st.median, st.max);
  }
  s += fmt::format(
      "  code: {} bytes of the block's own, {} bytes of compiler helpers; data: {} bytes (the "
      "block's record); stack: {} bytes at most in a call\n",
      b.code_bytes, b.helpers_bytes, b.data_bytes, b.stack_bytes);
  s += fmt::format(
      "  at {:g} MHz, assuming one instruction per cycle (an assumption, not a measurement):\n",
      b.target->clock_hz / 1e6);
  s += against(b, "the longest call", worst_call(b), "call period", b.call_period_s);
  // A carrier period of zero would mean dividing by zero cycles in against(), so the line is left
  // out; budget_json gives a share of 0 in that case.
  if (b.carrier_period_s > 0) {
    s += against(b, "control step and compare load once per carrier period", per_carrier_period(b),
                 "carrier period", b.carrier_period_s);
  }
  return s;
}

nlohmann::json budget_json(const TargetBudget& b) {
  nlohmann::json kinds = nlohmann::json::object();
  // Keyed by the same names the table prints, so changing the text in call_kind_name also changes
  // the JSON keys.
  for (int k = 0; k < kCallKinds; ++k) {
    const KindStats& st = b.kinds[k];
    kinds[call_kind_name(static_cast<CallKind>(k))] = {
        {"calls", st.calls}, {"min", st.min}, {"median", st.median}, {"max", st.max}};
  }
  const double clock = b.target->clock_hz;
  // A fraction, not a percentage: what the table prints as 25.0 % is 0.25 here, and a value above
  // 1 means the work does not fit.
  auto share = [&](std::uint64_t instructions, double period) {
    return period > 0 ? static_cast<double>(instructions) / (period * clock) : 0.0;
  };
  return {
      {"target", b.target->name},
      {"description", b.target->description},
      {"machine", b.target->machine},
      {"image", b.image},
      {"calls", b.calls},
      {"differing_calls", b.differing_calls},
      {"instructions_per_call", kinds},
      {"code_bytes", b.code_bytes},
      {"helpers_bytes", b.helpers_bytes},
      {"data_bytes", b.data_bytes},
      {"stack_bytes", b.stack_bytes},
      {"clock_hz", clock},
      {"assumed_instructions_per_cycle", 1},
      {"call_period_s", b.call_period_s},
      {"carrier_period_s", b.carrier_period_s},
      {"longest_call_share_of_call_period", share(worst_call(b), b.call_period_s)},
      {"carrier_work_share_of_carrier_period", share(per_carrier_period(b), b.carrier_period_s)}};
}

}  // namespace vsi::bench::pil
