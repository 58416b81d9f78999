#include "bench/sweep/results.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "bench/files/input_file.h"
#include "bench/text/json_text.h"

namespace vsi::bench::sweep {
namespace {

using Json = nlohmann::json;

// Part files hold every row of their shard; far more than any sweep needs.
constexpr std::uintmax_t kMaxPartBytes = std::uintmax_t{1} << 31;

double optional_value(const std::optional<double>& v) {
  return v ? *v : std::nan("");
}

// JSON has no NaN or infinity: such a figure is null.
Json num(double v) {
  return std::isfinite(v) ? Json(v) : Json();
}

// A swept value: numbers, and "open" for an open-circuit load.
Json swept_json(double v) {
  return v == bench::kOpenCircuit ? Json("open") : num(v);
}

// Exactly, for parts: finite numbers as JSON numbers (which round-trip),
// the others as text.
Json exact(double v) {
  if (std::isfinite(v)) return v;
  if (std::isnan(v)) return "nan";
  return v > 0 ? "inf" : "-inf";
}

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

std::string csv_number(double v) {
  if (std::isnan(v)) return {};
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{}", v);
}

std::string csv_swept(double v) {
  return v == bench::kOpenCircuit ? std::string("open") : csv_number(v);
}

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
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty()) return {std::nan(""), std::nan(""), std::nan("")};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return {median, v.front(), v.back()};
}

RunId id_of(const Results& r, std::uint64_t run) {
  RunId id;
  id.run = run;
  id.member = run % r.members;
  id.point = run / r.members;
  id.sample = id.point % r.samples;
  id.grid = id.point / r.samples;
  return id;
}

}  // namespace

RunResult result_of(std::uint64_t run, const bench::Scenario& sc,
                    const std::vector<SweptColumn>& swept, const bench::Figures& fig) {
  RunResult row = failed_result(run, sc, swept, fig.failure);
  row.failed = fig.failed;
  for (const bench::WindowFigures& w : fig.windows) {
    row.windows.push_back({w.amplitude_v, w.phase_deg, w.amplitude_error_pct, w.thd_pct,
                           w.distortion_pct, w.rms_error_v, w.io_rms_a,
                           optional_value(w.io_crest_factor)});
  }
  for (const bench::EventFigures& e : fig.events) {
    row.events.push_back({e.peak_deviation_pct, optional_value(e.recovery_s)});
  }
  row.totals = {fig.peak_il_a, fig.peak_vc_v, fig.unk_min, fig.unk_max};
  row.saturated = fig.saturated;
  if (fig.loop) {
    row.loop_radius = fig.loop->spectral_radius;
    row.loop_stable = fig.loop->stable;
  }
  return row;
}

RunResult failed_result(std::uint64_t run, const bench::Scenario& sc,
                        const std::vector<SweptColumn>& swept, const std::string& why) {
  RunResult row;
  row.run = run;
  for (const SweptColumn& c : swept) row.swept.push_back(c.number.get(sc));
  row.totals = {std::nan(""), std::nan(""), std::nan(""), std::nan("")};
  row.failed = true;
  row.message = why;
  return row;
}

FigureLayout figure_layout(const Results& r) {
  FigureLayout l;
  for (const RunResult& row : r.rows) {
    l.windows = std::max(l.windows, row.windows.size());
    l.events = std::max(l.events, row.events.size());
  }
  return l;
}

std::vector<std::string> figure_columns(const FigureLayout& layout) {
  std::vector<std::string> cols;
  for (std::size_t w = 0; w < layout.windows; ++w) {
    for (const std::string_view f : kWindowFigures) cols.push_back(fmt::format("w{}.{}", w, f));
  }
  for (std::size_t e = 0; e < layout.events; ++e) {
    for (const std::string_view f : kEventFigures) cols.push_back(fmt::format("e{}.{}", e, f));
  }
  for (const std::string_view f : kRunFigures) cols.emplace_back(f);
  cols.emplace_back("loop.spectral_radius");
  return cols;
}

std::vector<double> figure_values(const FigureLayout& layout, const RunResult& row) {
  std::vector<double> v;
  const double none = std::nan("");
  for (std::size_t w = 0; w < layout.windows; ++w) {
    for (std::size_t f = 0; f < kWindowFigures.size(); ++f) {
      v.push_back(w < row.windows.size() ? row.windows[w][f] : none);
    }
  }
  for (std::size_t e = 0; e < layout.events; ++e) {
    for (std::size_t f = 0; f < kEventFigures.size(); ++f) {
      v.push_back(e < row.events.size() ? row.events[e][f] : none);
    }
  }
  v.insert(v.end(), row.totals.begin(), row.totals.end());
  v.push_back(row.loop_radius);
  return v;
}

std::vector<PointStats> point_stats(const Results& r) {
  const FigureLayout layout = figure_layout(r);
  const std::size_t ncols = figure_columns(layout).size();
  std::vector<PointStats> out;
  // Each point's members are consecutive rows.
  for (std::size_t first = 0; first < r.rows.size(); first += r.members) {
    const std::size_t last = std::min(r.rows.size(), first + r.members);
    PointStats ps;
    ps.id = id_of(r, r.rows[first].run);
    ps.first = &r.rows[first];
    ps.members = last - first;
    std::vector<std::vector<double>> values;
    for (std::size_t k = first; k < last; ++k) {
      if (r.rows[k].loop_stable == false) ++ps.predicted_unstable;
      if (r.rows[k].failed) {
        ++ps.failed;
      } else {
        values.push_back(figure_values(layout, r.rows[k]));
      }
    }
    for (std::size_t c = 0; c < ncols; ++c) {
      std::vector<double> v;
      for (const auto& row : values) v.push_back(row[c]);
      ps.stats.push_back(stats(std::move(v)));
    }
    out.push_back(std::move(ps));
  }
  return out;
}

std::string results_csv(const Results& r) {
  const FigureLayout layout = figure_layout(r);
  const std::vector<std::string> cols = figure_columns(layout);
  fmt::memory_buffer b;
  auto out = std::back_inserter(b);
  fmt::format_to(out, "run,point,sample,member");
  for (const std::string& k : r.swept) fmt::format_to(out, ",{}", k);
  for (const std::string& k : cols) fmt::format_to(out, ",{}", k);
  fmt::format_to(out, ",loop.stable,saturated,failed,message\n");
  for (const RunResult& row : r.rows) {
    const RunId id = id_of(r, row.run);
    fmt::format_to(out, "{},{},{},{}", id.run, id.point, id.sample, id.member);
    for (const double v : row.swept) fmt::format_to(out, ",{}", csv_swept(v));
    for (const double v : figure_values(layout, row)) fmt::format_to(out, ",{}", csv_number(v));
    fmt::format_to(out, ",{},{},{},{}\n",
                   row.loop_stable ? (*row.loop_stable ? "true" : "false") : "", row.saturated,
                   row.failed, csv_text(row.message));
  }
  return fmt::to_string(b);
}

std::string results_json(const Results& r) {
  // Written piece by piece, one run and one point a line, so that a large
  // sweep never holds its whole document as a JSON tree.
  const FigureLayout layout = figure_layout(r);
  const std::vector<std::string> cols = figure_columns(layout);
  std::size_t failed = 0;
  for (const RunResult& row : r.rows) failed += row.failed ? 1 : 0;
  std::string out = "{\n";
  auto field = [&](std::string_view key, const Json& value) {
    out += fmt::format(" {}: {},\n", json_text(Json(key)), json_text(value));
  };
  field("sweep", r.resolved);
  field("fingerprint", r.fingerprint);
  field("engine", r.engine);
  field("library", r.library);
  field("sweep_file", r.sweep_text);
  field("base_scenario", r.scenario_text);
  field("swept", r.swept);
  field("figures", cols);
  field("failed", failed);
  out += " \"runs\": [";
  for (std::size_t k = 0; k < r.rows.size(); ++k) {
    const RunResult& row = r.rows[k];
    const RunId id = id_of(r, row.run);
    Json swept = Json::object();
    for (std::size_t i = 0; i < r.swept.size(); ++i) swept[r.swept[i]] = swept_json(row.swept[i]);
    const std::vector<double> values = figure_values(layout, row);
    Json figs = Json::object();
    for (std::size_t i = 0; i < cols.size(); ++i) figs[cols[i]] = num(values[i]);
    const Json j = {{"run", id.run},
                    {"point", id.point},
                    {"sample", id.sample},
                    {"member", id.member},
                    {"values", swept},
                    {"figures", figs},
                    {"loop_stable", row.loop_stable ? Json(*row.loop_stable) : Json()},
                    {"saturated", row.saturated},
                    {"failed", row.failed},
                    {"message", row.message}};
    out += k == 0 ? "\n  " : ",\n  ";
    out += json_text(j);
  }
  out += "\n ],\n \"points\": [";
  bool first = true;
  for (const PointStats& ps : point_stats(r)) {
    Json swept = Json::object();
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      swept[r.swept[i]] = swept_json(ps.first->swept[i]);
    }
    Json figs = Json::object();
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const auto [median, lo, hi] = ps.stats[c];
      figs[cols[c]] = {{"median", num(median)}, {"min", num(lo)}, {"max", num(hi)}};
    }
    const Json j = {{"point", ps.id.point},
                    {"grid", ps.id.grid},
                    {"sample", ps.id.sample},
                    {"values", swept},
                    {"members", ps.members},
                    {"failed", ps.failed},
                    {"predicted_unstable", ps.predicted_unstable},
                    {"figures", figs}};
    out += first ? "\n  " : ",\n  ";
    out += json_text(j);
    first = false;
  }
  out += "\n ]\n}\n";
  return out;
}

std::string part_name(std::uint64_t shard, std::uint64_t shards) {
  return fmt::format("part-{}-of-{}.json", shard, shards);
}

std::vector<std::uint64_t> shard_runs(std::uint64_t runs, std::uint64_t shard,
                                      std::uint64_t shards) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t r = shard; r < runs; r += shards) out.push_back(r);
  return out;
}

nlohmann::json exact_row_json(const RunResult& row) {
  Json swept = Json::array(), windows = Json::array(), events = Json::array(),
       totals = Json::array();
  for (const double v : row.swept) swept.push_back(exact(v));
  for (const auto& w : row.windows) {
    Json a = Json::array();
    for (const double v : w) a.push_back(exact(v));
    windows.push_back(a);
  }
  for (const auto& e : row.events) events.push_back({exact(e[0]), exact(e[1])});
  for (const double v : row.totals) totals.push_back(exact(v));
  return {{"run", row.run},
          {"swept", swept},
          {"windows", windows},
          {"events", events},
          {"totals", totals},
          {"loop_radius", exact(row.loop_radius)},
          {"loop_stable", row.loop_stable ? Json(*row.loop_stable) : Json()},
          {"saturated", row.saturated},
          {"failed", row.failed},
          {"message", row.message}};
}

std::string part_json(const Results& r, std::uint64_t shard, std::uint64_t shards) {
  Json rows = Json::array();
  for (const RunResult& row : r.rows) rows.push_back(exact_row_json(row));
  const Json doc = {{"vsibench_sweep_part", 1},
                    {"fingerprint", r.fingerprint},
                    {"shard", shard},
                    {"shards", shards},
                    {"runs", r.resolved.at("runs")},
                    {"sweep", r.resolved},
                    {"engine", r.engine},
                    {"library", r.library},
                    {"sweep_file", r.sweep_text},
                    {"base_scenario", r.scenario_text},
                    {"swept", r.swept},
                    {"members", r.members},
                    {"samples", r.samples},
                    {"rows", rows}};
  return json_text(doc) + "\n";
}

namespace {

struct Part {
  std::string path;
  Json doc;
};

// The part files a path stands for: the file itself, or the part files in a folder.
std::vector<std::string> part_files(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw SweepError(fmt::format("'{}': no such part file or folder", path));
  }
  if (!S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> files;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) throw SweepError(fmt::format("cannot read the folder '{}'", path));
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("part-", 0) == 0 && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".json") == 0) {
      files.push_back(path + "/" + name);
    }
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    throw SweepError(fmt::format("the folder '{}' holds no part file (part-K-of-N.json)", path));
  }
  return files;
}

Part read_part(const std::string& path) {
  const std::string text = bench::files::read_input_file(path, "part", kMaxPartBytes).text;
  Part p{path, {}};
  try {
    p.doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw SweepError(fmt::format("part '{}' is not valid JSON: {}", path, e.what()));
  }
  const auto tag = p.doc.is_object() ? p.doc.find("vsibench_sweep_part") : p.doc.end();
  if (tag == p.doc.end() || *tag != 1) {
    throw SweepError(fmt::format("'{}' is not a part of a vsibench sweep", path));
  }
  return p;
}

}  // namespace

RunResult exact_row(const nlohmann::json& j, const std::string& where) {
  RunResult row;
  row.run = j.at("run").get<std::uint64_t>();
  for (const Json& v : j.at("swept")) row.swept.push_back(from_exact(v, where));
  for (const Json& w : j.at("windows")) {
    std::array<double, 8> a{};
    if (w.size() != a.size()) throw SweepError(where + ": a window has the wrong size");
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = from_exact(w[i], where);
    row.windows.push_back(a);
  }
  for (const Json& e : j.at("events")) {
    if (e.size() != 2) throw SweepError(where + ": an event has the wrong size");
    row.events.push_back({from_exact(e[0], where), from_exact(e[1], where)});
  }
  const Json& t = j.at("totals");
  if (t.size() != row.totals.size()) throw SweepError(where + ": the totals have the wrong size");
  for (std::size_t i = 0; i < row.totals.size(); ++i) row.totals[i] = from_exact(t[i], where);
  row.loop_radius = from_exact(j.at("loop_radius"), where);
  if (const Json& ls = j.at("loop_stable"); !ls.is_null()) row.loop_stable = ls.get<bool>();
  row.saturated = j.at("saturated").get<bool>();
  row.failed = j.at("failed").get<bool>();
  row.message = j.at("message").get<std::string>();
  return row;
}

Results merge_parts(const std::vector<std::string>& paths) {
  std::vector<Part> parts;
  for (const std::string& p : paths) {
    for (const std::string& f : part_files(p)) parts.push_back(read_part(f));
  }
  if (parts.empty()) throw SweepError("no parts to merge");
  const Part& first = parts.front();
  Results r;
  std::uint64_t shards = 0, runs = 0;
  try {
    r.fingerprint = first.doc.at("fingerprint").get<std::string>();
    r.resolved = first.doc.at("sweep");
    r.engine = first.doc.at("engine").get<std::string>();
    r.library = first.doc.at("library").get<std::string>();
    r.sweep_text = first.doc.at("sweep_file").get<std::string>();
    r.scenario_text = first.doc.at("base_scenario").get<std::string>();
    for (const Json& k : first.doc.at("swept")) r.swept.push_back(k.get<std::string>());
    r.members = first.doc.at("members").get<std::uint64_t>();
    r.samples = first.doc.at("samples").get<std::uint64_t>();
    shards = first.doc.at("shards").get<std::uint64_t>();
    runs = first.doc.at("runs").get<std::uint64_t>();
  } catch (const Json::exception& e) {
    throw SweepError(fmt::format("part '{}' is incomplete: {}", first.path, e.what()));
  }
  if (r.members == 0 || r.samples == 0 || shards == 0 || runs > kMaxRuns) {
    throw SweepError(fmt::format("part '{}' holds impossible counts", first.path));
  }

  std::map<std::uint64_t, std::string> seen;  // shard → its file
  std::vector<bool> covered(runs, false);
  r.rows.resize(runs);
  for (const Part& p : parts) {
    try {
      const std::string fp = p.doc.at("fingerprint").get<std::string>();
      if (fp != r.fingerprint) {
        throw SweepError(fmt::format(
            "'{}' and '{}' are parts of different sweeps (fingerprints {} and {}); merge the "
            "parts of one sweep file run with one engine",
            first.path, p.path, r.fingerprint, fp));
      }
      const std::uint64_t n = p.doc.at("shards").get<std::uint64_t>();
      const std::uint64_t k = p.doc.at("shard").get<std::uint64_t>();
      if (n != shards) {
        throw SweepError(fmt::format("'{}' is shard {} of {}, but '{}' is one of {}", p.path, k, n,
                                     first.path, shards));
      }
      if (k >= n) throw SweepError(fmt::format("'{}' names shard {} of {}", p.path, k, n));
      if (const auto it = seen.find(k); it != seen.end()) {
        throw SweepError(
            fmt::format("shard {} of {} is given twice: '{}' and '{}'", k, n, it->second, p.path));
      }
      seen[k] = p.path;
      const std::vector<std::uint64_t> expected = shard_runs(runs, k, n);
      const Json& rows = p.doc.at("rows");
      if (rows.size() != expected.size()) {
        throw SweepError(fmt::format("'{}' holds {} runs; shard {} of {} has {}", p.path,
                                     rows.size(), k, n, expected.size()));
      }
      for (std::size_t i = 0; i < rows.size(); ++i) {
        RunResult row = exact_row(rows[i], p.path);
        if (row.run != expected[i] || covered[row.run]) {
          throw SweepError(
              fmt::format("'{}': run {} does not belong to shard {} of {}", p.path, row.run, k, n));
        }
        if (row.swept.size() != r.swept.size()) {
          throw SweepError(fmt::format("'{}': run {} has the wrong swept values", p.path, row.run));
        }
        covered[row.run] = true;
        r.rows[row.run] = std::move(row);
      }
    } catch (const Json::exception& e) {
      throw SweepError(fmt::format("part '{}' is incomplete: {}", p.path, e.what()));
    }
  }
  if (seen.size() != shards) {
    std::string missing;
    for (std::uint64_t k = 0; k < shards; ++k) {
      if (seen.count(k) == 0) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
    }
    throw SweepError(
        fmt::format("shards missing: {} (of {}); every shard's part is needed", missing, shards));
  }
  return r;
}

}  // namespace vsi::bench::sweep
