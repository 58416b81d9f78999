// A bench scenario: the operating point of the simulated inverter, its
// filter and load, the run length, and the events that change the
// operating point at given times. Loaded from TOML or taken as the built-in
// default; every value is validated on load, so an engine can trust it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/scenario/limits.h"
#include "block/contract.h"

namespace vsi::bench {

// An open circuit as a load: its resistance, and its name in files and outputs.
inline constexpr double kOpenCircuit = std::numeric_limits<double>::infinity();
inline constexpr std::string_view kOpenName = "open";
inline bool is_open(double ohms) {
  return ohms == kOpenCircuit;
}

enum class EventKind { kLoadR, kVdc, kAmplitude };

// The TOML key of an event kind: "load_R", "vdc" or "amplitude".
std::string_view event_key(EventKind kind);

struct Event {
  double time = 0.0;  // s
  EventKind kind = EventKind::kLoadR;
  double value = 0.0;  // Ω (kOpenCircuit for "open"), V or V
};

// One key of the [block] section: a parameter of an FMU block.
struct BlockParameter {
  std::string key;  // K11, K12, K13, K1, Vbase, Ibase or Tiempo
  double value = 0.0;
  std::uint32_t line = 0;  // in the scenario file, for messages
};

// The [block] keys: the block's parameters, in the contract's order (block/contract.h).
inline constexpr std::array<const char*, kParameterCount> kBlockParameterKeys = [] {
  std::array<const char*, kParameterCount> keys{};
  for (int i = 0; i < kParameterCount; ++i) keys[static_cast<std::size_t>(i)] = kParameters[i].name;
  return keys;
}();

// Where a parameter of the block instance that runs comes from.
enum class ParameterSource {
  kLoadValue,     // the contract's load value: a library that exports no record
  kLibrary,       // a simuser library's exported record (vsi_servo_parameters)
  kModelDefault,  // an IEEE/CIGRE model's declared default
  kFmuStart,      // an FMU's start value
  kFirmware,      // a firmware image's record (its vsi_servo_parameters symbol)
  kScenario,      // the scenario's [block] section, on a face that takes it
};
// Its name in the figures: "library", "model default", "FMU start", "firmware", "[block]", ...
std::string_view parameter_source_name(ParameterSource source);

// A parameter of the block instance that runs, and where its value comes from.
struct InstanceParameter {
  double value = 0.0;
  ParameterSource source = ParameterSource::kLoadValue;
};

struct Scenario {
  // [run]
  double duration = 0.3;  // s; steps run at t_k = k·dt for t_k < duration
  double dt = 1e-6;       // s
  // [reference]: vref(t) = amplitude·sin(2π·frequency·t)
  double amplitude = 311.0;  // V
  double frequency = 50.0;   // Hz
  // [inverter]
  double vdc = 400.0;  // V
  double fs = 10e3;    // Hz
  // [filter]
  double L = 250e-6;  // H
  double rL = 0.0;    // Ω, series resistance of L
  double C = 70e-6;   // F
  // [load]: resistance across C at t = 0
  double load_R = kOpenCircuit;  // Ω
  // [[events]], strictly increasing in time, all before the end of the run
  std::vector<Event> events = {{0.2, EventKind::kLoadR, 4.84}};
  // [metrics]: the band of the settling figure, in % of the reference
  // amplitude before the event (see bench/metrics/settling.h).
  double settling_band_pct = 1.0;
  // The bound on |unk| = |uk|·Vbase/Vdc beyond which the loop has lost control: the run fails
  // from the first step past it, as for a non-finite signal (finite_watch.h).
  double unk_bound = 10.0;
  // The margin the loop model keeps below |unk| = 1: an operating point whose predicted peak
  // |unk| exceeds 1 − headroom does not count as regulating (bench/analysis/headroom.h).
  double headroom = 0.05;
  // [limits]: the acceptance limits, in file order (limits.h).
  std::vector<Limit> limits;
  // [block]: parameters set on an FMU block before its initialisation (an
  // FMU only; a simuser library's gains are fixed), in file order.
  std::vector<BlockParameter> block;
  // The parameters of the block instance that runs, in the contract's order, as the bench
  // read them from the block it drives (bench/run/instance_parameters.h); empty until then,
  // which means the contract's load values with the [block] section applied.
  std::vector<InstanceParameter> instance;
  // Where the scenario came from, for messages ("built-in default" or a path).
  std::string source = "built-in default";
  // The TOML text it was read from (the default scenario's for the default), read once.
  std::string text;
};

// Limits that keep a run's memory and length sane; scenarios beyond them are
// rejected. The figures keep one reference cycle and one carrier period of
// samples in memory.
inline constexpr std::uint64_t kMaxSteps = 100'000'000'000;      // steps per run
inline constexpr std::uint64_t kMaxStepsPerPeriod = 10'000'000;  // per cycle or carrier period
inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;        // scenario file size
// A reference cycle of fewer steps than this is no sine the figures can measure.
inline constexpr std::uint64_t kMinStepsPerCycle = 20;
// Each event adds a steady window, whose reference cycle is kept and analysed; a run's events
// and the steps of all its windows together are bounded so that a small file cannot ask for
// gigabytes or hours.
inline constexpr std::size_t kMaxEvents = 1000;
inline constexpr std::uint64_t kMaxWindowSteps = 50'000'000;  // steps of all steady windows
// The steps of one deviation envelope limit.
inline constexpr std::size_t kMaxEnvelopeSteps = 1000;
// Keys and tables nested deeper than this are refused before the TOML parser sees them.
inline constexpr std::size_t kMaxTomlNesting = 32;

// A bad scenario: the message names the file, the line and the key.
class ScenarioError : public BadInput {
 public:
  using BadInput::BadInput;
};

// The number keys of the sections [run] … [load], by dotted name, with the
// field each sets and the rule its value follows (events aside); a fraction is 0 <= v < 1.
enum class NumberRange { kPositive, kNonNegative, kResistance, kFraction };
struct NumberKey {
  std::string_view name;  // "filter.L"
  double Scenario::*field;
  NumberRange range;
  std::string_view section() const { return name.substr(0, name.find('.')); }
  std::string_view leaf() const { return name.substr(name.find('.') + 1); }
};
const std::vector<NumberKey>& number_keys();
// The key of that dotted name, or nullptr.
const NumberKey* find_number_key(std::string_view name);
// Why `value` breaks the key's rule ("must be a positive finite number,
// got -1"), or "" when it does not.
std::string check_number(const NumberKey& key, double value);

// Why the block refuses `value` for the [block] parameter `name` (the
// contract's verdict, the same in every interface of the block), or "" when
// it accepts it. `name` must be one of kBlockParameterKeys.
std::string check_block_parameter(std::string_view name, double value);

// The record the run's block instance starts from: the parameters the
// block holds (sc.instance, or the contract's load values before the bench
// has read them) with the [block] section's parameters set, as the instance
// holds them after its initialisation.
BlockState block_record(const Scenario& sc);

// Where parameter i of that record comes from: the block the bench read it
// from (sc.instance), else the [block] section or the load value.
ParameterSource parameter_source(const Scenario& sc, int i);

// Checks a scenario built or changed in code with every rule a file is
// checked with (the ranges and the checks across keys). Throws
// ScenarioError naming sc.source and the key; where a check involves
// several keys, it names one of `changed` (the keys the caller set).
void check_scenario(const Scenario& sc, const std::vector<std::string>& changed = {});

// The built-in default scenario.
Scenario default_scenario();

// The default scenario as a commented TOML file, a starting point for users.
std::string default_scenario_toml();

// The scenario as text: what it was read from (a file is not read again), or the default
// scenario's TOML for the built-in default.
std::string scenario_text(const Scenario& sc);

// Parses and validates TOML text; `source` names it in messages. Keys left
// out keep their default values; an `events` array replaces the default
// events (write `events = []` for none). Throws ScenarioError.
Scenario parse_scenario(std::string_view toml_text, const std::string& source);

// The same, for a file that holds a scenario among other things: top-level
// keys and tables named in `other_keys` belong to the caller and are skipped.
Scenario parse_scenario(std::string_view toml_text, const std::string& source,
                        const std::vector<std::string>& other_keys);

// The scenario file's top-level tables, in the order its messages list them: the plain
// sections of numbers, then [limits], [block] and the array [[events]], each read its own way.
enum class SectionKind { numbers, limits, block, events };
struct ScenarioSection {
  std::string_view name;
  SectionKind kind;
};
inline constexpr ScenarioSection kScenarioSections[] = {
    {"run", SectionKind::numbers},      {"reference", SectionKind::numbers},
    {"inverter", SectionKind::numbers}, {"filter", SectionKind::numbers},
    {"load", SectionKind::numbers},     {"metrics", SectionKind::numbers},
    {"limits", SectionKind::limits},    {"block", SectionKind::block},
    {"events", SectionKind::events},
};

// The section named `name`, or nullptr when a scenario has none of that name.
const ScenarioSection* find_scenario_section(std::string_view name);

// Whether `name` is one of a scenario's top-level tables or keys ([run] ... [[events]]).
bool is_scenario_top_level_name(std::string_view name);

// The sections as a file writes them, for messages: "[run], [reference], ..., [[events]]".
std::string scenario_section_list();

// Reads and parses a scenario file. Throws ScenarioError.
Scenario load_scenario(const std::string& path);

// ---- Timing shared by every engine and by the metrics ----

// Number of steps of the run: every k with k·dt < duration.
std::uint64_t step_count(const Scenario& sc);

// The first step k whose time k·dt is at or after `time` (a tolerance of a
// millionth of a step absorbs the rounding of time/dt).
std::uint64_t step_at(double time, double dt);

// Steps in one fundamental period 1/frequency, rounded to the nearest whole step.
std::uint64_t steps_per_cycle(const Scenario& sc);

// Calls per carrier period as the block counts them (vsi::carrier_period_calls
// of the block core: 2H + 2 with H = Ncont/2).
std::uint64_t carrier_period_calls(const Scenario& sc);

// The operating point that events change.
struct OperatingPoint {
  double amplitude;
  double vdc;
  double load_R;  // kOpenCircuit for an open circuit
};

OperatingPoint initial_operating_point(const Scenario& sc);
void apply_event(OperatingPoint& op, const Event& ev);

// An event together with the step at which it takes effect: the call at
// that step already sees the new operating point.
struct ScheduledEvent {
  std::uint64_t step;
  Event event;
};

// The scenario's events with their steps, in order. Every step lies within
// the run (validation guarantees it).
std::vector<ScheduledEvent> schedule(const Scenario& sc);

}  // namespace vsi::bench
