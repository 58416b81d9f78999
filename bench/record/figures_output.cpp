/*
 * Turns the finished figures of a run into the text a terminal shows, a JSON document, the verdict
 * and failed-limit lines and the exit code, and reports progress on stderr while the run goes. The
 * table and the JSON both walk the shared figure tables, so a window or event figure added there
 * appears in both with no change here. Table text collects in one fmt buffer passed from helper to
 * helper, while the JSON is built as a tree and serialised at the end. The JSON sink opens its
 * file in begin() and fills it in commit(), so begin() must come first.
 */
#include "bench/record/figures_output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench/errors/errors.h"
#include "bench/figures/figure_table.h"
#include "bench/scenario/scenario.h"
#include "bench/scenario/value_json.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

std::string value_text(const EventFigures& e) {
  if (is_open(e.value)) return std::string(kOpenName);
  return fmt::format("{:g}", e.value);
}

// A figure in the table: fixed with `digits` decimals (a sign with `sign`),
// "—" when it was not measured.
std::string fixed(double v, int digits, bool sign = false) {
  // Tested first because fmt would otherwise print a NaN as "nan". With two digits, 1.5 gives
  // "1.50", or "+1.50" when a sign is asked for.
  if (std::isnan(v)) return "—";
  return sign ? fmt::format("{:+.{}f}", v, digits) : fmt::format("{:.{}f}", v, digits);
}

// A figure in its column of the table: `column.empty` for an empty optional.
template <class Record>
std::string cell(const ItemFigure<Record>& f, const Record& r) {
  // Two kinds of absence stay apart: an empty optional prints the column's own text, while a value
  // that is present but NaN goes on to fixed() and prints the dash.
  const std::optional<double> v = f.member.value_or_empty(r);
  if (!v) return std::string(f.column.empty);
  return fixed(*v, f.column.digits, f.column.sign);
}

// A scope's figures in the order of the table's columns.
template <class Figure, std::size_t N>
std::vector<const Figure*> by_column(const std::array<Figure, N>& table) {
  // The result points into `table`, so the table must outlive it. Positions should differ, since
  // std::sort leaves the order of equal ones open.
  std::vector<const Figure*> v;
  for (const Figure& f : table) v.push_back(&f);
  std::sort(v.begin(), v.end(), [](const Figure* a, const Figure* b) {
    return a->column.position < b->column.position;
  });
  return v;
}

// The headings, or one item's cells, right-aligned in the columns' widths.
template <class Figure, class Text>
void columns(fmt::memory_buffer& b, const std::vector<const Figure*>& figures, Text text) {
  for (const Figure* f : figures) {
    // The width is a minimum: a longer text is not cut but pushes the rest of its row to the
    // right.
    fmt::format_to(std::back_inserter(b), " {:>{}}", text(*f), f->column.width);
  }
  fmt::format_to(std::back_inserter(b), "\n");
}

std::string limit_number(const std::optional<double>& v) {
  return v ? fmt::format("{:.6g}", *v) : std::string("—");
}

void limits_table(fmt::memory_buffer& b, const Figures& f) {
  auto out = std::back_inserter(b);
  // The heading explains envelope bounds only when at least one limit has that bound.
  const bool envelope = std::any_of(f.limits.begin(), f.limits.end(),
                                    [](const LimitCheck& l) { return l.bound == "envelope"; });
  fmt::format_to(out, "\nLimits (max: measured <= limit; band: |measured| <= limit{})\n",
                 envelope ? "; envelope: the deviation under its curve, measured and limit where "
                            "the margin is smallest"
                          : "");
  fmt::format_to(out, "  {:<24} {:<24} {:>5} {:>12} {:>12} {:>12}  {}\n", "limit", "figure",
                 "bound", "limit", "measured", "margin", "verdict");
  for (const LimitCheck& l : f.limits) {
    fmt::format_to(out, "  {:<24} {:<24} {:>5} {:>12} {:>12} {:>12}  {}{}\n", l.key, l.figure,
                   l.bound, limit_number(l.limit), limit_number(l.measured), limit_number(l.margin),
                   l.pass ? "PASS" : "FAIL", l.note.empty() ? "" : " (" + l.note + ")");
  }
}

}  // namespace

std::string figures_table(const Figures& f) {
  fmt::memory_buffer b;
  auto out = std::back_inserter(b);
  const RunSummary& r = f.run;
  // Names from the command line and the scenario, escaped: a name must not write a line of
  // its own (a forged verdict) or move the terminal's cursor.
  fmt::format_to(out, "scenario: {}\n", printable_name(r.scenario));
  fmt::format_to(out, "engine {}, block {}\n", printable_name(r.engine), printable_name(r.library));
  if (!r.block_parameters.empty()) {
    fmt::format_to(out, "block parameters:");
    for (const auto& [key, value] : r.block_parameters) {
      fmt::format_to(out, " {} = {}", printable_name(key), value);
    }
    fmt::format_to(out, "\n");
  }
  // A wall time of zero reports a rate of 0.0 instead of dividing by it. As an example, 500000
  // steps in 0.05 s give 10.0 M steps/s.
  fmt::format_to(out,
                 "{} steps of {:g} s ({:g} s simulated) in {:.3f} s wall time, {:.1f} M steps/s\n",
                 r.steps, r.dt, r.duration, r.wall_s,
                 r.wall_s > 0.0 ? static_cast<double>(r.steps) / r.wall_s / 1e6 : 0.0);

  fmt::format_to(out, "\nSteady windows (last whole cycle before each event and before the end)\n");
  // Sorted once, on the first call, and kept for later ones.
  static const auto window_columns = by_column(kWindowFigureTable);
  static const auto event_columns = by_column(kEventFigureTable);
  // These widths must match those of the row format below, or the headings no longer stand over
  // their cells. columns() adds the rest and ends the line.
  fmt::format_to(out, "  {:>9} {:>9}", "start[s]", "end[s]");
  columns(b, window_columns, [](const WindowFigure& x) { return x.column.heading; });
  if (f.windows.empty()) fmt::format_to(out, "  (none)\n");
  for (const WindowFigures& w : f.windows) {
    fmt::format_to(out, "  {:>9.6f} {:>9.6f}", w.start, w.end);
    columns(b, window_columns, [&](const WindowFigure& x) { return cell(x, w); });
  }

  fmt::format_to(out, "\nEvents (deviation |vc(t) - vc(t-T)| in % of the reference amplitude)\n");
  fmt::format_to(out, "  {:>9} {:>10} {:>8}", "time[s]", "kind", "value");
  columns(b, event_columns, [](const EventFigure& x) { return x.column.heading; });
  if (f.events.empty()) fmt::format_to(out, "  (none)\n");
  for (const EventFigures& e : f.events) {
    fmt::format_to(out, "  {:>9.6f} {:>10} {:>8}", e.time, e.kind, value_text(e));
    columns(b, event_columns, [&](const EventFigure& x) { return cell(x, e); });
  }

  fmt::format_to(out, "\n");
  for (const RunFigure& x : kRunFigureTable) {
    // A run figure without a heading has no line in the table; the JSON decides by its own `json`
    // name, so it can still appear there.
    if (x.heading.empty()) continue;
    fmt::format_to(out, "  {:<10} {:>10} {}\n", x.heading, fixed(x.value(f), 3), x.unit);
  }
  // One missing end is enough to show the whole range as a dash.
  if (std::isnan(f.unk_min) || std::isnan(f.unk_max)) {
    fmt::format_to(out, "  unk range  —\n");
  } else {
    fmt::format_to(out, "  unk range  {:.4g} .. {:.4g}\n", f.unk_min, f.unk_max);
  }
  if (!f.limits.empty()) limits_table(b, f);
  for (const std::string& w : f.warnings) fmt::format_to(out, "warning: {}\n", w);
  if (f.failed) fmt::format_to(out, "RUN FAILED: {}\n", f.failure);
  // Printed last so that the verdict closes the table. A run that neither failed nor had limits
  // gets no verdict line.
  if (!f.limits.empty() || f.failed) fmt::format_to(out, "{}\n", verdict_line(f));
  return fmt::to_string(b);
}

// The verdict line: "verdict: PASS (3 limits)", "verdict: FAIL (1 of 3 limits)", or the run
// failed.
std::string verdict_line(const Figures& f) {
  const auto failed = static_cast<std::size_t>(
      std::count_if(f.limits.begin(), f.limits.end(), [](const LimitCheck& l) { return !l.pass; }));
  const std::size_t n = f.limits.size();
  // verdict() decides the outcome; the count above only supplies the number in the FAIL text. A
  // pass leaves the switch for the return below it.
  switch (verdict(f)) {
    case Verdict::kRunFailed:
      return "verdict: RUN FAILED";
    case Verdict::kFail:
      return fmt::format("verdict: FAIL ({} of {} limit{} failed)", failed, n, n == 1 ? "" : "s");
    case Verdict::kNone:
      return "verdict: none (no limits)";
    case Verdict::kPass:
      break;
  }
  return fmt::format("verdict: PASS ({} limit{})", n, n == 1 ? "" : "s");
}

RunEnding run_ending(const Figures& f) {
  // A failed run takes precedence over its limits: when both went wrong, the exit code and message
  // are those of the run.
  if (f.failed) return {kExitRunFailed, "the run failed: " + f.failure};
  if (verdict(f) == Verdict::kFail) return {kExitLimitFailed, failed_limits_line(f)};
  // The defaults of RunEnding, exit code 0 and an empty message, also cover a run without limits.
  return {};
}

std::string failed_limits_line(const Figures& f) {
  std::string s;
  std::size_t failed = 0;
  for (const LimitCheck& l : f.limits) {
    if (l.pass) continue;
    // Counting goes on past the fifth failure, but only the first five are spelled out. With seven
    // failures the line lists five and ends in "; and 2 more".
    if (++failed <= 5) {
      s += fmt::format("{}{} = {} against {} {}", failed == 1 ? ": " : "; ", l.figure,
                       limit_number(l.measured), l.bound, limit_number(l.limit));
    }
  }
  if (failed > 5) s += fmt::format("; and {} more", failed - 5);
  return fmt::format("{} of {} limit{} failed{}", failed, f.limits.size(),
                     f.limits.size() == 1 ? "" : "s", s);
}

std::string figures_json(const Figures& f) {
  nlohmann::json j;
  // Made an array up front, so a run without windows gives [] rather than null; events and limits
  // are treated likewise.
  j["windows"] = nlohmann::json::array();
  for (const WindowFigures& w : f.windows) {
    nlohmann::json x = {{"start", json_number(w.start)}, {"end", json_number(w.end)}};
    for (const WindowFigure& r : kWindowFigureTable)
      x[r.key] = json_number(r.member.value_or_empty(w));
    j["windows"].push_back(std::move(x));
  }
  j["events"] = nlohmann::json::array();
  for (const EventFigures& e : f.events) {
    nlohmann::json value = scenario_value_json(e.value);
    nlohmann::json x = {{"time", json_number(e.time)}, {"kind", e.kind}, {"value", value}};
    for (const EventFigure& r : kEventFigureTable)
      x[r.key] = json_number(r.member.value_or_empty(e));
    // An event without an envelope has no such key at all, so readers must test for it.
    if (e.envelope) {
      x["envelope"] = {{"margin_pct", json_number(e.envelope->margin_pct)},
                       {"at_s", json_number(e.envelope->at_s)},
                       {"allowed_pct", json_number(e.envelope->allowed_pct)},
                       {"deviation_pct", json_number(e.envelope->deviation_pct)}};
    }
    j["events"].push_back(std::move(x));
  }
  // The run's figures where the JSON has them on their own ("unk.min" within "unk").
  for (const RunFigure& r : kRunFigureTable) {
    if (r.json.empty()) continue;
    const std::size_t dot = r.json.find('.');
    // operator[] creates what is not there yet. For "unk.min" the dot is at 3, so the value lands
    // in j["unk"]["min"], and "unk.max" later joins the same object.
    nlohmann::json& at =
        dot == std::string_view::npos
            ? j[std::string(r.json)]
            : j[std::string(r.json.substr(0, dot))][std::string(r.json.substr(dot + 1))];
    at = json_number(r.measured(f).value);
  }
  // Left out entirely when there is no loop result.
  if (f.loop) {
    j["loop"] = {{"stable", f.loop->stable},
                 {"spectral_radius", json_number(f.loop->spectral_radius)},
                 {"peak_unk", json_number(f.loop->peak_unk)},
                 {"saturating", f.loop->saturating}};
  }
  // As the time saturated: what was seen before a failure stands, none seen then says nothing.
  j["saturated"] =
      figure_measures::saturated_s(f).value ? nlohmann::json(f.saturated) : nlohmann::json();
  j["limits"] = nlohmann::json::array();
  for (const LimitCheck& l : f.limits) {
    j["limits"].push_back({{"key", l.key},
                           {"figure", l.figure},
                           {"bound", l.bound},
                           {"limit", json_number(l.limit)},
                           {"measured", json_number(l.measured)},
                           {"margin", json_number(l.margin)},
                           {"pass", l.pass},
                           {"note", l.note}});
  }
  j["verdict"] = verdict_name(verdict(f));
  j["warnings"] = f.warnings;
  j["failed"] = f.failed;
  // The key is present either way, null for a run that did not fail. Both branches are spelled as
  // json because the conditional needs one common type.
  j["non_finite"] = f.failed ? nlohmann::json{{"from_s", json_number(f.non_finite_from_s)},
                                              {"signals", f.non_finite_signals},
                                              {"message", f.failure}}
                             : nlohmann::json();
  j["run"] = {{"scenario", f.run.scenario},
              {"library", f.run.library},
              {"engine", f.run.engine},
              {"steps", f.run.steps},
              {"dt", json_number(f.run.dt)},
              {"duration", json_number(f.run.duration)},
              {"wall_s", json_number(f.run.wall_s)}};
  // This object maps names to values and is omitted when empty. The list under "block" further
  // down is written even when empty and also gives each parameter's source.
  if (!f.run.block_parameters.empty()) {
    nlohmann::json block = nlohmann::json::object();
    for (const auto& [key, value] : f.run.block_parameters) block[key] = json_number(value);
    j["run"]["block_parameters"] = block;
  }
  nlohmann::json parameters = nlohmann::json::array();
  for (const ParameterRecord& p : f.run.parameters) {
    parameters.push_back({{"name", p.name}, {"value", json_number(p.value)}, {"source", p.source}});
  }
  j["block"] = {{"parameters", parameters}};
  return json_text(j, 2) + "\n";
}

void JsonSink::begin(const RunInfo& /*info*/) {
  // Opened before the first step, so a path that cannot be written fails the run at its start and
  // not after the simulation.
  file_ = std::make_unique<OutputFile>(path_);
}

void JsonSink::commit(const Figures& figures) {
  file_->write(figures_json(figures));
  file_->commit();
}

ProgressSink::ProgressSink() : enabled_(::isatty(STDERR_FILENO) == 1) {}

void ProgressSink::begin(const RunInfo& info) {
  steps_ = info.steps;
  // The scenario pointer may be null; the duration then shows as 0.
  duration_ = info.scenario != nullptr ? info.scenario->duration : 0.0;
  // With last_ equal to start_, the one-second delay alone governs the first display.
  start_ = last_ = std::chrono::steady_clock::now();
  shown_ = false;
}

void ProgressSink::consume(const Chunk& chunk) {
  // Looks at the clock on one chunk in 64 (chunks 0, 64, 128, ...), which keeps its cost out of
  // the others. The division gives the chunk's index as long as chunks start at multiples of
  // kChunkSteps.
  if (!enabled_ || (chunk.first_step / kChunkSteps) % 64 != 0) return;
  const auto now = std::chrono::steady_clock::now();
  // Nothing shows in the first second, and after that at most one update every 200 ms.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
    return;
  last_ = now;
  shown_ = true;
  // Counts the steps before this chunk: first_step 250000 of 500000 shows 50.0 %, and 0.2500 of
  // 0.5000 s. Zero steps give 0 instead of a division by zero.
  const double frac =
      steps_ > 0 ? static_cast<double>(chunk.first_step) / static_cast<double>(steps_) : 0.0;
  // The carriage return makes each update overwrite the last. No newline follows, hence the
  // explicit flush.
  std::fprintf(stderr, "\rvsibench: %5.1f %%  (%.4f of %.4f s simulated)", frac * 100.0,
               frac * duration_, duration_);
  std::fflush(stderr);
}

void ProgressSink::end() {
  if (shown_) {
    // Sixty blanks cover the progress line, 49 characters for a run shorter than 10 s, and the
    // second carriage return leaves the cursor at the start for whatever prints next.
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
  }
}

}  // namespace vsi::bench
