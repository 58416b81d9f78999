/*
 * Turns a run number of a sweep into the one scenario it stands for, checks the scenario of every
 * run, and builds the sweep's resolved description and fingerprint. A run number splits into grid
 * point, tolerance sample and ensemble member, and run_scenario() applies them in that order to a
 * copy of the base scenario. No state is kept between calls: draws are asked for by seed, stream
 * and index rather than taken in sequence, so a run can be rebuilt alone.
 */
#include "bench/sweep/plan.h"

#include <fmt/format.h>

#include <cmath>

#include "bench/files/digest.h"
#include "bench/files/input_file.h"
#include "bench/sweep/random.h"
#include "bench/text/json_text.h"

namespace vsi::bench::sweep {
namespace {

// A random stream is named after its key (FNV-1a), so adding a key leaves the draws of the
// others as they were.
using files::fnv1a;

// Differs from the plain key, so a tolerance on reference.amplitude and the ensemble's shift of it
// draw from separate streams even when their seeds are equal.
constexpr std::string_view kEnsembleStream = "ensemble: reference.amplitude";

// The width is a percentage of the value: a width of 5 and a draw of -0.4 give 1 + 0.05 * -0.4 =
// 0.98. For a normal distribution the width is one standard deviation, not a bound, so a factor
// can fall well outside it.
double tolerance_factor(const Tolerance& tol, const ToleranceKey& tk, std::uint64_t sample) {
  const std::uint64_t stream = fnv1a(tk.key);
  const double x = tk.distribution == Distribution::kNormal
                       ? standard_normal(tol.seed, stream, sample)
                       : uniform_pm1(tol.seed, stream, sample);
  return 1.0 + tk.width_pct / 100.0 * x;
}

nlohmann::json value_json(double v) {
  if (bench::is_open(v)) return std::string(bench::kOpenName);
  return v;
}

}  // namespace

// The member varies fastest, then the sample, then the grid point. With 2 members and 3 samples,
// run 11 is member 1 of point 5, which is sample 2 of grid point 1. Both counts must be at least
// 1, as they are divisors.
RunId run_id(const SweepFile& sw, std::uint64_t run) {
  RunId id;
  id.run = run;
  id.member = run % sw.ensemble.members;
  id.point = run / sw.ensemble.members;
  id.sample = id.point % sw.samples();
  id.grid = id.point / sw.samples();
  return id;
}

std::vector<SweptColumn> swept_columns(const SweepFile& sw) {
  std::vector<SweptColumn> cols;
  auto has = [&](std::string_view key) {
    for (const SweptColumn& c : cols) {
      if (c.key == key) return true;
    }
    return false;
  };
  for (const Axis& a : sw.axes) cols.push_back({a.key, a.number});
  for (const ToleranceKey& t : sw.tolerance.keys) {
    if (!has(t.key)) cols.push_back({t.key, t.number});
  }
  // A single member is member 0, which run_scenario() never shifts, so the amplitude then needs no
  // column of its own.
  if (sw.ensemble.members > 1 && !has("reference.amplitude")) {
    cols.push_back({"reference.amplitude", SweepKey::find("reference.amplitude")});
  }
  return cols;
}

bench::Scenario run_scenario(const SweepFile& sw, std::uint64_t run) {
  const RunId id = run_id(sw, run);
  bench::Scenario sc = sw.base;
  std::uint64_t g = id.grid;
  // Reads the grid number as mixed-radix digits, the last axis varying fastest. With axes of 2 and
  // 3 values, grid 4 takes index 4 % 3 = 1 of the last axis, then index 1 of the first.
  for (std::size_t i = sw.axes.size(); i-- > 0;) {
    const Axis& a = sw.axes[i];
    a.number.set(sc, a.values[g % a.values.size()]);
    g /= a.values.size();
  }
  if (sw.tolerance.samples > 0) {
    for (const ToleranceKey& tk : sw.tolerance.keys) {
      // Scales what the scenario holds by now, so a key that is also an axis varies around its
      // axis value. The draw depends on the sample and not on the grid point, so every grid point
      // sees the same set of factors.
      tk.number.set(sc, tk.number.get(sc) * tolerance_factor(sw.tolerance, tk, id.sample));
    }
  }
  // Member 0 keeps the amplitude as it stands. The shift is added after the tolerance factor and
  // so is not scaled by it.
  if (id.member > 0) {
    sc.amplitude +=
        sw.ensemble.spread_v * uniform_pm1(sw.ensemble.seed, fnv1a(kEnsembleStream), id.member);
  }
  sc.source = fmt::format("{} run {}", sw.source, run);
  return sc;
}

void check_runs(const SweepFile& sw, SweptBlock block) {
  std::vector<std::string> changed;
  for (const SweptColumn& c : swept_columns(sw)) {
    if (block == SweptBlock::kFixedGains && c.number.is_block_parameter()) {
      throw SweepError(fmt::format(
          "{}: {} is a parameter of an FMU block; sweep it with --fmu FILE (a simuser library's "
          "gains are fixed)",
          sw.source, c.key));
    }
    changed.push_back(c.key);
  }
  // Every run is checked, since a rule may be broken only by one combination of values or one
  // draw; the first bad run ends the check.
  for (std::uint64_t r = 0; r < sw.runs(); ++r) {
    const bench::Scenario sc = run_scenario(sw, r);
    try {
      bench::check_scenario(sc, changed);
    } catch (const bench::ScenarioError& e) {
      // Point at the line that moved the key the message names: a
      // toleranced key first (its draw broke the rule), then an axis.
      std::uint32_t line = 0;
      std::string key = "axis";
      const std::string what = e.what();
      for (const Axis& a : sw.axes) {
        // The separators on both sides keep a key from matching inside a longer one.
        if (what.find(": " + a.key + ":") != std::string::npos) line = a.line, key = a.key;
      }
      // Runs after the axes so that its match overwrites theirs when a key is in both.
      for (const ToleranceKey& t : sw.tolerance.keys) {
        if (what.find(": " + t.key + ":") != std::string::npos) {
          line = t.line, key = "tolerance." + t.key;
        }
      }
      // Else the ensemble's shift of the reference amplitude broke its rule.
      if (line == 0 && sw.ensemble.members > 1 &&
          what.find(": reference.amplitude:") != std::string::npos) {
        line = sw.ensemble.spread_line > 0 ? sw.ensemble.spread_line : sw.ensemble.line;
        key = sw.ensemble.spread_line > 0 ? "ensemble.spread" : "ensemble";
      }
      // The message named no swept key: fall back to the first axis, or to the file alone when
      // there is none.
      if (line == 0 && !sw.axes.empty()) line = sw.axes.front().line;
      const RunId id = run_id(sw, r);
      const std::string where =
          line > 0 ? fmt::format("{}:{}", sw.source, line) : std::string(sw.source);
      throw SweepError(
          fmt::format("{}: {}: run {} (point {}, sample {}, member {}) is not a valid "
                      "scenario: {}",
                      where, key, r, id.point, id.sample, id.member, what));
    }
  }
}

// This feeds fingerprint(), so a field added for every sweep changes every fingerprint.
nlohmann::json resolved_json(const SweepFile& sw) {
  nlohmann::json base;
  for (const bench::NumberKey& nk : bench::number_keys()) {
    base[std::string(nk.name)] = value_json(sw.base.*(nk.field));
  }
  base["events"] = nlohmann::json::array();
  for (const bench::Event& ev : sw.base.events) {
    base["events"].push_back({{"time", ev.time},
                              {"kind", std::string(bench::event_key(ev.kind))},
                              {"value", value_json(ev.value)}});
  }
  // The base scenario's limits, for the page's limit lines and yields; only
  // when it sets some, so a sweep without limits keeps its fingerprint.
  if (!sw.base.limits.empty()) {
    base["limits"] = nlohmann::json::array();
    for (const bench::Limit& l : sw.base.limits) {
      base["limits"].push_back({{"key", l.name()},
                                {"figure", std::string(l.key->figure)},
                                {"bound", std::string(bench::limit_sign_name(l.key->bound))},
                                {"limit", value_json(l.value)}});
    }
  }
  nlohmann::json axes = nlohmann::json::array();
  for (const Axis& a : sw.axes) {
    nlohmann::json values = nlohmann::json::array();
    for (const double v : a.values) values.push_back(value_json(v));
    axes.push_back({{"key", a.key},
                    {"scale", a.scale == Scale::kLog      ? "log"
                              : a.scale == Scale::kLinear ? "linear"
                                                          : "list"},
                    {"values", values}});
  }
  // Stays null without samples, so a seed or keys that affect no run stay out of the fingerprint.
  nlohmann::json tol = nullptr;
  if (sw.tolerance.samples > 0) {
    tol = {{"samples", sw.tolerance.samples}, {"seed", sw.tolerance.seed}};
    tol["keys"] = nlohmann::json::array();
    for (const ToleranceKey& t : sw.tolerance.keys) {
      tol["keys"].push_back(
          {{"key", t.key},
           {"distribution", t.distribution == Distribution::kNormal ? "normal" : "uniform"},
           {"width_pct", t.width_pct}});
    }
  }
  return {{"base", base},
          {"base_source", sw.scenario_path.empty() ? sw.source : sw.scenario_path},
          {"axes", axes},
          {"tolerance", tol},
          {"ensemble",
           {{"members", sw.ensemble.members},
            {"spread_v", sw.ensemble.spread_v},
            {"seed", sw.ensemble.seed}}},
          {"grid_points", sw.grid_points()},
          {"points", sw.points()},
          {"runs", sw.runs()}};
}

std::string fingerprint(const nlohmann::json& resolved, const std::string& engine,
                        const std::string& block_digest, const std::string& settings_digest) {
  // A copy, so the caller's description keeps its base_source.
  nlohmann::json j = resolved;
  j.erase("base_source");  // the same sweep from another folder is the same sweep
  // An engine with no settings that decide a row (exact) adds nothing: its sweeps keep the
  // fingerprints they had.
  const std::string settings = settings_digest.empty() ? "" : "\n" + settings_digest;
  return files::digest_bytes(json_text(j) + "\n" + engine + "\n" + block_digest + settings);
}

// An empty identity stays an empty string instead of being hashed, the form in which fingerprint()
// leaves the settings out.
std::string engine_digest(const bench::EngineChoice& engine) {
  const std::string identity = engine.identity();
  return identity.empty() ? std::string() : files::digest_bytes(identity);
}

}  // namespace vsi::bench::sweep
