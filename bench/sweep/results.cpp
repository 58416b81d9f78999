/*
 * Turns the figures of a finished run into a row, and rows into CSV, JSON and part records that
 * read back exactly. One pass over the rows first builds a FigureLayout, the widest set of
 * windows, events and limits seen; it fixes the columns, and shorter rows are padded to it. The
 * layout must therefore come from the same rows, before a writer starts. Column names and column
 * values come from separate functions that walk the same tables in the same order, so they have to
 * change together. Statistics of a point are gathered while its members stream by, which needs the
 * rows in run order.
 */
#include "bench/sweep/results.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bench/scenario/value_json.h"
#include "bench/text/json_text.h"

namespace vsi::bench::sweep {
namespace {

using Json = nlohmann::json;

// Exactly, for parts: finite numbers as JSON numbers (which round-trip),
// the others as text.
Json exact(double v) {
  if (std::isfinite(v)) return v;
  if (std::isnan(v)) return "nan";
  return v > 0 ? "inf" : "-inf";
}

// The inverse of exact(). JSON has no NaN or infinity, so just these three texts are accepted in
// place of a number; anything else throws, with `where` naming the source.
double from_exact(const Json& j, const std::string& where) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "nan") return std::nan("");
    if (s == "inf") return HUGE_VAL;
    if (s == "-inf") return -HUGE_VAL;
  }
  throw SweepError(where + ": a value is not a number");
}

// NaN becomes an empty cell, so a figure that a run lacks reads as missing and not as zero. Finite
// values take the shortest text that reads back as the same double, so 0.1 stays "0.1".
std::string csv_number(double v) {
  if (std::isnan(v)) return {};
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{}", v);
}

// The test for an open value comes first, so that it is written by its name whatever number stands
// for it.
std::string csv_swept(double v) {
  return bench::is_open(v) ? std::string(bench::kOpenName) : csv_number(v);
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
std::string csv_text(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Median, smallest and largest of the finite values; all NaN when none is.
std::array<double, 3> stats(std::vector<double> v) {
  // NaN has to go before the sort, since it has no place in the ordering that std::sort relies on.
  // Infinities go too, so {1, 2, 4, inf} has the median 2 and the largest value 4.
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty()) return {std::nan(""), std::nan(""), std::nan("")};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // With an even count the two middle values are averaged: {1, 2, 4, 8} gives 3.
  const double median = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return {median, v.front(), v.back()};
}

}  // namespace

// Undoes run = point · members + member and point = grid · samples + sample. With 5 members and 3
// samples, run 37 is member 2 of point 7, which is sample 1 of grid point 2. Both counts must be
// at least 1, as they are divisors.
RunId id_of(const Results& r, std::uint64_t run) {
  RunId id;
  id.run = run;
  id.member = run % r.members;
  id.point = run / r.members;
  id.sample = id.point % r.samples;
  id.grid = id.point / r.samples;
  return id;
}

// The share that passed with its 95 % Wilson interval, which stays useful for few runs and for
// shares near 0 or 1. For 9 of 10 the centre is 0.789 and the half width 0.193, so the interval is
// 0.596 to 0.982, not symmetric about 0.9. With no runs the fraction and bounds keep their
// defaults, which avoids a division by zero.
Yield yield_of(std::uint64_t passed, std::uint64_t runs) {
  Yield y;
  y.passed = passed;
  y.runs = runs;
  if (runs == 0) return y;
  const double n = static_cast<double>(runs), p = static_cast<double>(passed) / n;
  const double z = 1.96, z2 = z * z;
  const double centre = (p + z2 / (2.0 * n)) / (1.0 + z2 / n);
  const double half = z * std::sqrt(p * (1.0 - p) / n + z2 / (4.0 * n * n)) / (1.0 + z2 / n);
  y.fraction = p;
  // At 0 or all passed a bound falls on 0 or 1 exactly, and rounding could carry it just outside.
  y.low = std::fmax(0.0, centre - half);
  y.high = std::fmin(1.0, centre + half);
  return y;
}

RunResult result_of(std::uint64_t run, const bench::Scenario& sc,
                    const std::vector<SweptColumn>& swept, const bench::Figures& fig) {
  // Starts from the failed row for the run index, the swept values and the message, then
  // overwrites what the figures decide. Anything not overwritten below keeps the value set there.
  RunResult row = failed_result(run, sc, swept, fig.failure);
  row.failed = fig.failed;
  for (const bench::LimitCheck& l : fig.limits) row.limits.emplace_back(l.figure, l.pass);
  // A scenario without limits leaves `passed` empty, which means not judged and keeps the row out
  // of the yield.
  if (!sc.limits.empty()) row.passed = bench::verdict(fig) == bench::Verdict::kPass;
  for (const bench::WindowFigures& w : fig.windows) {
    std::array<double, kWindowColumns> a{};
    // The position in the table is the column's position, so figure_columns() must list the same
    // table in the same order.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = bench::kWindowFigureTable[i].member.value(w);
    row.windows.push_back(a);
  }
  for (const bench::EventFigures& e : fig.events) {
    std::array<double, kEventColumns> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = bench::kEventFigureTable[i].member.value(e);
    row.events.push_back(a);
  }
  std::size_t t = 0;
  for (const bench::RunFigure& r : bench::kRunFigureTable) {
    // `totals` has slots only for figures that are both a column and kept, packed without gaps.
    // figure_values() unpacks them by the same rule; if the two conditions differ, later totals
    // shift into the wrong columns.
    if (r.column && bench::kept(r)) row.totals[t++] = fig.*r.member;
  }
  row.saturated = fig.saturated;
  if (fig.loop) set_loop(row, *fig.loop);
  return row;
}

void set_loop(RunResult& row, const bench::LoopPrediction& loop) {
  row.loop_radius = loop.spectral_radius;
  row.loop_stable = loop.stable;
  row.loop_peak_unk = loop.peak_unk;
  row.loop_saturating = loop.saturating;
}

// A row for a run without figures. Totals are NaN so that they show as missing, and windows and
// events stay empty. If the scenario has limits the run counts as not passed, so a failure lowers
// the yield instead of dropping out of it.
RunResult failed_result(std::uint64_t run, const bench::Scenario& sc,
                        const std::vector<SweptColumn>& swept, const std::string& why) {
  RunResult row;
  row.run = run;
  for (const SweptColumn& c : swept) row.swept.push_back(c.number.get(sc));
  row.totals.fill(std::nan(""));
  row.failed = true;
  row.message = why;
  if (!sc.limits.empty()) row.passed = false;
  return row;
}

void Results::for_each_row(const RowVisit& visit) const {
  // A stream takes precedence over rows in memory. Callers may walk the rows more than once, so
  // the stream has to start again from the first row on each call.
  if (stream) {
    stream(visit);
  } else {
    for (const RunResult& row : rows) visit(row);
  }
}

// Widens the layout to hold this row. Windows and events grow to the largest count seen, and
// `passed` is counted only among the judged rows.
void FigureLayout::add(const RunResult& row) {
  windows = std::max(windows, row.windows.size());
  events = std::max(events, row.events.size());
  failed += row.failed ? 1 : 0;
  if (row.passed) ++judged, passed += *row.passed ? 1u : 0u;
  // Most rows were checked on the same figures as the one before.
  bool same = row.limits.size() <= limits.size();
  // A row whose figures match the start of the list adds nothing, which spares the search below.
  // With [a, b] known, a row checked on [a] returns early; one checked on [b] goes on to the
  // search, which finds b and adds nothing.
  for (std::size_t i = 0; same && i < row.limits.size(); ++i)
    same = row.limits[i].first == limits[i];
  if (same) return;
  // New figures go at the end, so the pass columns are in the order in which the figures were
  // first met.
  for (const auto& [figure, pass] : row.limits) {
    if (std::find(limits.begin(), limits.end(), figure) == limits.end()) limits.push_back(figure);
  }
}

namespace {

// A row's pass or fail of the limit on `figure`, if it was checked.
std::optional<bool> limit_pass(const RunResult& row, const std::string& figure) {
  for (const auto& [f, pass] : row.limits) {
    if (f == figure) return pass;
  }
  // Not checked is kept apart from failed: it becomes an empty cell in the CSV and NaN among the
  // numbers.
  return std::nullopt;
}

Json yield_json(const Yield& y) {
  return {{"passed", y.passed},
          {"runs", y.runs},
          {"fraction", json_number(y.fraction)},
          {"wilson_95", {json_number(y.low), json_number(y.high)}}};
}

}  // namespace

// Takes a full pass over the rows, because the header depends on the widest row, which may be the
// last.
FigureLayout figure_layout(const Results& r) {
  FigureLayout l;
  r.for_each_row([&l](const RunResult& row) { l.add(row); });
  return l;
}

// The names for figure_values(), in the same order: each window's figures, then each event's, then
// the run's. The prefix carries the index, so the second window's columns begin with "w1.".
std::vector<std::string> figure_columns(const FigureLayout& layout) {
  std::vector<std::string> cols;
  for (std::size_t w = 0; w < layout.windows; ++w) {
    for (const bench::WindowFigure& f : bench::kWindowFigureTable)
      cols.push_back(fmt::format("w{}.{}", w, f.key));
  }
  for (std::size_t e = 0; e < layout.events; ++e) {
    for (const bench::EventFigure& f : bench::kEventFigureTable)
      cols.push_back(fmt::format("e{}.{}", e, f.key));
  }
  for (const bench::RunFigure& f : bench::kRunFigureTable) {
    // Figures that are not kept in `totals` are listed here too; their values come from
    // loop_column().
    if (f.column) cols.emplace_back(f.key);
  }
  return cols;
}

// A run column made from the loop model's prediction, as the row keeps it.
double loop_column(const RunResult& row, std::string_view key) {
  if (key == "loop.peak_unk") return row.loop_peak_unk;
  return row.loop_radius;  // loop.spectral_radius
}

std::vector<double> figure_values(const FigureLayout& layout, const RunResult& row) {
  std::vector<double> v;
  const double none = std::nan("");
  for (std::size_t w = 0; w < layout.windows; ++w) {
    for (std::size_t f = 0; f < kWindowColumns; ++f) {
      // A row with fewer windows than the layout is padded with NaN, so later columns stay in
      // place. With 3 windows in the layout and 1 in the row, two windows' worth of NaN follow.
      v.push_back(w < row.windows.size() ? row.windows[w][f] : none);
    }
  }
  for (std::size_t e = 0; e < layout.events; ++e) {
    for (std::size_t f = 0; f < kEventColumns; ++f) {
      v.push_back(e < row.events.size() ? row.events[e][f] : none);
    }
  }
  std::size_t t = 0;
  for (const bench::RunFigure& f : bench::kRunFigureTable) {
    // `t` moves on only for kept figures, matching how result_of() packed them.
    if (f.column) v.push_back(bench::kept(f) ? row.totals[t++] : loop_column(row, f.key));
  }
  return v;
}

namespace {

// One point's members as they come, and its statistics once the last has come.
class PointBuilder {
 public:
  // Holds references only, so the results and the layout must outlive the builder.
  PointBuilder(const Results& r, const FigureLayout& layout)
      : r_(r), layout_(layout), ncols_(figure_columns(layout).size()) {}
  // A row; true when it completes its point.
  bool add(const RunResult& row) {
    // A member count of zero marks the start of a point, which takes its id and swept values from
    // its first row.
    if (ps_.members == 0) {
      ps_ = PointStats{};
      ps_.id = id_of(r_, row.run);
      ps_.swept = row.swept;
    }
    ++ps_.members;
    // These compare optionals, so a row without a prediction equals neither false nor true and is
    // not counted.
    if (row.loop_stable == false || row.loop_saturating == true) ++ps_.predicted_unstable;
    if (row.passed) ++ps_.judged, ps_.passed += *row.passed ? 1u : 0u;
    // A failed run counts as a member, but its figures are left out so that they can't distort the
    // point's statistics.
    if (row.failed) {
      ++ps_.failed;
    } else {
      values_.push_back(figure_values(layout_, row));
    }
    // Rows are counted, not matched by point, so the members of a point must arrive one after
    // another. The second test closes the last point when the final run comes, even if its member
    // count is short.
    return ps_.members == r_.members || row.run + 1 == r_.count();
  }
  const PointStats& finish() {
    // Turns the stored rows into one list per column. If every member failed the lists are empty
    // and the statistics are NaN.
    for (std::size_t c = 0; c < ncols_; ++c) {
      std::vector<double> v;
      v.reserve(values_.size());
      for (const auto& row : values_) v.push_back(row[c]);
      ps_.stats.push_back(stats(std::move(v)));
    }
    values_.clear();
    return ps_;
  }
  // Needed after each finished point: with the count still set, the next row would be added to the
  // old point and its statistics appended behind the old ones.
  void reset() { ps_.members = 0; }

 private:
  const Results& r_;
  const FigureLayout& layout_;
  std::size_t ncols_;
  PointStats ps_;
  std::vector<std::vector<double>> values_;
};

}  // namespace

// Holds the figures of one point at a time. The reference given to `visit` is to the builder's own
// state, which the next point overwrites, so a visitor must copy what it wants to keep.
void for_each_point(const Results& r, const FigureLayout& layout,
                    const std::function<void(const PointStats&)>& visit) {
  PointBuilder point(r, layout);
  r.for_each_row([&](const RunResult& row) {
    if (point.add(row)) {
      visit(point.finish());
      point.reset();
    }
  });
}

// Text in pieces of about this size: few writes, little held.
constexpr std::size_t kTextPiece = 1 << 16;

// The CSV header, and the source of the MAT names. The message must stay last, since the MAT file
// drops the last column as the one that is not a number.
std::vector<std::string> results_columns(const Results& r, const FigureLayout& layout) {
  std::vector<std::string> cols = {"run", "point", "sample", "member"};
  cols.insert(cols.end(), r.swept.begin(), r.swept.end());
  for (const std::string& k : figure_columns(layout)) cols.push_back(k);
  for (const std::string& k : layout.limits) cols.push_back("pass." + k);
  if (layout.judged > 0) cols.emplace_back("pass");
  for (const char* k : {"loop.stable", "loop.saturating", "saturated", "failed", "message"}) {
    cols.emplace_back(k);
  }
  return cols;
}

// One value for each of results_columns() except the message, in the same order. Flags become 1 or
// 0, or NaN when missing, and indices are exact as doubles up to 2^53.
std::vector<double> results_numbers(const Results& r, const FigureLayout& layout,
                                    const RunResult& row) {
  const auto flag = [](std::optional<bool> b) { return b ? (*b ? 1.0 : 0.0) : std::nan(""); };
  const RunId id = id_of(r, row.run);
  std::vector<double> v = {static_cast<double>(id.run), static_cast<double>(id.point),
                           static_cast<double>(id.sample), static_cast<double>(id.member)};
  v.insert(v.end(), row.swept.begin(), row.swept.end());
  for (const double x : figure_values(layout, row)) v.push_back(x);
  for (const std::string& k : layout.limits) v.push_back(flag(limit_pass(row, k)));
  if (layout.judged > 0) v.push_back(flag(row.passed));
  v.push_back(flag(row.loop_stable));
  v.push_back(flag(row.loop_saturating));
  v.push_back(row.saturated ? 1.0 : 0.0);
  v.push_back(row.failed ? 1.0 : 0.0);
  return v;
}

void write_results_csv(const Results& r, const FigureLayout& layout, const TextOut& out) {
  fmt::memory_buffer b;
  auto it = std::back_inserter(b);
  auto flush = [&] {
    // The receiver gets a view of the buffer, which is cleared right after, so it has to use or
    // copy the text during the call.
    out({b.data(), b.size()});
    b.clear();
  };
  fmt::format_to(it, "{}\n", fmt::join(results_columns(r, layout), ","));
  // A flag that may be missing: true, false, or an empty cell.
  const auto flag = [](const std::optional<bool>& x) { return x ? (*x ? "true" : "false") : ""; };
  r.for_each_row([&](const RunResult& row) {
    const RunId id = id_of(r, row.run);
    fmt::format_to(it, "{},{},{},{}", id.run, id.point, id.sample, id.member);
    for (const double v : row.swept) fmt::format_to(it, ",{}", csv_swept(v));
    for (const double v : figure_values(layout, row)) fmt::format_to(it, ",{}", csv_number(v));
    for (const std::string& k : layout.limits) fmt::format_to(it, ",{}", flag(limit_pass(row, k)));
    if (layout.judged > 0) fmt::format_to(it, ",{}", flag(row.passed));
    fmt::format_to(it, ",{},{},{},{},{}\n", flag(row.loop_stable), flag(row.loop_saturating),
                   row.saturated, row.failed, csv_text(row.message));
    // Tested after a whole row, so a piece ends at a line end and may run somewhat over the size.
    if (b.size() >= kTextPiece) flush();
  });
  flush();
}

void write_results_json(const Results& r, const FigureLayout& layout, const TextOut& out) {
  // Written piece by piece, one run and one point a line, so that a large
  // sweep never holds its whole document as a JSON tree.
  const std::vector<std::string> cols = figure_columns(layout);
  std::string text = "{\n";
  auto flush = [&](bool always) {
    if (always || text.size() >= kTextPiece) {
      out(text);
      text.clear();
    }
  };
  // Each field ends with a comma, which is valid only because the "runs" list follows the last of
  // them.
  auto field = [&](std::string_view key, const Json& value) {
    text += fmt::format(" {}: {},\n", json_text(Json(key)), json_text(value));
  };
  field("sweep", r.resolved);
  field("fingerprint", r.fingerprint);
  field("engine", r.engine);
  field("library", r.library);
  field("sweep_file", r.sweep_text);
  field("base_scenario", r.scenario_text);
  field("swept", r.swept);
  field("figures", cols);
  field("failed", layout.failed);
  // Without a judged row the document has no limits or yield at all, rather than a yield of
  // nothing.
  if (layout.judged > 0) {
    field("limits", layout.limits);
    field("yield", yield_json(yield_of(layout.passed, layout.judged)));
  }
  text += " \"runs\": [";
  bool first = true;
  r.for_each_row([&](const RunResult& row) {
    const RunId id = id_of(r, row.run);
    Json swept = Json::object();
    for (std::size_t i = 0; i < r.swept.size(); ++i)
      swept[r.swept[i]] = bench::scenario_value_json(row.swept[i]);
    const std::vector<double> values = figure_values(layout, row);
    Json figs = Json::object();
    for (std::size_t i = 0; i < cols.size(); ++i) figs[cols[i]] = json_number(values[i]);
    const Json j = {{"run", id.run},
                    {"point", id.point},
                    {"sample", id.sample},
                    {"member", id.member},
                    {"values", swept},
                    {"figures", figs},
                    {"loop_stable", row.loop_stable ? Json(*row.loop_stable) : Json()},
                    {"loop_saturating", row.loop_saturating ? Json(*row.loop_saturating) : Json()},
                    {"saturated", row.saturated},
                    {"failed", row.failed},
                    {"message", row.message}};
    Json run_json = j;
    if (layout.judged > 0) {
      Json lim = Json::object();
      // Lists only the limits this row was checked on, while the CSV gives each row a cell for
      // every limit of the layout.
      for (const auto& [figure, pass] : row.limits) lim[figure] = pass;
      run_json["limits"] = lim;
      run_json["pass"] = row.passed ? Json(*row.passed) : Json();
    }
    // The separator goes before each entry but the first, since a streamed list does not know
    // which entry is the last.
    text += first ? "\n  " : ",\n  ";
    text += json_text(run_json);
    first = false;
    flush(false);
  });
  text += "\n ],\n \"points\": [";
  first = true;
  // Walks the rows a second time, because the points come after the complete run list in the
  // document.
  for_each_point(r, layout, [&](const PointStats& ps) {
    Json swept = Json::object();
    for (std::size_t i = 0; i < r.swept.size(); ++i)
      swept[r.swept[i]] = bench::scenario_value_json(ps.swept[i]);
    Json figs = Json::object();
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const auto [median, lo, hi] = ps.stats[c];
      figs[cols[c]] = {
          {"median", json_number(median)}, {"min", json_number(lo)}, {"max", json_number(hi)}};
    }
    const Json j = {{"point", ps.id.point},
                    {"grid", ps.id.grid},
                    {"sample", ps.id.sample},
                    {"values", swept},
                    {"members", ps.members},
                    {"failed", ps.failed},
                    {"predicted_unstable", ps.predicted_unstable},
                    {"figures", figs}};
    Json point_json = j;
    // The yield is over the point's judged members, failed ones included, so it can rest on more
    // runs than the figures' statistics do.
    if (layout.judged > 0) point_json["yield"] = yield_json(yield_of(ps.passed, ps.judged));
    text += first ? "\n  " : ",\n  ";
    text += json_text(point_json);
    first = false;
    flush(false);
  });
  text += "\n ]\n}\n";
  // Sends what is left, which for a small sweep is the whole document.
  flush(true);
}

// Builds the whole text in memory, after a pass of its own for the layout.
std::string results_csv(const Results& r) {
  std::string s;
  write_results_csv(r, figure_layout(r), [&s](std::string_view t) { s += t; });
  return s;
}

std::string results_json(const Results& r) {
  std::string s;
  write_results_json(r, figure_layout(r), [&s](std::string_view t) { s += t; });
  return s;
}

std::string part_name(std::uint64_t shard, std::uint64_t shards) {
  return fmt::format("part-{}-of-{}.json", shard, shards);
}

// Deals the runs out in turn: of 10 runs, shard 1 of 4 gets 1, 5 and 9. Shards count from 0, so 0
// to shards − 1 together cover each run once. `shards` must be at least 1 or the loop makes no
// progress; a shard at or beyond the run count gets an empty list.
std::vector<std::uint64_t> shard_runs(std::uint64_t runs, std::uint64_t shard,
                                      std::uint64_t shards) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t r = shard; r < runs; r += shards) out.push_back(r);
  return out;
}

// Read back by exact_row(), so a key or array layout changed here must change there too. Missing
// flags are written as null, which keeps them distinct from false.
nlohmann::json exact_row_json(const RunResult& row) {
  Json swept = Json::array(), windows = Json::array(), events = Json::array(),
       totals = Json::array();
  for (const double v : row.swept) swept.push_back(exact(v));
  for (const auto& w : row.windows) {
    Json a = Json::array();
    for (const double v : w) a.push_back(exact(v));
    windows.push_back(a);
  }
  for (const auto& e : row.events) {
    Json a = Json::array();
    for (const double v : e) a.push_back(exact(v));
    events.push_back(a);
  }
  for (const double v : row.totals) totals.push_back(exact(v));
  Json limits = Json::array();
  // Pairs in a list keep the order of the checks, which a JSON object would sort by name; the
  // order of the pass columns depends on it.
  for (const auto& [figure, pass] : row.limits) limits.push_back({figure, pass});
  return {{"run", row.run},
          {"swept", swept},
          {"windows", windows},
          {"events", events},
          {"totals", totals},
          {"loop_radius", exact(row.loop_radius)},
          {"loop_stable", row.loop_stable ? Json(*row.loop_stable) : Json()},
          {"loop_peak_unk", exact(row.loop_peak_unk)},
          {"loop_saturating", row.loop_saturating ? Json(*row.loop_saturating) : Json()},
          {"saturated", row.saturated},
          {"failed", row.failed},
          {"message", row.message},
          {"limits", limits},
          {"passed", row.passed ? Json(*row.passed) : Json()}};
}

// Rebuilds a row and checks sizes before values are stored. Wrong sizes and values that are not
// numbers throw SweepError with `where`; an absent key raises the JSON library's own exception
// from at().
RunResult exact_row(const nlohmann::json& j, const std::string& where) {
  RunResult row;
  row.run = j.at("run").get<std::uint64_t>();
  // A run has a steady window before each event and one at its end.
  if (j.at("windows").size() > kMaxEvents + 1 || j.at("events").size() > kMaxEvents) {
    throw SweepError(where + ": a row has more windows or events than a scenario may have");
  }
  for (const Json& v : j.at("swept")) row.swept.push_back(from_exact(v, where));
  for (const Json& w : j.at("windows")) {
    std::array<double, kWindowColumns> a{};
    // Checked before the loop, as indexing a constant JSON array past its end is undefined.
    if (w.size() != a.size()) throw SweepError(where + ": a window has the wrong size");
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = from_exact(w[i], where);
    row.windows.push_back(a);
  }
  for (const Json& e : j.at("events")) {
    std::array<double, kEventColumns> a{};
    if (e.size() != a.size()) throw SweepError(where + ": an event has the wrong size");
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = from_exact(e[i], where);
    row.events.push_back(a);
  }
  const Json& t = j.at("totals");
  // The array has a fixed size set by the figure table, so a row written with another number of
  // totals is refused instead of being read into the wrong columns.
  if (t.size() != row.totals.size()) throw SweepError(where + ": the totals have the wrong size");
  for (std::size_t i = 0; i < row.totals.size(); ++i) row.totals[i] = from_exact(t[i], where);
  row.loop_radius = from_exact(j.at("loop_radius"), where);
  // Null leaves the optional empty, so a run without a prediction does not come back as an
  // unstable one.
  if (const Json& ls = j.at("loop_stable"); !ls.is_null()) row.loop_stable = ls.get<bool>();
  row.loop_peak_unk = from_exact(j.at("loop_peak_unk"), where);
  if (const Json& ls = j.at("loop_saturating"); !ls.is_null()) row.loop_saturating = ls.get<bool>();
  row.saturated = j.at("saturated").get<bool>();
  row.failed = j.at("failed").get<bool>();
  row.message = j.at("message").get<std::string>();
  const Json& limits = j.at("limits");
  if (!limits.is_array() || limits.size() > 100 * (kMaxEvents + 1)) {
    throw SweepError(where + ": a row's limits are not a list of checks");
  }
  for (const Json& l : limits) {
    // The order matters: the size is known to be 2 before the elements are looked at, and their
    // types before they are converted.
    if (!l.is_array() || l.size() != 2 || !l[0].is_string() || !l[1].is_boolean()) {
      throw SweepError(where + ": a limit check is not [figure, pass]");
    }
    row.limits.emplace_back(l[0].get<std::string>(), l[1].get<bool>());
  }
  if (const Json& ps = j.at("passed"); !ps.is_null()) row.passed = ps.get<bool>();
  return row;
}

}  // namespace vsi::bench::sweep
