/*
 * Turns the results of a sweep into one HTML text. page_data() walks the results twice, once by
 * run and once by point, and collects parallel arrays: entry i of each run array belongs to the
 * same run, and the same holds for points. sweep_page() writes that data as JSON and fills the
 * template's named places with it, the styles and the scripts. Counts over the whole sweep are
 * taken before any run is left out for size.
 */
#include "bench/sweep/page.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "bench/figures/figure_table_json.h"
#include "bench/page/page_assets.h"
#include "bench/page/page_template.h"
#include "bench/report/assets.h"
#include "bench/scenario/value_json.h"
#include "bench/sweep/sweep_assets.h"
#include "bench/text/json_text.h"
#include "bench/text/markup.h"

namespace vsi::bench::sweep {
namespace {

using Json = nlohmann::json;

// The most runs and points the page holds: a larger sweep's page shows every k-th of them
// (the files hold them all), so that it stays quick to open.
constexpr std::uint64_t kPageRuns = 20'000;
constexpr std::uint64_t kPagePoints = 20'000;

// Every k-th of n items, k as small as keeps them within `limit`.
std::uint64_t stride(std::uint64_t n, std::uint64_t limit) {
  // The division rounds up, so the number shown stays within the limit: 45,000 items with a limit
  // of 20,000 give (45,000 + 19,999) / 20,000 = 3, and 15,000 are shown. Rounding down would give
  // 2 and show 22,500.
  return n <= limit ? 1 : (n + limit - 1) / limit;
}

// The page's data: the sweep as resolved, and the figures as columns (one
// array per figure, one entry per run), which keeps the page compact.
Json page_data(const Results& r, const FigureLayout& layout) {
  // The order of these names is the order of figure_values() and of PointStats::stats, which are
  // indexed with the same position below.
  const std::vector<std::string> cols = figure_columns(layout);
  Json runs = {{"point", Json::array()},   {"member", Json::array()}, {"failed", Json::array()},
               {"message", Json::array()}, {"swept", Json::object()}, {"figures", Json::object()}};
  for (const std::string& k : r.swept) runs["swept"][k] = Json::array();
  for (const std::string& k : cols) runs["figures"][k] = Json::array();
  const std::uint64_t run_step = stride(r.count(), kPageRuns);
  std::uint64_t shown_runs = 0;
  // How many runs failed each limit check, over every run (the page may show fewer).
  Json limit_failures = Json::object();
  // Each check starts at 0, so one that no run failed is still listed.
  for (const std::string& k : layout.limits) limit_failures[k] = 0;
  r.for_each_row([&](const RunResult& row) {
    for (const auto& [figure, pass] : row.limits) {
      if (!pass) limit_failures[figure] = limit_failures.value(figure, 0) + 1;
    }
    // This test must stay below the count of limit failures, which covers the runs not shown as
    // well.
    if (row.run % run_step != 0) return;
    ++shown_runs;
    // Runs are numbered point by point: with 3 members, run 7 is member 1 of point 2.
    runs["point"].push_back(row.run / r.members);
    runs["member"].push_back(row.run % r.members);
    runs["failed"].push_back(row.failed);
    runs["message"].push_back(row.message);
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      const double v = row.swept[i];
      runs["swept"][r.swept[i]].push_back(bench::scenario_value_json(v));
    }
    const std::vector<double> v = figure_values(layout, row);
    for (std::size_t i = 0; i < cols.size(); ++i)
      runs["figures"][cols[i]].push_back(json_number(v[i]));
  });
  Json points = {{"grid", Json::array()},   {"sample", Json::array()}, {"members", Json::array()},
                 {"failed", Json::array()}, {"swept", Json::object()}, {"median", Json::object()},
                 {"min", Json::object()},   {"max", Json::object()}};
  for (const std::string& k : r.swept) points["swept"][k] = Json::array();
  for (const std::string& k : cols) {
    for (const char* s : {"median", "min", "max"}) points[s][k] = Json::array();
  }
  // Rounded up, so a last point with fewer members still counts: 10 runs of 4 members make 3
  // points.
  const std::uint64_t point_count = (r.count() + r.members - 1) / r.members;
  const std::uint64_t point_step = stride(point_count, kPagePoints);
  std::uint64_t shown_points = 0;
  for_each_point(r, layout, [&](const PointStats& ps) {
    if (ps.id.point % point_step != 0) return;
    ++shown_points;
    points["grid"].push_back(ps.id.grid);
    points["sample"].push_back(ps.id.sample);
    points["members"].push_back(ps.members);
    points["failed"].push_back(ps.failed);
    // This key and the yield keys are not set up above: the first push_back() turns the missing
    // entry into an array. The yield keys are therefore absent when nothing was judged.
    points["unstable"].push_back(ps.predicted_unstable);
    if (layout.judged > 0) {
      // The share of members passing every limit, and its 95 % Wilson interval.
      const Yield y = yield_of(ps.passed, ps.judged);
      points["yield"].push_back(json_number(y.fraction));
      points["yield_low"].push_back(json_number(y.low));
      points["yield_high"].push_back(json_number(y.high));
    }
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      const double v = ps.swept[i];
      points["swept"][r.swept[i]].push_back(bench::scenario_value_json(v));
    }
    for (std::size_t c = 0; c < cols.size(); ++c) {
      // The three statistics stand in the order median, min, max.
      points["median"][cols[c]].push_back(json_number(ps.stats[c][0]));
      points["min"][cols[c]].push_back(json_number(ps.stats[c][1]));
      points["max"][cols[c]].push_back(json_number(ps.stats[c][2]));
    }
  });
  Json data = {{"title", "vsibench sweep"},
               {"points", points},
               {"sweep", r.resolved},
               {"fingerprint", r.fingerprint},
               {"engine", r.engine},
               {"library", r.library},
               {"sweep_file", r.sweep_text},
               {"swept", r.swept},
               {"figures", cols},
               {"known_figures", bench::figure_table_json()},
               {"members", r.members},
               {"samples", r.samples},
               {"failed", layout.failed},
               {"runs", runs}};
  if (layout.judged > 0) {
    const Yield y = yield_of(layout.passed, layout.judged);
    data["limit_checks"] = layout.limits;  // the figures checked
    data["limit_failures"] = limit_failures;
    data["yield"] = {{"passed", y.passed},
                     {"runs", y.runs},
                     {"fraction", json_number(y.fraction)},
                     {"low", json_number(y.low)},
                     {"high", json_number(y.high)}};
  }
  if (run_step > 1 || point_step > 1) {
    // What the page leaves out of a large sweep: it shows every k-th run and point.
    data["sampled"] = {{"runs", r.count()},
                       {"runs_shown", shown_runs},
                       {"points", point_count},
                       {"points_shown", shown_points}};
  }
  return data;
}

}  // namespace

std::string sweep_page(const Results& r) {
  return sweep_page(r, figure_layout(r));
}

std::string sweep_page(const Results& r, const FigureLayout& layout) {
  const std::string data = json_text(page_data(r, layout));
  const std::string_view tmpl = assets::sweep_html();
  // The large pieces plus 64 KiB for the styles and smaller scripts, so that the text seldom has
  // to grow while it is filled.
  const std::size_t reserve = tmpl.size() + data.size() + page::assets::uplot_js().size() + 65536;
  return page::fill_template(tmpl, reserve, [&data](std::string& out, std::string_view name) {
    if (name == "TITLE") {
      out += markup_escape("vsibench sweep");
    } else if (name == "UPLOT_CSS") {
      out += page::assets::uplot_css();
    } else if (name == "REPORT_CSS") {
      out += report::assets::report_css();
    } else if (name == "SWEEP_CSS") {
      out += assets::sweep_css();
    } else if (name == "DATA") {
      // The data holds free text (run messages, the sweep file), and a "</script>" in it would end
      // a script element early, so it is not appended as it is.
      page::append_script_safe(out, data);
    } else if (name == "UPLOT_JS") {
      page::append_uplot_js(out);
    } else if (name == "COMMON_JS") {
      out += page::assets::common_js();
    } else if (name == "SWEEP_JS") {
      out += assets::sweep_js();
    } else {
      // Tells fill_template() that the name is not one of this page's; a new place in the template
      // needs a branch here.
      return false;
    }
    return true;
  });
}

}  // namespace vsi::bench::sweep
