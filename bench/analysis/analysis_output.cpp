/*
 * Turns a finished analysis or gain design into printed tables, JSON, a TOML section and a
 * one-line warning. The tables are joined from a header, a block of text per operating point and
 * the two stable ranges; the design variants wrap the same pieces around the design's own
 * analysis. Bases, the origin of the gains and the block parameters are read again from the
 * scenario, so it must be the one the analysis was made from. The model's figures are formatted
 * here, not recomputed.
 */
#include "bench/analysis/analysis_output.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include "bench/math/math.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"

namespace vsi::bench::analysis {
namespace {

using Json = nlohmann::json;

// Shortest text that reads back as the same double.
std::string exact(double v) {
  // The shortest round-trip form of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 is enough. to_chars writes no terminating zero, hence the
  // string is built from the two pointers.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return {buf, r.ptr};
}

// A value in engineering units: 250e-6, "H" → "250 µH".
std::string eng(double v, const char* unit) {
  // The prefix is chosen by magnitude, so negative values scale too. Zero gets no prefix, values
  // of 1 and above are never shortened, and everything under 1e-6 is given in n: 2e-10 prints as
  // 0.2 n.
  const double a = std::fabs(v);
  if (a >= 1.0 || a == 0.0) return fmt::format("{:.6g} {}", v, unit);
  if (a >= 1e-3) return fmt::format("{:.6g} m{}", v * 1e3, unit);
  if (a >= 1e-6) return fmt::format("{:.6g} µ{}", v * 1e6, unit);
  return fmt::format("{:.6g} n{}", v * 1e9, unit);
}

std::string pole_text(std::complex<double> z) {
  return fmt::format("{:+.9f} {:+.9f}j  |z| {:.9f}", z.real(), z.imag(), math::abs(z));
}

Json poles_json(const Poles& poles) {
  Json arr = Json::array();
  for (const auto z : poles)
    arr.push_back({{"re", z.real()}, {"im", z.imag()}, {"abs", math::abs(z)}});
  return arr;
}

// The caller supplies the key names because they carry the unit: low_h for an inductance, low_f
// for a capacitance. A range with nothing found becomes null rather than an object with empty
// bounds.
Json range_json(const StableRange& r, const char* low, const char* high, const char* own) {
  if (!r.found) return nullptr;
  return {{low, json_number(r.low)},
          {high, json_number(r.high)},
          {own, r.own},
          {"inside", r.own_inside},
          {"margin_down_pct", json_number(r.margin_down_pct)},
          {"margin_up_pct", json_number(r.margin_up_pct)}};
}

// `at` names the filter value held fixed while `name` was varied. The text has three shapes:
// nothing stable in the span, the scenario's value inside the range with its margins, or outside
// it with the move needed.
std::string range_text(const StableRange& r, const char* name, const char* unit,
                       const std::string& at, double headroom) {
  std::string s = fmt::format("stable {} range at {}: ", name, at);
  const std::string span =
      fmt::format("{:g}× to {:g}× {} = {}", kRangeSpanLow, kRangeSpanHigh, name, eng(r.own, unit));
  if (!r.found) {
    return s +
           "none: the loop is unstable or short of its headroom (a predicted peak |unk| above " +
           fmt::format("1 - {:g}", headroom) + ") over the whole search, " + span + "\n";
  }
  // An empty bound means the stable run reached the end of the search, so the end itself is
  // printed: for own = 250 µH that is "below 12.5 µH", and "above 5 mH" on the other side.
  s += r.low ? eng(*r.low, unit)
             : fmt::format("below {} (the end of the search)", eng(r.own * kRangeSpanLow, unit));
  s += " to ";
  s += r.high ? eng(*r.high, unit)
              : fmt::format("above {} (the end of the search)", eng(r.own * kRangeSpanHigh, unit));
  s += "\n  ";
  if (r.own_inside) {
    s += fmt::format("{} = {} may", name, eng(r.own, unit));
    s += r.margin_down_pct ? fmt::format(" fall by {:.1f} %", *r.margin_down_pct)
                           : std::string(" fall to the end of the search");
    s += r.margin_up_pct ? fmt::format(" or rise by {:.1f} %", *r.margin_up_pct)
                         : std::string(" or rise to the end of the search");
    s += " before the loop turns unstable or loses its headroom\n";
  } else {
    // Outside: the nearest stable interval lies wholly above or below.
    const bool above_it = r.high && *r.high < r.own;
    // The move is relative to the scenario's value: with own = 250 µH, an upper bound of 200 µH
    // asks to lower it by 20 %, a lower bound of 300 µH to raise it by 20 %. The 0.0 keeps an
    // empty `low` from being read.
    const double move =
        above_it ? (1.0 - *r.high / r.own) * 100.0 : (r.low ? (*r.low / r.own - 1.0) * 100.0 : 0.0);
    s += fmt::format(
        "{} = {} lies outside it, so the loop is unstable there or short of headroom; {} it by "
        "{:.1f} % to reach the range\n",
        name, eng(r.own, unit), above_it ? "lower" : "raise", move);
  }
  return s;
}

// "load open, vdc 400 V"
std::string load_text(const LoopPoint& p) {
  const std::string load =
      is_open(p.load_R) ? std::string(kOpenName) : fmt::format("{:g} ohm", p.load_R);
  return fmt::format("load {}, vdc {:g} V", load, p.vdc);
}

std::string gains_text(const Gains& g) {
  return fmt::format("K11 = {}, K12 = {}, K13 = {}, K1 = {}", exact(g.K11), exact(g.K12),
                     exact(g.K13), exact(g.K1));
}

// Where the gains of an analysis come from, for the header.
std::string gains_origin(const Scenario& sc, const Gains& g) {
  const Gains own = block_gains();
  const Gains set = scenario_gains(sc);
  // Exact comparison is intended: gains written by exact() read back as the same doubles, while a
  // difference in the last bit of any one gain makes the set count as another.
  const auto same = [](const Gains& a, const Gains& b) {
    return a.K11 == b.K11 && a.K12 == b.K12 && a.K13 == b.K13 && a.K1 == b.K1;
  };
  if (same(g, own)) return "the block's own";
  if (same(g, set)) {
    // Gains the bench read from the block (a library's record, say) are its own too.
    for (int i = 0; i < kParameterCount; ++i) {
      // One gain whose source is the scenario is enough to credit the [block] section for the
      // whole set.
      if (std::string_view(kParameters[i].group) == "Gains" &&
          parameter_source(sc, i) == ParameterSource::kScenario) {
        return "from the scenario's [block] section";
      }
    }
    // No single gain is marked as set by the scenario, yet the set differs from block_gains(). A
    // scenario that names an instance then has the gains credited to the block.
    return sc.instance.empty() ? "from the scenario's [block] section" : "the block's own";
  }
  // Neither the block's nor the scenario's gains, so the caller passed its own.
  return "designed";
}

std::string header(const Scenario& sc, const ScenarioAnalysis& a) {
  const std::uint64_t calls = carrier_period_calls(sc);
  // Any point would do here: only the bases are used from this stage, and stage_at takes them from
  // the scenario's block record, not from the point. front() is valid because loop_points always
  // yields the start.
  const Stage st = stage_at(sc, loop_points(sc).front(), sc.L, sc.C);
  std::string s = fmt::format(
      "scenario {}: L {}, rL {:g} Ω, C {}, fs {:g} Hz, dt {:g} s: a sampling peak every {} calls "
      "({})\n",
      printable_name(sc.source), eng(sc.L, "H"), sc.rL, eng(sc.C, "F"), sc.fs, sc.dt, calls,
      eng(static_cast<double>(calls) * sc.dt, "s"));
  s += fmt::format("gains ({}): {}\n", gains_origin(sc, a.gains), gains_text(a.gains));
  const BlockState own = load_values();
  // The bases get a line only when they differ from the block's loaded values, so the usual header
  // stays at two lines.
  if (st.Vbase != own.Vbase || st.Ibase != own.Ibase) {
    s += fmt::format("per-unit bases from the scenario's [block] section: Vbase {} V, Ibase {} A\n",
                     exact(st.Vbase), exact(st.Ibase));
  }
  return s;
}

// The predicted peak |unk| of one point, and what it means.
std::string headroom_text(const PointAnalysis& p, double headroom) {
  const PointHeadroom& h = p.headroom;
  // Must come first: a NaN peak fails every comparison below and would print as a plain number
  // with no remark.
  if (std::isnan(h.peak_unk)) return "  control action: no prediction, no steady state\n";
  const std::string where = h.after_event ? fmt::format("after the event at {:g} s", h.at_s)
                                          : std::string("in the steady state");
  std::string s =
      fmt::format("  control action: peak |unk| {:.4f} predicted {}", h.peak_unk, where);
  // Tested before the headroom, because a saturating peak normally exceeds that limit as well and
  // would get the milder message.
  if (p.saturating) {
    return s +
           ": SATURATING, the bridge cannot follow (|unk| > 1) and, with no anti-windup in the "
           "block, the loop does not regulate\n";
  }
  // Strictly greater, the counterpart of the <= in stable_at: a peak exactly on the limit still
  // keeps its headroom, both here and in the range search.
  if (h.peak_unk > kSaturatingUnk - headroom) {
    return s + fmt::format(": within the headroom {:g} of saturation\n", headroom);
  }
  return s + "\n";
}

std::string points_text(const Scenario& sc, const ScenarioAnalysis& a) {
  std::string s;
  for (const PointAnalysis& p : a.points) {
    const LoopFigures& f = p.loop;
    s += fmt::format("\n{}\n", p.point.label);
    s += "  closed-loop poles (re, im, magnitude):\n";
    for (const auto z : f.poles) s += "    " + pole_text(z) + "\n";
    // Six decimals would show 0.9999996 as 1.000000, hiding which side of 1 it lies on, so
    // marginal radii get nine. "UNSTABLE" is decided first, so "marginal" is printed only for a
    // loop that still counts as stable.
    s += fmt::format("  spectral radius {}: {}\n",
                     marginal(f.spectral_radius) ? fmt::format("{:.9f}", f.spectral_radius)
                                                 : fmt::format("{:.6f}", f.spectral_radius),
                     !f.stable                     ? "UNSTABLE"
                     : marginal(f.spectral_radius) ? "marginal (stable by less than 1e-6)"
                                                   : "stable");
    // Settling time is also given in carrier periods: 5 ms at a period of 100 µs is 50 periods. It
    // has meaning only when all modes decay.
    if (f.stable) {
      s += fmt::format("  settling to 2 %: {} ({:.1f} carrier periods)\n", eng(f.settling_s, "s"),
                       f.settling_s / p.period_s);
    } else {
      s += "  settling: never, the slowest mode grows\n";
    }
    s += fmt::format("  dominant pole: damping {:.4f}, natural frequency {:.1f} Hz\n", f.damping,
                     f.dominant_hz);
    // The gain and phase describe the sinusoidal steady state, which is reached only after the
    // transients die out, so an unstable loop gets none.
    if (f.stable) {
      s += fmt::format("  at {:g} Hz, vref to vc: gain {:.5f}, phase {:+.3f}°\n", sc.frequency,
                       f.gain_at_fr, f.phase_at_fr_deg);
    } else {
      s += fmt::format("  at {:g} Hz: no steady state, the loop is unstable\n", sc.frequency);
    }
    s += headroom_text(p, a.headroom);
  }
  return s;
}

// Each range is labelled with the other filter value, the one stable_at left at the scenario's
// while this one was varied. Needs an analysis made with `ranges` true.
std::string ranges_text(const Scenario& sc, const ScenarioAnalysis& a) {
  return "\nover all operating points together:\n" +
         range_text(a.L_range, "L", "H", "C = " + eng(sc.C, "F"), a.headroom) +
         range_text(a.C_range, "C", "F", "L = " + eng(sc.L, "H"), a.headroom);
}

// A path as one word of a shell command line.
std::string shell_word(const std::string& s) {
  // Only a fixed set of characters goes unquoted; anything else, spaces and non-ASCII letters
  // included, causes quoting. An empty string is quoted too, since a bare one would vanish from
  // the command line.
  const bool plain = !s.empty() && s.find_first_not_of(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789._-/+=:,") == std::string::npos;
  if (plain) return s;
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (const char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

}  // namespace

std::string analysis_table(const Scenario& sc, const ScenarioAnalysis& a) {
  return header(sc, a) + points_text(sc, a) + ranges_text(sc, a);
}

Json radius_map_json(const RadiusMap& m) {
  Json radius = Json::array();
  // The flat order of RadiusMap is kept, L varying fastest, so a reader needs the length of "L" to
  // find the rows. A radius can be infinite, which JSON has no number for, so each one goes
  // through json_number.
  for (const double r : m.radius) radius.push_back(json_number(r));
  return {{"L", m.L}, {"C", m.C}, {"radius", radius}};
}

Json analysis_json(const Scenario& sc, const ScenarioAnalysis& a) {
  Json ops = Json::array();
  for (const PointAnalysis& p : a.points) {
    const LoopFigures& f = p.loop;
    // Entries keep the order of a.points, hence time order. `peak_unk_at_s` is null whenever there
    // is no peak, so a time never appears without its value.
    ops.push_back(
        {{"label", p.point.label},
         {"from_s", p.point.from_s},
         {"load_R", json_number(p.point.load_R)},
         {"vdc", p.point.vdc},
         {"period_s", p.period_s},
         {"poles", poles_json(f.poles)},
         {"spectral_radius", json_number(f.spectral_radius)},
         {"stable", f.stable},
         {"settling_s", json_number(f.settling_s)},
         {"damping", json_number(f.damping)},
         {"dominant_hz", json_number(f.dominant_hz)},
         // An unstable loop has no steady state to speak of.
         {"gain_at_fr", f.stable ? json_number(f.gain_at_fr) : Json(nullptr)},
         {"phase_at_fr_deg", f.stable ? json_number(f.phase_at_fr_deg) : Json(nullptr)},
         {"peak_unk", json_number(p.headroom.peak_unk)},
         {"peak_unk_at_s", std::isnan(p.headroom.peak_unk) ? Json(nullptr) : Json(p.headroom.at_s)},
         {"saturating", p.saturating}});
  }
  // The parameters of the block analysed, as a run's figures give them.
  Json parameters = Json::array();
  // These are the scenario's parameters, not the analysed gains: for a design, "gains" below holds
  // the new values while this list still shows those the scenario runs with.
  const BlockState record = block_record(sc);
  for (int i = 0; i < kParameterCount; ++i) {
    parameters.push_back({{"name", kParameters[i].name},
                          {"value", json_number(parameter_of(record, i))},
                          {"source", parameter_source_name(parameter_source(sc, i))}});
  }
  // Both ranges come out as null if the analysis was made without them, the same as when nothing
  // in the span is stable; "search_span" gives the factors of the scenario's value that were
  // searched.
  return {{"scenario", sc.source},
          {"block", {{"parameters", parameters}}},
          {"filter", {{"L", sc.L}, {"rL", sc.rL}, {"C", sc.C}}},
          {"fs", sc.fs},
          {"dt", sc.dt},
          {"frequency", sc.frequency},
          {"gains",
           {{"K11", a.gains.K11}, {"K12", a.gains.K12}, {"K13", a.gains.K13}, {"K1", a.gains.K1}}},
          {"gains_origin", gains_origin(sc, a.gains)},
          {"bases",
           {{"Vbase", stage_at(sc, loop_points(sc).front(), sc.L, sc.C).Vbase},
            {"Ibase", stage_at(sc, loop_points(sc).front(), sc.L, sc.C).Ibase}}},
          {"operating_points", ops},
          {"spectral_radius", json_number(a.spectral_radius)},
          {"stable", a.stable},
          {"peak_unk", json_number(a.peak_unk)},
          {"saturating", a.saturating},
          {"regulating", a.regulating()},
          {"headroom", a.headroom},
          {"stable_L_range", range_json(a.L_range, "low_h", "high_h", "own_h")},
          {"stable_C_range", range_json(a.C_range, "low_f", "high_f", "own_f")},
          {"search_span", {kRangeSpanLow, kRangeSpanHigh}}};
}

std::string design_table(const Scenario& sc, const Design& d) {
  std::string s = fmt::format("gains designed for {} at its initial operating point ({}):\n",
                              printable_name(sc.source), load_text(d.design_point));
  const Gains& g = d.analysis.gains;
  s += fmt::format("  K11 = {}\n  K12 = {}\n  K13 = {}\n  K1  = {}\n", exact(g.K11), exact(g.K12),
                   exact(g.K13), exact(g.K1));
  // Set only when the poles came from a bandwidth and damping. The mapping uses the carrier period
  // of the first point: for example s = -2000 1/s with T = 100 µs gives z = e^-0.2 ≈ 0.819.
  if (d.target) {
    s += fmt::format(
        "continuous-time target: closed-loop bandwidth {:g} Hz, damping {:g}, mapped to the "
        "z-plane by z = e^(sT), T = {:.6g} s:\n",
        d.target->bandwidth_hz, d.target->damping, d.analysis.points.front().period_s);
  }
  s += "poles requested, and achieved at the design point:\n";
  // Poles are paired by index, so `achieved` must be at least as long as `requested` and in
  // matching order for the arrows to mean anything.
  for (std::size_t i = 0; i < d.requested.size(); ++i) {
    s += "    " + pole_text(d.requested[i]) + "   ->   " + pole_text(d.achieved[i]) + "\n";
  }
  s += "\nthe designed gains on the whole scenario:\n";
  // The same three parts as analysis_table, run on all operating points: gains placed for the
  // initial point may still be unstable after a later load or vdc event.
  return s + header(sc, d.analysis) + points_text(sc, d.analysis) + ranges_text(sc, d.analysis);
}

Json design_json(const Scenario& sc, const Design& d) {
  // Starts from the full analysis document, so readers of `analyse --json` can read this one too;
  // only the "design" key is added.
  Json j = analysis_json(sc, d.analysis);
  j["design"] = {{"load_R", json_number(d.design_point.load_R)},
                 {"vdc", d.design_point.vdc},
                 {"poles_requested", poles_json(d.requested)},
                 {"poles_achieved", poles_json(d.achieved)}};
  if (d.target) {
    j["design"]["target"] = {{"bandwidth_hz", d.target->bandwidth_hz},
                             {"damping", d.target->damping}};
  }
  return j;
}

// Gains are written with exact(), so a run that reads this section gets the very doubles that were
// analysed. The # lines record the filter, timing and design point the gains belong to.
std::string block_section_toml(const Scenario& sc, const Design& d) {
  const Gains& g = d.analysis.gains;
  std::string poles;
  for (const auto z : d.requested) {
    if (!poles.empty()) poles += ", ";
    // A real pole is written without an imaginary part; otherwise the forced sign joins the two,
    // as in 0.5-0.2j.
    poles +=
        z.imag() == 0.0 ? fmt::format("{}", z.real()) : fmt::format("{}{:+}j", z.real(), z.imag());
  }
  // Whatever is inserted into the # lines must not contain a line break, or the remainder would be
  // parsed as TOML.
  std::string s = fmt::format(
      "# Gains from vsibench design for {}:\n"
      "# L = {} H, rL = {} ohm, C = {} F, fs = {} Hz, dt = {} s, {};\n"
      "# closed-loop poles {}.\n"
      "# Add this section to the scenario to run the gains with vsibench --fmu, the IEEE/CIGRE\n"
      "# model, or a simuser library built with them (cmake -DVSI_BLOCK_GAINS=THIS_FILE).\n"
      "[block]\nK11 = {}\nK12 = {}\nK13 = {}\nK1 = {}\n",
      printable_name(sc.source), exact(sc.L), exact(sc.rL), exact(sc.C), exact(sc.fs), exact(sc.dt),
      load_text(d.design_point), poles, exact(g.K11), exact(g.K12), exact(g.K13), exact(g.K1));
  // The scenario's other block parameters (its bases above all, which the
  // gains were designed with) go along.
  for (const BlockParameter& p : sc.block) {
    // The scenario's old gains are left out because the new ones are already written above, and
    // TOML does not allow a key twice in one table.
    if (std::string_view(kParameters[find_parameter(p.key)].group) != "Gains") {
      s += fmt::format("{} = {}\n", p.key, exact(p.value));
    }
  }
  return s;
}

// Makes two passes over the points: the first looks for unstable or marginal loops, and only if it
// finds none does the second look at the control action. At most one line results, so a stability
// problem hides any headroom remark.
std::string unstable_warning(const Scenario& sc, const ScenarioAnalysis& a) {
  // The suggested command must reproduce this analysis, so the scenario is named unless it is the
  // default one, recognised by its source. shell_word keeps a path with spaces as one argument.
  const std::string args = sc.source == default_scenario().source
                               ? std::string()
                               : " --scenario " + shell_word(sc.source);
  // The first point in time that is unstable or marginal, and how many others are.
  const PointAnalysis* first = nullptr;
  std::size_t flagged = 0;
  bool unstable = false;
  for (const PointAnalysis& p : a.points) {
    if (p.loop.stable && !marginal(p.loop.spectral_radius)) continue;
    ++flagged;
    unstable = unstable || !p.loop.stable;
    if (first == nullptr) first = &p;
  }
  // Counts the points besides the named one: 1 gives nothing, 2 gives "(and 1 more operating
  // point)", 3 gives "(and 2 more operating points)".
  const auto others = [](std::size_t n) {
    return n > 1 ? fmt::format(" (and {} more operating point{})", n - 1, n > 2 ? "s" : "")
                 : std::string();
  };
  if (first != nullptr) {
    const double r = first->loop.spectral_radius;
    return fmt::format(
        "the loop model predicts {} loop {}{}: spectral radius {}; see vsibench "
        "analyse{}",
        unstable ? "an unstable" : "a marginal", first->point.label, others(flagged),
        marginal(r) ? fmt::format("{:.9f}, within 1e-6 of 1", r) : fmt::format("{:.4f}", r), args);
  }
  // Then the first that saturates, or is short of its headroom.
  flagged = 0;
  bool saturating = false;
  for (const PointAnalysis& p : a.points) {
    // Written as a negation so that a NaN peak is skipped along with those within the limit.
    // `first` is still null on entry, since the pass above would have returned otherwise.
    if (!(p.headroom.peak_unk > kSaturatingUnk - a.headroom)) continue;
    ++flagged;
    saturating = saturating || p.saturating;
    if (first == nullptr) first = &p;
  }
  // Nothing flagged in either pass: the empty string tells the caller there is no warning to
  // print.
  if (first == nullptr) return {};
  const PointHeadroom& h = first->headroom;
  const std::string where = h.after_event ? fmt::format("after the event at {:g} s", h.at_s)
                                          : std::string("in the steady state");
  if (saturating) {
    return fmt::format(
        "the loop model predicts a saturating loop {}{}: peak |unk| {:.4f} {}, and the bridge "
        "gives no more than |unk| = 1; with no anti-windup in the block the loop does not "
        "regulate; see vsibench analyse{}",
        first->point.label, others(flagged), h.peak_unk, where, args);
  }
  // Reached when every flagged point is short of its headroom but none saturates, so the limit is
  // printed beside the peak: a headroom of 0.1 reads "above 1 - 0.1".
  return fmt::format(
      "the loop model predicts little headroom {}{}: peak |unk| {:.4f} {}, above 1 - {:g} "
      "([metrics] headroom); see vsibench analyse{}",
      first->point.label, others(flagged), h.peak_unk, where, a.headroom, args);
}

}  // namespace vsi::bench::analysis
