#include "bench/sweep/page.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "bench/report/assets.h"
#include "bench/report/page_template.h"
#include "bench/sweep/sweep_assets.h"
#include "bench/text/json_text.h"

namespace vsi::bench::sweep {
namespace {

using Json = nlohmann::json;

Json num(double v) {
  return std::isfinite(v) ? Json(v) : Json();
}

// The page's data: the sweep as resolved, and the figures as columns (one
// array per figure, one entry per run), which keeps the page compact.
Json page_data(const Results& r) {
  const FigureLayout layout = figure_layout(r);
  const std::vector<std::string> cols = figure_columns(layout);
  Json runs = {{"point", Json::array()},   {"member", Json::array()}, {"failed", Json::array()},
               {"message", Json::array()}, {"swept", Json::object()}, {"figures", Json::object()}};
  for (const std::string& k : r.swept) runs["swept"][k] = Json::array();
  for (const std::string& k : cols) runs["figures"][k] = Json::array();
  std::uint64_t failed = 0;
  for (const RunResult& row : r.rows) {
    runs["point"].push_back(row.run / r.members);
    runs["member"].push_back(row.run % r.members);
    runs["failed"].push_back(row.failed);
    runs["message"].push_back(row.message);
    failed += row.failed ? 1 : 0;
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      const double v = row.swept[i];
      runs["swept"][r.swept[i]].push_back(std::isinf(v) ? Json("open") : num(v));
    }
    const std::vector<double> v = figure_values(layout, row);
    for (std::size_t i = 0; i < cols.size(); ++i) runs["figures"][cols[i]].push_back(num(v[i]));
  }
  Json points = {{"grid", Json::array()},   {"sample", Json::array()}, {"members", Json::array()},
                 {"failed", Json::array()}, {"swept", Json::object()}, {"median", Json::object()},
                 {"min", Json::object()},   {"max", Json::object()}};
  for (const std::string& k : r.swept) points["swept"][k] = Json::array();
  for (const std::string& k : cols) {
    for (const char* s : {"median", "min", "max"}) points[s][k] = Json::array();
  }
  for (const PointStats& ps : point_stats(r)) {
    points["grid"].push_back(ps.id.grid);
    points["sample"].push_back(ps.id.sample);
    points["members"].push_back(ps.members);
    points["failed"].push_back(ps.failed);
    points["unstable"].push_back(ps.predicted_unstable);
    for (std::size_t i = 0; i < r.swept.size(); ++i) {
      const double v = ps.first->swept[i];
      points["swept"][r.swept[i]].push_back(std::isinf(v) ? Json("open") : num(v));
    }
    for (std::size_t c = 0; c < cols.size(); ++c) {
      points["median"][cols[c]].push_back(num(ps.stats[c][0]));
      points["min"][cols[c]].push_back(num(ps.stats[c][1]));
      points["max"][cols[c]].push_back(num(ps.stats[c][2]));
    }
  }
  return {{"title", "vsibench sweep"},
          {"points", points},
          {"sweep", r.resolved},
          {"fingerprint", r.fingerprint},
          {"engine", r.engine},
          {"library", r.library},
          {"sweep_file", r.sweep_text},
          {"swept", r.swept},
          {"figures", cols},
          {"members", r.members},
          {"samples", r.samples},
          {"failed", failed},
          {"runs", runs}};
}

}  // namespace

std::string sweep_page(const Results& r) {
  const std::string data = json_text(page_data(r));
  const std::string_view tmpl = assets::sweep_html();
  const std::size_t reserve = tmpl.size() + data.size() + report::assets::uplot_js().size() + 65536;
  return report::fill_template(tmpl, reserve, [&data](std::string& out, std::string_view name) {
    if (name == "TITLE") {
      out += report::html_escape("vsibench sweep");
    } else if (name == "UPLOT_CSS") {
      out += report::assets::uplot_css();
    } else if (name == "REPORT_CSS") {
      out += report::assets::report_css();
    } else if (name == "SWEEP_CSS") {
      out += assets::sweep_css();
    } else if (name == "DATA") {
      report::append_script_safe(out, data);
    } else if (name == "UPLOT_JS") {
      report::append_uplot_js(out);
    } else if (name == "SWEEP_JS") {
      out += assets::sweep_js();
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace vsi::bench::sweep
