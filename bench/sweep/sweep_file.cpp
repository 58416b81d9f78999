/*
 * Turns the TOML text of a sweep into a checked SweepFile, and implements the SweepKey operations
 * that look up, read, write and range-check one scenario value by its dotted name. parse_sweep
 * works in stages: read_sweep_keys fills the axes, tolerance and ensemble and notes where the base
 * scenario stands, read_base_scenario loads it, and two last checks test what needs the whole
 * sweep. The stages share the SweepFile being filled and one Checker. Code after a call to its
 * fail relies on that call not returning.
 */
#include "bench/sweep/sweep_file.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bench/files/input_file.h"
#include "bench/scenario/limits.h"
#include "bench/scenario/scenario.h"
#include "bench/scenario/toml_reader.h"
#include "bench/scenario/toml_text.h"
#include "bench/text/printable.h"

namespace vsi::bench::sweep {
namespace {

using bench::NumberKey;
using bench::NumberRange;
using bench::printable;

// The sweep file's own top-level names; the base scenario's sections may stand beside them.
constexpr std::string_view kOwn[] = {"scenario", "ensemble", "axis", "tolerance"};

// Written out by hand beside kOwn. A new top-level name belongs in both, in the chain of
// read_sweep_keys and in the list read_base_scenario hands to parse_scenario.
std::string top_level_list() {
  return "scenario, ensemble, [[axis]], [tolerance], and the scenario's " +
         bench::scenario_section_list();
}

using bench::toml_type_name;

// The sweep file's reader: the bench's TOML reader with the sweep's keys and values.
struct Checker : bench::TomlReader<SweepError> {
  using TomlReader::TomlReader;

  // The hint for a key of `table` that is one of a sweep file's top-level names
  // (bench/scenario/toml_text.h); "" for any other.
  static std::string misplaced(const toml::node& v, std::string_view leaf, const toml::table& table,
                               std::string_view table_name) {
    // In TOML a key below a table header belongs to that table, so `ensemble = 5` written under
    // [tolerance] arrives as a key of tolerance. The hint is for that case.
    const bool top_level = bench::is_scenario_top_level_name(leaf) ||
                           std::find(std::begin(kOwn), std::end(kOwn), leaf) != std::end(kOwn);
    return top_level ? bench::after_header_hint(v, leaf, table, table_name) : std::string();
  }

  // A key that can be swept, by its dotted name.
  SweepKey sweep_key(const toml::node& n, std::string_view key, const std::string& name) const {
    // find returns an invalid key for an unknown name instead of failing; here that becomes an
    // error with its line.
    const SweepKey sk = SweepKey::find(name);
    if (!sk.valid()) {
      fail(line_of(n), key,
           fmt::format("'{}' is not a scenario key that can be swept (known: {})", printable(name),
                       SweepKey::known()));
    }
    return sk;
  }

  // A value for a key: a number, or "open" for a resistance; within the key's range.
  double value_for(const SweepKey& sk, const toml::node& n, std::string_view key) const {
    const double v = sk.is_resistance() ? resistance_value(n, key) : number(n, key);
    const std::string why = sk.check(v);
    // check gives its reason as text, empty when the value is accepted, and the message puts the
    // key's name in front of it.
    if (!why.empty()) fail(line_of(n), key, fmt::format("{} {}", sk.name(), why));
    return v;
  }
};

// Reads one [[axis]] table in either of its two forms: listed values, which leave the scale at
// kList, or a range, which generates them. The key is resolved first because its rule checks the
// values. `index` counts from 0, so the second table is axis[1] in messages.
Axis read_axis(const Checker& ck, const toml::table& t, std::size_t index) {
  const std::string name = fmt::format("axis[{}]", index);
  Axis ax;
  ax.line = Checker::line_of(t);
  const toml::node* key = t.get("key");
  if (key == nullptr) ck.fail(ax.line, name, "missing key 'key' (the scenario key to sweep)");
  ax.key = ck.text(*key, name + ".key");
  ax.number = ck.sweep_key(*key, name + ".key", ax.key);

  const toml::node *values = nullptr, *from = nullptr, *to = nullptr, *count = nullptr,
                   *scale = nullptr;
  // The loop only collects nodes; which keys go together is tested after it, so their order in the
  // table does not matter.
  for (const auto& [k, v] : t) {
    const std::string full = name + "." + std::string(k.str());
    if (k == "key") continue;
    if (k == "values")
      values = &v;
    else if (k == "from")
      from = &v;
    else if (k == "to")
      to = &v;
    else if (k == "count")
      count = &v;
    else if (k == "scale")
      scale = &v;
    else
      ck.fail(Checker::line_of(v), full,
              "unknown key (known here: key, values, from, to, count, scale)" +
                  Checker::misplaced(v, k.str(), t, "the [[axis]] table"));
  }
  // A scale alone counts as the range form: beside values it is refused as a mixture, and on its
  // own it ends in the message about missing keys.
  const bool range = from != nullptr || to != nullptr || count != nullptr || scale != nullptr;
  if (values != nullptr && range) {
    ck.fail(ax.line, name, "give either values or from, to, count (and scale), not both");
  }
  if (values != nullptr) {
    const auto* arr = values->as_array();
    if (arr == nullptr) {
      ck.fail(Checker::line_of(*values), name + ".values",
              "must be an array, got " + toml_type_name(*values));
    }
    // An axis of length 0 would make the product in grid_points 0, and with it the number of runs.
    if (arr->empty())
      ck.fail(Checker::line_of(*values), name + ".values", "is empty: an axis needs values");
    if (arr->size() > kMaxAxisValues) {
      ck.fail(Checker::line_of(*values), name + ".values",
              fmt::format("has {} values; an axis has at most {}", arr->size(), kMaxAxisValues));
    }
    for (std::size_t i = 0; i < arr->size(); ++i) {
      ax.values.push_back(
          ck.value_for(ax.number, (*arr)[i], fmt::format("{}.values[{}]", name, i)));
    }
    return ax;
  }
  if (from == nullptr || to == nullptr || count == nullptr) {
    ck.fail(ax.line, name,
            "needs values = [...], or from, to and count (with scale = \"linear\" or \"log\")");
  }
  const double a = ck.value_for(ax.number, *from, name + ".from");
  const double b = ck.value_for(ax.number, *to, name + ".to");
  const std::uint64_t n = ck.whole(*count, name + ".count", 1, kMaxAxisValues);
  ax.scale = Scale::kLinear;
  if (scale != nullptr) {
    const std::string s = ck.text(*scale, name + ".scale");
    if (s == "log")
      ax.scale = Scale::kLog;
    else if (s != "linear")
      ck.fail(Checker::line_of(*scale), name + ".scale",
              fmt::format("must be \"linear\" or \"log\", got \"{}\"", printable(s)));
  }
  // value_for accepts "open" for a resistance, but an open end leaves no points to place between
  // the two.
  if (!std::isfinite(a) || !std::isfinite(b)) {
    ck.fail(ax.line, name, "from and to must be finite (list \"open\" in values instead)");
  }
  // The log rule takes a power of b / a and multiplies it by a, so both ends have to be positive.
  if (ax.scale == Scale::kLog && !(a > 0.0 && b > 0.0)) {
    ck.fail(ax.line, name, "a log scale needs from and to above 0");
  }
  // A single point cannot be two different ends; without this test the last assignment in the loop
  // would silently pick `to`.
  if (n == 1 && a != b) {
    ck.fail(Checker::line_of(*count), name + ".count", "is 1, so from and to must be equal");
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // The ends exactly as written; the points between by the scale's rule.
    const double f = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    // From 100 to 400 with count 3, f is 0, 0.5 and 1: the log scale gives 100, 200, 400 and the
    // linear one 100, 250, 400. `from` may be larger than `to`, and the values then descend. Only
    // the two ends went through value_for; the others rely on lying between them.
    double v = ax.scale == Scale::kLog ? a * std::pow(b / a, f) : a + (b - a) * f;
    if (i == 0) v = a;
    if (i + 1 == n) v = b;
    ax.values.push_back(v);
  }
  return ax;
}

// Reads the rule of one toleranced key and appends it to `tol`. `name` is the full dotted name,
// however the file spelled it, so the lookup and the duplicate test work on one form.
void read_tolerance_key(const Checker& ck, const toml::node& n, const std::string& name,
                        Tolerance& tol) {
  const std::string full = "tolerance." + name;
  const toml::table& t = ck.table(n, full);
  ToleranceKey tk;
  tk.key = name;
  tk.number = ck.sweep_key(n, full, name);
  tk.line = Checker::line_of(n);
  bool have_width = false;
  for (const auto& [k, v] : t) {
    const std::string key = full + "." + std::string(k.str());
    if (k == "distribution") {
      const std::string d = ck.text(v, key);
      if (d == "uniform")
        tk.distribution = Distribution::kUniform;
      else if (d == "normal")
        tk.distribution = Distribution::kNormal;
      else
        ck.fail(Checker::line_of(v), key,
                fmt::format("must be \"uniform\" or \"normal\", got \"{}\"", printable(d)));
    } else if (k == "width") {
      tk.width_pct = ck.number(v, key);
      // Written as a negation so that NaN is refused along with infinite, zero and negative
      // widths.
      if (!(std::isfinite(tk.width_pct) && tk.width_pct > 0.0)) {
        ck.fail(Checker::line_of(v), key,
                fmt::format("must be a positive width in %, got {}", tk.width_pct));
      }
      have_width = true;
    } else {
      ck.fail(Checker::line_of(v), key, "unknown key (known here: distribution, width)");
    }
  }
  if (!have_width) ck.fail(tk.line, full, "missing key 'width' (in % of the value)");
  // Tested after the loop because distribution may follow width in the table. The uniform x
  // reaches −1, so a width of 100 gives a factor of 1 − 1 = 0, while 99 gives 0.01 at the lowest.
  if (tk.distribution == Distribution::kUniform && tk.width_pct >= 100.0) {
    ck.fail(tk.line, full + ".width",
            fmt::format("{} % makes {} reach 0 or below; a uniform width is under 100 %",
                        tk.width_pct, name));
  }
  // `"filter.L"` in quotes and `L` in a [tolerance.filter] table are different keys to TOML, so
  // the parser lets both stand; this loop catches the pair.
  for (const ToleranceKey& other : tol.keys) {
    if (other.key == name) ck.fail(tk.line, full, "is given twice");
  }
  tol.keys.push_back(tk);
}

// Sorts the entries of [tolerance] by a chain whose order matters: the study's own settings, then
// names that are sweep keys as they stand, then tables that look like a section, and last the
// errors. A table holding width or distribution is taken as a rule rather than a section, so a
// misspelled key gets the unknown-key message.
Tolerance read_tolerance(const Checker& ck, const toml::node& n) {
  const toml::table& t = ck.table(n, "tolerance");
  Tolerance tol;
  tol.line = Checker::line_of(n);
  bool have_samples = false;
  for (const auto& [k, v] : t) {
    const std::string name(k.str());
    if (name == "samples") {
      // At least 1, because 0 samples in a SweepFile means that there is no tolerance study.
      tol.samples = ck.whole(v, "tolerance.samples", 1, kMaxRuns);
      have_samples = true;
    } else if (name == "seed") {
      // TOML integers are signed 64-bit, so the largest of those is the highest seed that can be
      // written.
      tol.seed = ck.whole(v, "tolerance.seed", 0, std::numeric_limits<std::int64_t>::max());
    } else if (SweepKey::find(name).valid()) {
      read_tolerance_key(ck, v, name, tol);  // "filter.L" = { … }
    } else if (const auto* section = v.as_table(); section != nullptr &&
                                                   section->get("width") == nullptr &&
                                                   section->get("distribution") == nullptr) {
      // filter.L = { … } written as a dotted key, or a [tolerance.filter] table
      for (const auto& [leaf, rule] : *section) {
        // Rebuilds the dotted name that SweepKey::find expects: section `filter` with leaf `L`
        // gives "filter.L".
        read_tolerance_key(ck, rule, name + "." + std::string(leaf.str()), tol);
      }
    } else if (const std::string hint = Checker::misplaced(v, name, t, "[tolerance]");
               !hint.empty()) {
      ck.fail(Checker::line_of(v), "tolerance." + name, "not a toleranced key" + hint);
    } else {
      read_tolerance_key(ck, v, name, tol);  // fails naming the unknown key
    }
  }
  if (!have_samples) ck.fail(tol.line, "tolerance", "missing key 'samples'");
  // Samples differ only through the toleranced keys, so a study without one would repeat the same
  // point.
  if (tol.keys.empty()) {
    ck.fail(
        tol.line, "tolerance",
        "names no key; add one, e.g. \"filter.L\" = { distribution = \"uniform\", width = 10 }");
  }
  return tol;
}

// Accepts the short form `ensemble = 5` and the [ensemble] table. The short form sets the members
// only and leaves spread and seed at their defaults, 1e-3 V and 1.
Ensemble read_ensemble(const Checker& ck, const toml::node& n) {
  Ensemble ens;
  ens.line = Checker::line_of(n);
  if (!n.is_table()) {
    ens.members = ck.whole(n, "ensemble", 1, kMaxRuns);
    return ens;
  }
  bool have_members = false;
  for (const auto& [k, v] : *n.as_table()) {
    const std::string key = "ensemble." + std::string(k.str());
    if (k == "members") {
      ens.members = ck.whole(v, key, 1, kMaxRuns);
      have_members = true;
    } else if (k == "spread") {
      // Stays 0 when the spread is not given, which tells a default from a written value.
      ens.spread_line = Checker::line_of(v);
      ens.spread_v = ck.number(v, key);
      if (!(std::isfinite(ens.spread_v) && ens.spread_v > 0.0)) {
        ck.fail(Checker::line_of(v), key,
                fmt::format("must be a positive spread in V, got {}", ens.spread_v));
      }
    } else if (k == "seed") {
      ens.seed = ck.whole(v, key, 0, std::numeric_limits<std::int64_t>::max());
    } else {
      ck.fail(Checker::line_of(v), key,
              "unknown key (known here: members, spread, seed)" +
                  Checker::misplaced(v, k.str(), *n.as_table(), "[ensemble]"));
    }
  }
  if (!have_members) ck.fail(ens.line, "ensemble", "missing key 'members'");
  return ens;
}

// a·b, saturating at the largest value rather than wrapping.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow without causing it, and the test for 0 protects the
  // division. For a = 2^33 the quotient is 2^31 − 1, so b = 2^32 exceeds it and the result
  // saturates.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Keeps the slash so that a relative path can be appended directly: "sweeps/a.toml" gives
// "sweeps/", and "a.toml" gives "", which leaves the path relative to the working folder.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// A valid key has either parameter_ (names starting with "block.") or number_ set, not both, and
// the other methods choose their branch by number_. The name is stored only on success, so an
// unknown name leaves an empty, invalid key.
SweepKey SweepKey::find(std::string_view name) {
  SweepKey k;
  if (name.substr(0, 6) == "block.") {
    for (const char* p : bench::kBlockParameterKeys) {
      if (name.substr(6) == p) k.parameter_ = p;
    }
  } else {
    k.number_ = bench::find_number_key(name);
  }
  if (k.valid()) k.name_ = std::string(name);
  return k;
}

bool SweepKey::is_resistance() const {
  return number_ != nullptr && number_->range == NumberRange::kResistance;
}

// NaN marks a block parameter that the scenario does not list; check_tolerance_bases depends on
// that mark.
double SweepKey::get(const bench::Scenario& sc) const {
  if (number_ != nullptr) return sc.*(number_->field);
  for (const bench::BlockParameter& p : sc.block) {
    if (p.key == parameter_) return p.value;
  }
  return std::nan("");
}

// Adds a block parameter that the scenario does not list yet, so an axis can sweep one the base
// leaves unset. A second call finds the added entry and overwrites it.
void SweepKey::set(bench::Scenario& sc, double value) const {
  if (number_ != nullptr) {
    sc.*(number_->field) = value;
    return;
  }
  for (bench::BlockParameter& p : sc.block) {
    if (p.key == parameter_) {
      p.value = value;
      return;
    }
  }
  sc.block.push_back({parameter_, value, 0});
}

std::string SweepKey::check(double value) const {
  return number_ != nullptr ? bench::check_number(*number_, value)
                            : bench::check_block_parameter(parameter_, value);
}

std::string SweepKey::known() {
  std::string s;
  for (const NumberKey& k : bench::number_keys())
    s += (s.empty() ? "" : ", ") + std::string(k.name);
  s += ", and with --fmu";
  for (const char* p : bench::kBlockParameterKeys) s += fmt::format(" block.{}", p);
  return s;
}

std::uint64_t SweepFile::grid_points() const {
  std::uint64_t n = 1;
  // Four axes of 10,000 values give 10^16; a fifth would make 10^20, beyond 64 bits, and the
  // product then stays at the largest value.
  for (const Axis& a : axes) n = times(n, a.values.size());
  return n;
}

std::uint64_t SweepFile::samples() const {
  // Counts as 1 without a study, so that the product in points() is the grid itself and not 0.
  return tolerance.samples == 0 ? 1 : tolerance.samples;
}

namespace {

// The sweep file's top-level keys: its axes, tolerance and ensemble read into `sw`; where the
// base scenario is, by path (`scenario = ...`) or inline (the first of its sections).
struct BaseScenarioKeys {
  const toml::node* path = nullptr;
  const toml::node* first_inline = nullptr;
  std::string first_inline_name;
};

// Reads the sweep's own keys and only notes where the base scenario is, since path and inline
// sections can be weighed against each other only once the whole table is seen. The returned
// pointers refer into `root`, which has to outlive them.
BaseScenarioKeys read_sweep_keys(const Checker& ck, const toml::table& root, SweepFile& sw) {
  BaseScenarioKeys base;
  for (const auto& [k, v] : root) {
    const std::string name(k.str());
    if (name == "scenario") {
      base.path = &v;
    } else if (name == "axis") {
      // A single-bracket [axis] is a table, not an array, and is refused here. The test also makes
      // the as_table() dereference below valid for each element.
      const auto* arr = v.as_array();
      if (arr == nullptr || !arr->is_array_of_tables()) {
        ck.fail(Checker::line_of(v), "axis",
                "must be an array of tables ([[axis]]), got " + toml_type_name(v));
      }
      for (std::size_t i = 0; i < arr->size(); ++i) {
        Axis ax = read_axis(ck, *(*arr)[i].as_table(), i);
        for (const Axis& other : sw.axes) {
          // Two axes over one key would both set the same value, so their grid would have no clear
          // meaning.
          if (other.key == ax.key) {
            ck.fail(ax.line, fmt::format("axis[{}].key", i),
                    fmt::format("{} is swept by an earlier axis already", ax.key));
          }
        }
        sw.axes.push_back(std::move(ax));
      }
    } else if (name == "tolerance") {
      sw.tolerance = read_tolerance(ck, v);
    } else if (name == "ensemble") {
      sw.ensemble = read_ensemble(ck, v);
    } else if (bench::is_scenario_top_level_name(name)) {
      // Only the first section is remembered; it serves as the place to report if a path is given
      // as well.
      if (base.first_inline == nullptr) base.first_inline = &v, base.first_inline_name = name;
    } else {
      ck.fail(Checker::line_of(v), name,
              fmt::format("unknown table or key (known: {})", top_level_list()));
    }
  }
  return base;
}

// The base scenario into `sw`: read from its path, relative to the sweep file (or the text
// given for it), or the sweep file's own scenario sections; not both.
void read_base_scenario(const Checker& ck, const BaseScenarioKeys& base,
                        const std::string* scenario_text, SweepFile& sw) {
  if (base.path == nullptr) {
    sw.scenario_text = sw.text;
    // The same text is parsed a second time, now as a scenario, together with the names that
    // belong to the sweep.
    sw.base =
        bench::parse_scenario(sw.text, sw.source, {"scenario", "axis", "tolerance", "ensemble"});
    return;
  }
  if (base.first_inline != nullptr) {
    ck.fail(Checker::line_of(*base.first_inline), base.first_inline_name,
            "the base scenario is given by path (scenario = ...) already; give it either by "
            "path or inline, not both");
  }
  const std::string rel = ck.text(*base.path, "scenario");
  if (rel.empty()) ck.fail(Checker::line_of(*base.path), "scenario", "is an empty path");
  // An absolute path is kept; otherwise "base.toml" named in "runs/s.toml" becomes
  // "runs/base.toml". front() needs the test for an empty path just above.
  sw.scenario_path = rel.front() == '/' ? rel : folder_of(sw.source) + rel;
  try {
    // A given text takes the place of the file, which is then not opened. The resolved path still
    // names the scenario in messages.
    sw.scenario_text = scenario_text != nullptr ? *scenario_text
                                                : read_text_file(sw.scenario_path, "base scenario");
  } catch (const bench::BadInput& e) {
    // A file that cannot be read is reported at the `scenario` line of the sweep file. The parsing
    // below is outside the try, so errors in the content name the scenario file itself.
    ck.fail(Checker::line_of(*base.path), "scenario", e.what());
  }
  sw.base = bench::parse_scenario(sw.scenario_text, sw.scenario_path);
}

// Each tolerance has a base value to scale: a resistance that is not an open circuit (unless an
// axis gives the key its values), a block parameter the [block] section sets.
void check_tolerance_bases(const Checker& ck, const SweepFile& sw) {
  // Needs sw.base and the axes, so it runs after both are read.
  for (const ToleranceKey& tk : sw.tolerance.keys) {
    bool on_axis = false;
    for (const Axis& a : sw.axes) on_axis = on_axis || a.key == tk.key;
    if (tk.number.is_resistance() && !on_axis && bench::is_open(tk.number.get(sw.base))) {
      ck.fail(tk.line, "tolerance." + tk.key,
              fmt::format("{} is an open circuit in the base scenario, which a tolerance cannot "
                          "scale (every sample would be alike); give it a resistance",
                          tk.key));
    }
    // Applies even when an axis sweeps the parameter, unlike the test for an open resistance
    // above.
    if (tk.number.is_block_parameter() && std::isnan(tk.number.get(sw.base))) {
      ck.fail(tk.line, "tolerance." + tk.key,
              "a tolerance multiplies the base value, and the base scenario's [block] section does "
              "not set it; set it there");
    }
  }
}

// At most kMaxRuns runs: axes × samples × members.
void check_run_count(const Checker& ck, const SweepFile& sw) {
  // Axes of 20 and 50 values with 100 samples and 20 members make 2,000,000 runs, which is refused
  // with the product spelled out as "20 × 50 × 100 samples × 20 members".
  if (sw.runs() <= kMaxRuns) return;
  std::string product;
  for (const Axis& a : sw.axes) product += fmt::format("{} × ", a.values.size());
  product += fmt::format("{} samples × {} members", sw.samples(), sw.ensemble.members);
  // Points at the last axis, or at the ensemble without axes. In that case an ensemble must have
  // been given: samples alone are capped at kMaxRuns and cannot exceed it.
  const std::uint32_t line = !sw.axes.empty() ? sw.axes.back().line : sw.ensemble.line;
  ck.fail(line, !sw.axes.empty() ? "axis" : "ensemble",
          fmt::format("the sweep would make {} runs ({}); a sweep has at most {} runs",
                      sw.runs() == std::numeric_limits<std::uint64_t>::max()
                          ? std::string("too many")
                          : std::to_string(sw.runs()),
                      product, kMaxRuns));
}

}  // namespace

SweepFile parse_sweep(std::string_view text, const std::string& source,
                      const std::string* scenario_text) {
  SweepFile sw;
  sw.source = source;
  sw.text = std::string(text);
  const Checker ck(sw.source);
  // Kept in a local until the end, because `base` holds pointers to its nodes.
  const toml::table root = bench::parse_toml<SweepError>(text, source);
  const BaseScenarioKeys base = read_sweep_keys(ck, root, sw);
  read_base_scenario(ck, base, scenario_text, sw);
  check_tolerance_bases(ck, sw);
  check_run_count(ck, sw);
  return sw;
}

std::string read_text_file(const std::string& path, std::string_view what) {
  // The cap of 1 << 20 is 1,048,576 bytes, for the sweep file and for a base scenario alike.
  return bench::files::read_input_file(path, what, kMaxSweepBytes).text;
}

SweepFile load_sweep(const std::string& path) {
  // The path also serves as the source, so a relative base scenario is looked up beside the sweep
  // file and read from disk.
  return parse_sweep(read_text_file(path, "sweep file"), path);
}

void require_limits(SweepFile& sw, const std::vector<std::string>& requires_) {
  // Changes the parsed limits only; the stored texts stay as read, which is why describe_sweep
  // receives the requirements separately. It has to run before describe_sweep, which builds the
  // resolved sweep and fingerprint from `sw`.
  bench::require_limits(sw.base.limits, requires_);
}

}  // namespace vsi::bench::sweep
