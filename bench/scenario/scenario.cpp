/*
 * Reads a scenario from TOML text into a Scenario, checks it, and turns its times into simulation
 * steps. load_scenario reads the file; parse_scenario starts from the default values, lets each
 * section overwrite its own, and runs cross_check once all are in. The Reader gathers the lines of
 * the keys it meets, and cross_check uses them to blame a key the file really sets. One table,
 * number_keys, drives the reading of numbers, the messages about them and the later recheck in
 * check_scenario. The remaining functions derive step counts, the event schedule and the block's
 * record from the finished Scenario.
 */
#include "bench/scenario/scenario.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "bench/files/input_file.h"
#include "bench/scenario/toml_nesting.h"
#include "bench/scenario/toml_reader.h"
#include "bench/scenario/toml_text.h"
#include "bench/text/printable.h"
#include "block/core.h"

namespace vsi::bench {
namespace {

// The smallest positive value whose reciprocal is finite: the plant, the loop model and the
// block divide by these values (1/L, 1/C, 1/R, the period 1/fs), and below it (L = 1e-310 H)
// the model is infinite.
constexpr double kSmallestPositive = 1.0 / std::numeric_limits<double>::max();

// Why `v` is out of the range, or "" when it is within it.
std::string range_violation(NumberRange range, double v) {
  // Each case tests isfinite, so NaN and infinity are refused, apart from an open resistance,
  // which is_open lets through first.
  switch (range) {
    case NumberRange::kPositive:
      if (std::isfinite(v) && v >= kSmallestPositive) return {};
      // A value such as 1e-310 is positive and finite but under the floor, so it gets its own
      // message; the one below would name a rule it already meets.
      if (std::isfinite(v) && v > 0.0) {
        return fmt::format("must be at least {:g}, so that its reciprocal is finite, got {:g}",
                           kSmallestPositive, v);
      }
      return fmt::format("must be a positive finite number, got {}", v);
    case NumberRange::kNonNegative:
      if (std::isfinite(v) && v >= 0.0) return {};
      return fmt::format("must be a non-negative finite number, got {}", v);
    case NumberRange::kResistance:
      if (is_open(v) || (std::isfinite(v) && v >= kSmallestPositive)) return {};
      return fmt::format("must be a positive number or \"open\", got {}", v);
    case NumberRange::kFraction:
      if (std::isfinite(v) && v >= 0.0 && v < 1.0) return {};
      return fmt::format("must be a number from 0 up to (not including) 1, got {}", v);
  }
  return {};
}

// The scenario's reader: the bench's TOML reader with the scenario's ranges, and the names of
// the top-level keys of the file that are not the scenario's (a sweep file's own keys).
struct Reader : TomlReader<ScenarioError> {
  Reader(const std::string& file, const std::vector<std::string>& others)
      : TomlReader(file), other_top_level(others) {}
  // Held by reference, so the vector passed in must outlive the Reader.
  const std::vector<std::string>& other_top_level;

  // A number that must be finite and > 0 (or >= 0 with allow_zero).
  double positive(const toml::node& n, const std::string& key, bool allow_zero = false) const {
    const double v = number(n, key);
    const std::string what =
        range_violation(allow_zero ? NumberRange::kNonNegative : NumberRange::kPositive, v);
    if (!what.empty()) fail(line_of(n), key, what);
    return v;
  }

  // A resistance: a positive number or the string "open".
  double resistance(const toml::node& n, const std::string& key) const {
    const double v = resistance_value(n, key);
    // Open is returned before the test for positive numbers, which knows nothing of it; any other
    // value is held to the same floor as L and C.
    return is_open(v) ? v : positive(n, key);
  }

  // The hint for a key of `table` that is one of the file's top-level names (toml_text.h).
  std::string misplaced_hint(const toml::node& n, const std::string& leaf, const toml::table& table,
                             const std::string& table_name) const {
    // In TOML a key written below a [table] header belongs to that table, so a top-level name
    // found inside one may simply stand too far down the file. An empty result means the name is
    // no top-level one, and read_limits relies on that to tell the cases apart.
    const bool top_level =
        is_scenario_top_level_name(leaf) ||
        std::find(other_top_level.begin(), other_top_level.end(), leaf) != other_top_level.end();
    return top_level ? after_header_hint(n, leaf, table, table_name) : std::string();
  }

  [[noreturn]] void unknown(const toml::node& n, const std::string& key, const std::string& known,
                            const toml::table& table, const std::string& table_name) const {
    // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole key is the leaf.
    const std::string leaf = key.substr(key.rfind('.') + 1);
    fail(line_of(n), key,
         fmt::format("unknown key (known here: {}){}", known,
                     misplaced_hint(n, leaf, table, table_name)));
  }
};

void read_events(Reader& rd, const toml::node& node, Scenario& sc) {
  const auto* arr = node.as_array();
  // Recorded even for an empty array: cross_check looks for this entry to decide whether it can
  // blame the file's events.
  rd.lines["events"] = Reader::line_of(node);
  if (arr == nullptr) {
    rd.fail(Reader::line_of(node), "events",
            "must be an array of tables, got " + Reader::type_name(node));
  }
  // The defaults hold an event of their own. The file's array replaces them as a whole, so events
  // = [] gives a run without changes.
  sc.events.clear();
  if (arr->size() > kMaxEvents) {
    rd.fail(Reader::line_of(node), "events",
            fmt::format("{} events; a run has at most {}", arr->size(), kMaxEvents));
  }
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const std::string name = fmt::format("events[{}]", i);
    const toml::table& t = rd.table((*arr)[i], name);
    Event ev;
    bool have_time = false;
    // Counts the value keys, because `ev` holds just one kind and value: a second key would
    // overwrite the first unnoticed.
    int values = 0;
    for (const auto& [k, v] : t) {
      const std::string key = name + "." + std::string(k.str());
      if (k == "time") {
        ev.time = rd.positive(v, key, /*allow_zero=*/true);
        have_time = true;
      } else if (k == "load_R") {
        ev.kind = EventKind::kLoadR, ev.value = rd.resistance(v, key), ++values;
      } else if (k == "vdc") {
        // 0 V is allowed here: a collapsed DC link is a fault worth running.
        ev.kind = EventKind::kVdc, ev.value = rd.positive(v, key, /*allow_zero=*/true), ++values;
      } else if (k == "amplitude") {
        ev.kind = EventKind::kAmplitude, ev.value = rd.positive(v, key), ++values;
      } else {
        rd.unknown(v, key, "time, load_R, vdc, amplitude", t, "the [[events]] table");
      }
    }
    const std::uint32_t line = Reader::line_of(t);
    if (!have_time) rd.fail(line, name, "missing key 'time'");
    if (values != 1) {
      rd.fail(line, name,
              values == 0
                  ? "missing the value to change: one of load_R, vdc, amplitude"
                  : "sets more than one of load_R, vdc, amplitude; give each change its own event");
    }
    // Strictly later, so the list is in time order without sorting and back() is the latest so
    // far. schedule keeps this order for the code that applies the events.
    if (!sc.events.empty() && !(ev.time > sc.events.back().time)) {
      rd.fail(name + ".time",
              fmt::format("must be later than the previous event's time {} s, got {} s",
                          sc.events.back().time, ev.time));
    }
    sc.events.push_back(ev);
  }
}

// Which rule a number key's value follows: positive, non-negative, or a
// resistance (positive or "open").
double read_number_key(Reader& rd, const NumberKey& nk, const toml::node& v,
                       const std::string& key) {
  switch (nk.range) {
    case NumberRange::kNonNegative:
      return rd.positive(v, key, /*allow_zero=*/true);
    case NumberRange::kResistance:
      return rd.resistance(v, key);
    case NumberRange::kFraction: {
      // number() only reads the value, and Reader has no helper for fractions, so the range is
      // tested here. 0 passes and 1 fails.
      const double x = rd.number(v, key);
      const std::string what = range_violation(nk.range, x);
      if (!what.empty()) rd.fail(rd.line_of(v), key, what);
      return x;
    }
    case NumberRange::kPositive:
      break;
  }
  return rd.positive(v, key);
}

void read_section(Reader& rd, const std::string& name, const toml::table& t, Scenario& sc) {
  std::string known;
  // Gathers this section's keys for the error message from the same table that accepts them, so
  // the two cannot drift apart.
  for (const NumberKey& nk : number_keys()) {
    if (nk.section() == name) known += (known.empty() ? "" : ", ") + std::string(nk.leaf());
  }
  for (const auto& [k, v] : t) {
    const std::string key = name + "." + std::string(k.str());
    // The lookup uses the full name, so dt under [load] becomes "load.dt" and is unknown although
    // run.dt exists. unknown() does not return, so nk is set after the test.
    const NumberKey* nk = find_number_key(key);
    if (nk == nullptr) rd.unknown(v, key, known, t, "[" + name + "]");
    // The row holds a pointer to the Scenario member, so "filter.L" writes sc.L.
    sc.*(nk->field) = read_number_key(rd, *nk, v, key);
  }
}

// [block]: the block's parameters, each checked with the block's own verdict.
void read_block(Reader& rd, const toml::table& t, Scenario& sc) {
  for (const auto& [k, v] : t) {
    const std::string name(k.str());
    const std::string key = "block." + name;
    // The name is matched first because check_block_parameter expects a known parameter and uses
    // its index into kParameters.
    const bool known = std::find(std::begin(kBlockParameterKeys), std::end(kBlockParameterKeys),
                                 name) != std::end(kBlockParameterKeys);
    if (!known)
      rd.unknown(v, key, fmt::format("{}", fmt::join(kBlockParameterKeys, ", ")), t, "[block]");
    const double value = rd.number(v, key);
    const std::string what = check_block_parameter(name, value);
    if (!what.empty()) rd.fail(Reader::line_of(v), key, what);
    // Only collected here; block_record later writes these values over the ones from other
    // sources.
    sc.block.push_back({name, value, Reader::line_of(v)});
  }
}

// An envelope limit's steps: an array of [time, deviation] pairs.
std::optional<Limit> read_envelope(Reader& rd, const toml::node& v, const std::string& name,
                                   const std::string& key) {
  const auto* a = v.as_array();
  if (a == nullptr) {
    rd.fail(Reader::line_of(v), key,
            "must be a list of [time after the event in s, allowed deviation in %] pairs, e.g. "
            "[[0, 10], [0.002, 5], [0.02, 1]], got " +
                Reader::type_name(v));
  }
  if (a->size() > kMaxEnvelopeSteps) {
    rd.fail(Reader::line_of(v), key,
            fmt::format("has {} steps, more than the {} an envelope may have", a->size(),
                        kMaxEnvelopeSteps));
  }
  std::vector<EnvelopeStep> curve;
  for (const toml::node& item : *a) {
    const auto* pair = item.as_array();
    if (pair == nullptr || pair->size() != 2) {
      rd.fail(Reader::line_of(item), key, "each step must be a pair [time, deviation]");
    }
    // Only the shape and the number type are settled here. The start, order and sign of the steps
    // are left to make_envelope_limit, which --require uses as well.
    curve.push_back({rd.number(*pair->get(0), key), rd.number(*pair->get(1), key)});
  }
  std::string why;
  std::optional<Limit> lim = make_envelope_limit(name, std::move(curve), why);
  // fail() does not return, so the result holds a limit whenever this function returns, and
  // read_limits uses it without testing.
  if (!lim) rd.fail(Reader::line_of(v), key, why);
  return lim;
}

// [limits]: each key a limit (limits.h); a window's or event's own as a
// dotted key (w1.thd_pct = 3, a table w1 in TOML).
void read_limits(Reader& rd, const toml::table& t, Scenario& sc) {
  for (const auto& [k, v] : t) {
    const std::string name(k.str());
    const std::string key = "limits." + name;
    // A top-level name under [limits], say events, is reported as misplaced before the limit
    // lookup, which would only call it unknown.
    const std::string hint = rd.misplaced_hint(v, name, t, "[limits]");
    if (!hint.empty()) rd.fail(Reader::line_of(v), key, "not a limit" + hint);
    // TOML turns w1.thd_pct = 3 into a table w1 with the key thd_pct, so the two parts are joined
    // again before the limit is resolved. A limit key has at most these two parts, so a further
    // table inside is refused.
    if (const auto* sub = v.as_table()) {
      for (const auto& [k2, v2] : *sub) {
        const std::string inner = name + "." + std::string(k2.str());
        const std::string inner_key = "limits." + inner;
        if (v2.is_table()) rd.fail(Reader::line_of(v2), inner_key, "must be a number, got a table");
        std::string why;
        // An envelope reports its errors inside read_envelope; for a number, make_limit sets `why`
        // and the test below reports it.
        std::optional<Limit> lim = is_envelope_key(inner)
                                       ? read_envelope(rd, v2, inner, inner_key)
                                       : make_limit(inner, rd.number(v2, inner_key), why);
        if (!lim) rd.fail(Reader::line_of(v2), inner_key, why);
        lim->origin = fmt::format("{}:{}", rd.source, Reader::line_of(v2));
        // TOML itself refuses a key given twice, but w1.thd_pct and w01.thd_pct are different keys
        // to it and one limit here.
        if (const Limit* before = same_limit(sc.limits, *lim)) {
          rd.fail(Reader::line_of(v2), inner_key, one_limit_twice(*before, *lim));
        }
        sc.limits.push_back(std::move(*lim));
      }
      continue;
    }
    // A name with an index can still arrive here, since a quoted "e0.envelope" is a single TOML
    // key with a dot in it. The duplicate tests on this level therefore also catch a quoted key
    // beside its dotted form.
    if (is_envelope_key(name)) {
      std::optional<Limit> lim = read_envelope(rd, v, name, key);
      lim->origin = fmt::format("{}:{}", rd.source, Reader::line_of(v));
      if (const Limit* before = same_limit(sc.limits, *lim)) {
        rd.fail(Reader::line_of(v), key, one_limit_twice(*before, *lim));
      }
      sc.limits.push_back(std::move(*lim));
      continue;
    }
    double value = 0.0;
    if (name == "not_saturated") {
      const auto* b = v.as_boolean();
      if (b == nullptr || !b->get()) {
        rd.fail(Reader::line_of(v), key,
                "takes only the value true (leave it out for no such limit), got " +
                    (b != nullptr ? std::string("false") : Reader::type_name(v)));
      }
      // number() is not called for a boolean, so the key's line is recorded by hand.
      rd.lines[key] = Reader::line_of(v);
    } else {
      value = rd.number(v, key);
    }
    std::string why;
    std::optional<Limit> lim = make_limit(name, value, why);
    if (!lim) rd.fail(Reader::line_of(v), key, why);
    lim->origin = fmt::format("{}:{}", rd.source, Reader::line_of(v));
    if (const Limit* before = same_limit(sc.limits, *lim)) {
      rd.fail(Reader::line_of(v), key, one_limit_twice(*before, *lim));
    }
    sc.limits.push_back(std::move(*lim));
  }
}

// Checks that involve more than one value.
void cross_check(const Reader& rd, const Scenario& sc) {
  // Steps of dt in one switching period: with the defaults (1 / 10000) / 1e-6 = 100. The ratio
  // tests below are written as a negated comparison, so a NaN fails them too.
  const double ncont = (1.0 / sc.fs) / sc.dt;
  if (!(ncont >= 2.0)) {
    // Either value could be at fault, so the message goes to one the file sets, trying dt first.
    // The later tests choose likewise, each with its own first candidate.
    const std::string key = rd.lines.count("run.dt") != 0 ? "run.dt" : "inverter.fs";
    rd.fail(key,
            fmt::format("run.dt = {} s is longer than half the switching period 1/(2·fs) = {} s; "
                        "the carrier needs at least 2 steps per switching period",
                        sc.dt, 0.5 / sc.fs));
  }
  if (!(ncont < static_cast<double>(kMaxStepsPerPeriod))) {
    const std::string key = rd.lines.count("inverter.fs") != 0 ? "inverter.fs" : "run.dt";
    rd.fail(key, fmt::format("the switching period 1/fs = {} s is {:.4g} steps of run.dt = {} s; "
                             "at most {} steps per switching period",
                             1.0 / sc.fs, ncont, sc.dt, kMaxStepsPerPeriod));
  }
  // Steps in one reference cycle, 1 / (50 * 1e-6) = 20000 by default. If the product underflows to
  // 0 the result is infinite, and the upper bound below refuses it.
  const double cycle = 1.0 / (sc.frequency * sc.dt);
  if (!(cycle >= static_cast<double>(kMinStepsPerCycle))) {
    const std::string key =
        rd.lines.count("reference.frequency") != 0 ? "reference.frequency" : "run.dt";
    rd.fail(key, fmt::format(
                     "one cycle of the reference ({} Hz) is {:.7g} steps of run.dt = {} s; it "
                     "needs at least {} steps, so the frequency is at most 1/({}·dt) = {:.6g} Hz "
                     "(at 1/(2·dt) = {:.6g} Hz and above the samples cannot show the sine at all)",
                     sc.frequency, cycle, sc.dt, kMinStepsPerCycle, kMinStepsPerCycle,
                     1.0 / (static_cast<double>(kMinStepsPerCycle) * sc.dt), 0.5 / sc.dt));
  }
  if (!(cycle < static_cast<double>(kMaxStepsPerPeriod))) {
    const std::string key =
        rd.lines.count("reference.frequency") != 0 ? "reference.frequency" : "run.dt";
    rd.fail(key, fmt::format("one cycle of the reference ({} Hz) is {:.7g} steps of run.dt = {} s; "
                             "at most {} steps per cycle",
                             sc.frequency, cycle, sc.dt, kMaxStepsPerPeriod));
  }
  // step_count would turn a huge quotient into the largest integer, so the cap is tested on the
  // quotient itself.
  if (!(sc.duration / sc.dt <= static_cast<double>(kMaxSteps))) {
    rd.fail("run.duration",
            fmt::format("{} s at run.dt = {} s is {:.4g} steps; a run has at most {:.0e} steps",
                        sc.duration, sc.dt, sc.duration / sc.dt, static_cast<double>(kMaxSteps)));
  }
  // N events divide the run into N + 1 parts, each with a window of one cycle, rounded to whole
  // steps as in steps_per_cycle. The single default event gives 2 * 20000 = 40000 steps.
  const double window_steps = static_cast<double>(sc.events.size() + 1) * std::round(cycle);
  if (!(window_steps <= static_cast<double>(kMaxWindowSteps))) {
    const std::string key = rd.lines.count("events") != 0 ? "events" : "reference.frequency";
    rd.fail(key, fmt::format("{} events make {} steady windows of one reference cycle ({:.4g} "
                             "steps) each, {:.4g} steps in all; at most {:.0e}: fewer events, or "
                             "a shorter cycle",
                             sc.events.size(), sc.events.size() + 1, std::round(cycle),
                             window_steps, static_cast<double>(kMaxWindowSteps)));
  }
  // A positive duration can still come to 0 steps, because step_at takes off a millionth of a
  // step: 5e-13 s at dt = 1e-6 s gives ceil(5e-7 - 1e-6) = 0.
  if (step_count(sc) < 1) {
    rd.fail("run.duration",
            fmt::format("must be at least one step (run.dt = {} s), got {} s", sc.dt, sc.duration));
  }
  for (std::size_t i = 0; i < sc.events.size(); ++i) {
    // Compared in steps, not seconds. At dt = 1e-6 s an event at 0.2999999 s falls on step 300000,
    // which a run of 0.3 s, with steps 0 to 299999, never reaches.
    if (step_at(sc.events[i].time, sc.dt) >= step_count(sc)) {
      const std::string key = fmt::format("events[{}].time", i);
      // When a file is parsed, a missing entry means that it gave no events of its own, so it is
      // the default event that does not fit and the duration is blamed.
      if (rd.lines.count(key) != 0) {
        rd.fail(key, fmt::format("{} s is not before the end of the run (run.duration = {} s)",
                                 sc.events[i].time, sc.duration));
      }
      rd.fail("run.duration",
              fmt::format("{} s ends before the default event at {} s; list your own [[events]] "
                          "or write events = []",
                          sc.duration, sc.events[i].time));
    }
  }
}

}  // namespace

std::string_view event_key(EventKind kind) {
  switch (kind) {
    case EventKind::kLoadR:
      return "load_R";
    case EventKind::kVdc:
      return "vdc";
    case EventKind::kAmplitude:
      return "amplitude";
  }
  return "?";
}

const std::vector<NumberKey>& number_keys() {
  // Each row ties a full key name to the member it sets and the range it must keep. A new row is
  // enough for read_section to accept the key and list it in messages, and for check_scenario to
  // test it.
  static const std::vector<NumberKey> keys = {
      {"run.duration", &Scenario::duration, NumberRange::kPositive},
      {"run.dt", &Scenario::dt, NumberRange::kPositive},
      {"reference.amplitude", &Scenario::amplitude, NumberRange::kPositive},
      {"reference.frequency", &Scenario::frequency, NumberRange::kPositive},
      {"inverter.vdc", &Scenario::vdc, NumberRange::kPositive},
      {"inverter.fs", &Scenario::fs, NumberRange::kPositive},
      {"filter.L", &Scenario::L, NumberRange::kPositive},
      {"filter.rL", &Scenario::rL, NumberRange::kNonNegative},
      {"filter.C", &Scenario::C, NumberRange::kPositive},
      {"load.R", &Scenario::load_R, NumberRange::kResistance},
      {"metrics.settling_band_pct", &Scenario::settling_band_pct, NumberRange::kPositive},
      {"metrics.unk_bound", &Scenario::unk_bound, NumberRange::kPositive},
      {"metrics.headroom", &Scenario::headroom, NumberRange::kFraction},
  };
  return keys;
}

const NumberKey* find_number_key(std::string_view name) {
  // The pointer stays valid for the rest of the program, since the table is static and not changed
  // after it is built.
  for (const NumberKey& nk : number_keys()) {
    if (nk.name == name) return &nk;
  }
  return nullptr;
}

std::string check_block_parameter(std::string_view name, double value) {
  const int i = find_parameter(name);
  // A null fault means the value is accepted, which this function reports as an empty string.
  const char* why = parameter_fault(i, value);
  if (why == nullptr) return {};
  const ParameterInfo& p = kParameters[i];
  return fmt::format("{} is refused: {} (accepted: {} to {} {})", value, why, p.min, p.max, p.unit);
}

std::string_view parameter_source_name(ParameterSource source) {
  switch (source) {
    case ParameterSource::kLoadValue:
      return "load value";
    case ParameterSource::kLibrary:
      return "library record";
    case ParameterSource::kModelDefault:
      return "model default";
    case ParameterSource::kFmuStart:
      return "FMU start value";
    case ParameterSource::kFirmware:
      return "firmware record";
    case ParameterSource::kScenario:
      return "[block]";
  }
  return "load value";
}

BlockState block_record(const Scenario& sc) {
  // Three layers, each written over the one before: the block's load values, a complete instance,
  // then the scenario's [block] values. In another order the scenario's own settings could be
  // lost.
  BlockState s = load_values();
  // The instance is read by position, entry i for kParameters[i], so it needs an entry for each
  // parameter. With any other length, such as an empty one, it is left out.
  if (sc.instance.size() == static_cast<std::size_t>(kParameterCount)) {
    for (int i = 0; i < kParameterCount; ++i) {
      s.*kParameters[i].field = sc.instance[static_cast<std::size_t>(i)].value;
    }
  }
  for (const BlockParameter& p : sc.block) {
    const int i = find_parameter(p.key);
    // A key that find_parameter does not know is skipped.
    if (i >= 0) s.*kParameters[i].field = p.value;
  }
  return s;
}

ParameterSource parameter_source(const Scenario& sc, int i) {
  const auto k = static_cast<std::size_t>(i);
  if (k < sc.instance.size()) return sc.instance[k].source;
  for (const BlockParameter& p : sc.block) {
    if (p.key == kParameters[i].name) return ParameterSource::kScenario;
  }
  return ParameterSource::kLoadValue;
}

const ScenarioSection* find_scenario_section(std::string_view name) {
  for (const ScenarioSection& s : kScenarioSections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool is_scenario_top_level_name(std::string_view name) {
  return find_scenario_section(name) != nullptr;
}

std::string scenario_section_list() {
  std::string out;
  for (const ScenarioSection& s : kScenarioSections) {
    if (!out.empty()) out += ", ";
    // Double brackets are TOML's mark for an array of tables, so the list shows each name as it is
    // written in a file.
    out +=
        s.kind == SectionKind::events ? fmt::format("[[{}]]", s.name) : fmt::format("[{}]", s.name);
  }
  return out;
}

std::string check_number(const NumberKey& key, double value) {
  return range_violation(key.range, value);
}

void check_scenario(const Scenario& sc, const std::vector<std::string>& changed) {
  // Static because the Reader keeps a reference to it.
  static const std::vector<std::string> kNone;
  Reader rd(sc.source, kNone);
  for (const std::string& key : changed) rd.lines[key] = 0;
  // Each number is tested alone first, because cross_check divides by fs, dt and frequency and
  // expects them to be positive. Block parameters and limits are not tested again here.
  for (const NumberKey& nk : number_keys()) {
    const std::string what = check_number(nk, sc.*(nk.field));
    if (!what.empty()) rd.fail(std::string(nk.name), what);
  }
  cross_check(rd, sc);
}

Scenario default_scenario() {
  // The values are the Scenario's own initial ones; only the text comes from
  // default_scenario_toml, and it is not parsed here. A default changed in one place must be
  // changed in the other, or the text no longer describes the run.
  Scenario sc;
  sc.text = default_scenario_toml();
  return sc;
}

std::string default_scenario_toml() {
  return R"(# vsibench scenario. Every key is optional: a key left out keeps the value
# shown here. Pass the file with: vsibench --scenario FILE

[run]
duration = 0.3      # s, simulated time
dt = 1e-6           # s, simulation step; the block is called once per step

[reference]         # vref(t) = amplitude * sin(2*pi*frequency*t)
amplitude = 311.0   # V
frequency = 50.0    # Hz

[inverter]
vdc = 400.0         # V, DC link of the full bridge
fs = 10e3           # Hz, switching frequency passed to the block

[filter]
L = 250e-6          # H
rL = 0.0            # ohm, series resistance of L
C = 70e-6           # F

[load]
R = "open"          # ohm across C at t = 0, or "open"

# Changes of the operating point, in increasing time. Each sets exactly one
# of load_R (ohm or "open"), vdc (V) or amplitude (V). A file with an
# events array replaces these; write "events = []" for none.
[[events]]
time = 0.2          # s
load_R = 4.84       # rated resistive load
)";
}

Scenario parse_scenario(std::string_view toml_text, const std::string& source) {
  return parse_scenario(toml_text, source, {});
}

Scenario parse_scenario(std::string_view toml_text, const std::string& source,
                        const std::vector<std::string>& other_keys) {
  // Starts with the default values, so a section or key that the file leaves out keeps them.
  Scenario sc;
  sc.source = source;
  sc.text = std::string(toml_text);
  Reader rd(source, other_keys);
  const toml::table root = parse_toml<ScenarioError>(toml_text, source);
  for (const auto& [k, v] : root) {
    const std::string name(k.str());
    // Passed over before the section lookup, which would refuse these names as unknown.
    if (std::find(other_keys.begin(), other_keys.end(), name) != other_keys.end()) continue;
    const ScenarioSection* section = find_scenario_section(name);
    if (section == nullptr) {
      rd.fail(Reader::line_of(v), name,
              fmt::format("unknown table or key (known: {})", scenario_section_list()));
    }
    switch (section->kind) {
      case SectionKind::events:
        read_events(rd, v, sc);
        break;
      case SectionKind::numbers:
        read_section(rd, name, rd.table(v, name), sc);
        break;
      case SectionKind::block:
        read_block(rd, rd.table(v, name), sc);
        break;
      case SectionKind::limits:
        read_limits(rd, rd.table(v, name), sc);
        break;
    }
  }
  // Runs after the loop because the checks join values of several sections, such as the events
  // with run.duration, and need all of them in place.
  cross_check(rd, sc);
  return sc;
}

Scenario load_scenario(const std::string& path) {
  files::InputFile f;
  // A read error leaves as ScenarioError, the type that parsing throws as well. The added hint
  // depends on the words "larger than" in the reader's message; rewording that message would drop
  // the hint.
  try {
    f = files::read_input_file(path, "scenario file", kMaxScenarioBytes);
  } catch (const files::InputFileError& e) {
    throw ScenarioError(std::string(e.what()) +
                        (std::string_view(e.what()).find("larger than") != std::string_view::npos
                             ? "; a scenario is a short text file"
                             : ""));
  }
  return parse_scenario(f.text, path);
}

std::uint64_t step_count(const Scenario& sc) {
  // The end of the run is rounded by the same function as the event times, so cross_check can
  // compare the two.
  return step_at(sc.duration, sc.dt);
}

std::uint64_t step_at(double time, double dt) {
  // Gives the first step at or after `time`: 2.5 steps become 3. The 1e-6 absorbs rounding in the
  // division; without it a quotient of 200000.0000000001 would become 200001 and the event would
  // come one step late.
  const double k = std::ceil(time / dt - 1e-6);
  // 2^64 and beyond (and NaN) saturate: converting them is undefined.
  if (!(k < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return k <= 0.0 ? 0 : static_cast<std::uint64_t>(k);
}

std::uint64_t steps_per_cycle(const Scenario& sc) {
  // At 60 Hz and dt = 1e-6 s the quotient 16666.67 becomes 16667, so a cycle in whole steps can be
  // up to half a step off the true one. The result is at least 1.
  const double n = std::round(1.0 / (sc.frequency * sc.dt));
  return n < 1.0 ? 1 : static_cast<std::uint64_t>(n);
}

std::uint64_t carrier_period_calls(const Scenario& sc) {
  // The qualification is needed: inside vsi::bench the plain name finds this function, which takes
  // a Scenario, and hides the one in vsi. The count is thus the one that function gives, not a
  // second formula.
  return static_cast<std::uint64_t>(vsi::carrier_period_calls(sc.fs, sc.dt));
}

OperatingPoint initial_operating_point(const Scenario& sc) {
  return {sc.amplitude, sc.vdc, sc.load_R};
}

void apply_event(OperatingPoint& op, const Event& ev) {
  // Changes one field and leaves the other two, so events add up: after load_R = 4.84 a later vdc
  // event still runs with 4.84. They must therefore be applied in time order, starting from
  // initial_operating_point.
  switch (ev.kind) {
    case EventKind::kLoadR:
      op.load_R = ev.value;
      break;
    case EventKind::kVdc:
      op.vdc = ev.value;
      break;
    case EventKind::kAmplitude:
      op.amplitude = ev.value;
      break;
  }
}

std::vector<ScheduledEvent> schedule(const Scenario& sc) {
  std::vector<ScheduledEvent> out;
  out.reserve(sc.events.size());
  // Two events close together may get the same step: at dt = 1e-6 s, 0.2000001 s and 0.2000002 s
  // both give 200001. Their order in the list is kept.
  for (const Event& ev : sc.events) out.push_back({step_at(ev.time, sc.dt), ev});
  return out;
}

std::string scenario_text(const Scenario& sc) {
  // An empty text is filled in only for the default scenario, known by its source. A scenario from
  // elsewhere returns its text as it is, even when empty.
  if (sc.text.empty() && sc.source == default_scenario().source) return default_scenario_toml();
  return sc.text;
}

}  // namespace vsi::bench
